#pragma once
// Paints a window at most once a pace while its device is about to answer.
//
// Each step of a chain (a Refresh: identification, four channel reads, the
// parameter record) changes the window and sends the next command at once.
// Painting after every step would land inside the next round trip, and
// the reply's last byte would wait for the painting. Held back while a
// reply is awaited, the changes are painted together when no reply is
// awaited any more (the chain has ended, failed or timed out) or when the
// pace has run out, whichever comes first: nothing changed is left unpainted.
//
// The main window allows no holding while a message is being uploaded: its
// gauge is painted as each new value comes.

#include <QObject>
#include <QTimer>
#include <functional>

class QWidget;

class TPaintPacer : public QObject {
    Q_OBJECT
public:
    // window: the top-level window whose paints are paced. holdAllowed: true
    // while its paints may wait (a reply is awaited).
    TPaintPacer(QWidget* window, std::function<bool()> holdAllowed);

    // The longest a change waits for its paint while replies are awaited.
    static constexpr int DefaultPaceMs = 50;
    void SetPaceMs(int milliseconds) { pace_.setInterval(milliseconds); }

    // A step of the device has ended: what was held back is painted unless
    // a reply is still awaited.
    void StepEnded();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Release();

    QWidget* window_;
    std::function<bool()> holdAllowed_;
    QTimer pace_;            // runs while paints are held back
    bool releasing_ = false; // the next paint request is the release's own
};
