#pragma once
// Where the device is looked for: the COM port the operator chose, or in
// Auto mode COM1 first and, at each reply time-out, the next one up to COM10.

#include "core/link/link.h"
#include "core/report/reporter.h"

#include <functional>

class TPortSearch {
public:
    static constexpr quint8 LastComPort = 10;

    TPortSearch(TLink& link, const TReporter& report) : link_(link), report_(report) {}

    // 0 = Auto (search COM1..COM10), 1..10 = that COM port only.
    quint8 SelectedPort() const { return selectedPort_; }
    void SelectPort(quint8 port) { selectedPort_ = port; }

    // Opens the port a search starts on.
    void OpenFirst() { Open(selectedPort_ == 0 ? 1 : selectedPort_); }
    // Opens COM comNumber, closing the port first when it is open.
    void Open(quint8 comNumber);
    // After a time-out: whether the search goes on to another port.
    bool GoesOn() const { return selectedPort_ == 0 && link_.Port().ComNumber() < LastComPort; }
    // Opens the port after the one that fell silent.
    void OpenNext();

    // Whether the Auto search passes over, at once, a COM port that cannot
    // be opened (missing, held, the system's console) instead of giving it
    // its turn of a time-out: quillon-cli's search. The window's gives every
    // port its turn.
    bool SkipsUnopenable() const { return skipUnopenable_; }
    void SetSkipUnopenable(bool skip) { skipUnopenable_ = skip; }
    // After an open: goes on to the next ports until one opens. False when
    // none is left to try.
    bool OpenUntilOneOpens();

    // Opening COM comNumber failed; the reason from the port layer.
    std::function<void(quint8 comNumber, const QString& reason)> OpenFailed;

private:
    TLink& link_;
    const TReporter& report_;
    quint8 selectedPort_ = 0;
    bool skipUnopenable_ = false;
};
