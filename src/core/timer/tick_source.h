#pragma once
// What drives the reply timer: a tick a second while started. The programs
// use a Qt timer; tests inject a source whose ticks they give by hand.

#include <QTimer>
#include <functional>

class TTickSource {
public:
    virtual ~TTickSource() = default;
    // (Re)starts the ticks: the first comes a whole interval from now.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    virtual bool IsActive() const = 0;
    std::function<void()> OnTick;
};

// Ticks every second on the thread's event loop.
class TQtTickSource final : public TTickSource {
public:
    TQtTickSource()
    {
        timer_.setInterval(1000);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            if (OnTick)
                OnTick();
        });
    }
    void Start() override { timer_.start(); }
    void Stop() override { timer_.stop(); }
    bool IsActive() const override { return timer_.isActive(); }

private:
    QTimer timer_;
};
