#include "core/search/port_search.h"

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
    Open(NextInOrder());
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
