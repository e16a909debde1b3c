#include "core/search/port_search.h"

#include <utility>

void TPortSearch::OpenFirst(TSettled settled)
{
    const quint8 first = selectedPort_ == 0 ? order_.first() : selectedPort_;
    TellTrying(first);
    Open(first, std::move(settled));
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

void TPortSearch::Open(quint8 comNumber, TSettled settled)
{
    pending_ = nullptr;
    TComPort& port = link_.Port();
    if (port.IsOpen() || port.IsOpening()) {
        report_.Debug(QStringLiteral("Порт уже открыт => закрываем!"));
        link_.Close();
    }
    if (port.ComNumber() != comNumber)
        port.SetComNumber(comNumber);
    if (!port.Open()) {
        OpenSettled(false, port.LastError());
        if (settled)
            settled();
        return;
    }
    if (port.IsOpening()) {
        report_.Debug(QStringLiteral("Подключаемся к %1").arg(port.Path()));
        // Nothing that follows may run before the open has settled; a
        // follower that does nothing still marks the open as waited for.
        pending_ = settled ? std::move(settled) : TSettled([] {});
        return;
    }
    if (settled)
        settled();
}

void TPortSearch::OpenSettled(bool opened, const QString& reason)
{
    if (!opened) {
        const quint8 comNumber = link_.Port().ComNumber();
        report_.Debug(QStringLiteral("Невозможно подключиться у кстройству на порт COM%1").arg(comNumber));
        if (OpenFailed)
            OpenFailed(comNumber, reason);
    }
    // Run last, and taken first: what follows may open another port.
    if (TSettled settled = std::exchange(pending_, nullptr))
        settled();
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

void TPortSearch::OpenNext(TSettled settled)
{
    const quint8 next = NextInOrder();
    TellTrying(next);
    Open(next, [this, settled = std::move(settled)] {
        report_.Debug(QStringLiteral("Подключаемся на порт COM%1").arg(link_.Port().ComNumber()));
        if (settled)
            settled();
    });
}

void TPortSearch::OpenUntilOneOpens(std::function<void(bool opened)> settled)
{
    if (link_.Port().IsOpen()) {
        settled(true);
        return;
    }
    if (!GoesOn()) {
        settled(false);
        return;
    }
    OpenNext([this, settled = std::move(settled)]() mutable { OpenUntilOneOpens(std::move(settled)); });
}
