#pragma once
// The signals that ask a program to end (SIGTERM at logout or shutdown,
// SIGINT from Ctrl+C, SIGHUP when the terminal goes away), turned into a
// callback on the event loop, where the program can end as it would on the
// user's command: close its window, stop a transfer, release the port.
//
// The signal handler only writes the signal number into a socket pair (the
// one thing it may safely do); a QSocketNotifier reads it on the event loop
// and calls the callback there. Qt Core only, for every front end.

#include <QObject>

#include <functional>

class QSocketNotifier;

class TTerminationSignals : public QObject {
    Q_OBJECT
public:
    // Called on the event loop once per signal received, with its number.
    // Calls never nest: a signal that comes while the callback runs (say, in
    // a nested event loop) is delivered after it has returned.
    using Callback = std::function<void(int signalNumber)>;

    // Installs the handlers. A signal that is ignored when this is made (a
    // program started with nohup ignores SIGHUP, a background job of a
    // script SIGINT) stays ignored. One object at a time: while one is
    // active, another stays inactive. On Windows it is always inactive.
    explicit TTerminationSignals(Callback callback, QObject* parent = nullptr);
    // Puts the handlers found at construction back.
    ~TTerminationSignals() override;

    TTerminationSignals(const TTerminationSignals&) = delete;
    TTerminationSignals& operator=(const TTerminationSignals&) = delete;

    bool isActive() const { return notifier_ != nullptr; }

    // The signals handled: SIGTERM, SIGINT and SIGHUP (none on Windows).
    static QList<int> signalNumbers();

    // Whether one of those signals has come since the active object was
    // made. For waits that do not return to the event loop until they end
    // (a lock on the settings store): they give up at once, so that the
    // callback runs promptly.
    static bool terminationRequested();

private:
    void deliver();

    Callback callback_;
    QSocketNotifier* notifier_ = nullptr;
    int readFd_ = -1;
    int writeFd_ = -1;
};
