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

void TPortSearch::OpenNext()
{
    Open(quint8(link_.Port().ComNumber() + 1));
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
