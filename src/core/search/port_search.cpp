#include "core/search/port_search.h"

void TPortSearch::OpenFirst()
{
    const quint8 first = selectedPort_ == 0 ? order_.first() : selectedPort_;
    TellTrying(first);
    Open(first);
}

void TPortSearch::TellTrying(quint8 comNumber) const
{
    if (!Trying)
        return;
    if (selectedPort_ != 0) {
        Trying(comNumber, 1, 1);
        return;
    }
    const qsizetype at = order_.indexOf(comNumber);
    // A port outside the order (chosen by hand before) counts as the number
    // the written search gives it.
    Trying(comNumber, at >= 0 ? int(at) + 1 : comNumber, at >= 0 ? int(order_.size()) : LastComPort);
}

void TPortSearch::Open(quint8 comNumber)
{
    TComPort& port = link_.Port();
    if (port.IsOpen()) {
        report_.Debug(QStringLiteral("Порт уже открыт => закрываем!"));
        link_.Close();
    }
    if (port.ComNumber() != comNumber)
        port.SetComNumber(comNumber);
    if (!port.Open()) {
        report_.Debug(QStringLiteral("Невозможно подключиться у кстройству на порт COM%1").arg(comNumber));
        if (OpenFailed)
            OpenFailed(comNumber, port.LastError());
    }
}

quint8 TPortSearch::NextInOrder() const
{
    const qsizetype at = order_.indexOf(link_.Port().ComNumber());
    // A port outside the order (chosen by hand before) goes on where the
    // written search would: with the number after it.
    if (at < 0) {
        const quint8 next = quint8(link_.Port().ComNumber() + 1);
        return next <= LastComPort ? next : 0;
    }
    return at + 1 < order_.size() ? order_[at + 1] : 0;
}

void TPortSearch::OpenNext()
{
    const quint8 next = NextInOrder();
    TellTrying(next);
    Open(next);
    report_.Debug(QStringLiteral("Подключаемся на порт COM%1").arg(link_.Port().ComNumber()));
}

bool TPortSearch::OpenUntilOneOpens()
{
    while (!link_.Port().IsOpen()) {
        if (!GoesOn())
            return false;
        OpenNext();
    }
    return true;
}
