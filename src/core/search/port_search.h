#pragma once
// Where the device is looked for: the COM port the operator chose, or in
// Auto mode COM1 first and, at each reply time-out, the next one up to COM10.
// A port reached over the network opens from the event loop: what follows an
// open is given to it, and runs once the open has settled.

#include "core/link/link.h"
#include "core/report/reporter.h"

#include <QList>
#include <functional>

class TPortSearch {
public:
    static constexpr quint8 LastComPort = 10;

    TPortSearch(TLink& link, const TReporter& report) : link_(link), report_(report) {}

    // 0 = Auto (search COM1..COM10), 1..10 = that COM port only.
    quint8 SelectedPort() const { return selectedPort_; }
    void SelectPort(quint8 port) { selectedPort_ = port; }

    // The order the Auto search tries the COM numbers in: COM1 to COM10 (the
    // window's), or another (quillon-cli tries USB adapters first). Numbers
    // left out are not tried.
    void SetOrder(const QList<quint8>& order) { order_ = order.isEmpty() ? DefaultOrder() : order; }
    static QList<quint8> DefaultOrder() { return {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}; }

    // What follows an open once it has settled, opened or not: at once for a
    // device file, later (from the event loop) for a port reached over the
    // network. An open started meanwhile drops it.
    using TSettled = std::function<void()>;

    // Opens the port a search starts on.
    void OpenFirst(TSettled settled = nullptr);
    // Opens COM comNumber, closing the port first when it is open (or still
    // being opened).
    void Open(quint8 comNumber, TSettled settled = nullptr);
    // After a time-out: whether the search goes on to another port.
    bool GoesOn() const { return selectedPort_ == 0 && NextInOrder() != 0; }
    // Opens the port after the one that fell silent.
    void OpenNext(TSettled settled = nullptr);

    // Whether the Auto search passes over, at once, a COM port that cannot
    // be opened (missing, held, the system's console) instead of giving it
    // its turn of a time-out: quillon-cli's search. The window's gives every
    // port its turn.
    bool SkipsUnopenable() const { return skipUnopenable_; }
    void SetSkipUnopenable(bool skip) { skipUnopenable_ = skip; }
    // After an open: goes on to the next ports until one opens; then
    // settled(true), or settled(false) when none is left to try.
    void OpenUntilOneOpens(std::function<void(bool opened)> settled);

    // An open under way has been waited for and not settled yet.
    bool Opening() const { return static_cast<bool>(pending_); }
    // The port's open under way ended: opened, or failed for reason (the
    // owner passes the port's notifications on).
    void OpenSettled(bool opened, const QString& reason);
    // Nothing waits for the open under way any more (the front end leaves).
    void Forget() { pending_ = nullptr; }

    // Opening COM comNumber failed; the reason from the port layer.
    std::function<void(quint8 comNumber, const QString& reason)> OpenFailed;
    // The search turns to COM comNumber, the attempt-th of the attempts it
    // may make (a fixed port: the first of one).
    std::function<void(quint8 comNumber, int attempt, int attempts)> Trying;

private:
    // The number after the open port's in the order; 0 when it is the last.
    quint8 NextInOrder() const;
    // Says which port the search turns to.
    void TellTrying(quint8 comNumber) const;

    TLink& link_;
    const TReporter& report_;
    quint8 selectedPort_ = 0;
    bool skipUnopenable_ = false;
    QList<quint8> order_ = DefaultOrder();
    // What waits for the network port's open under way.
    TSettled pending_;
};
