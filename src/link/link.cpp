// Sending framed commands and cutting reply frames out of the received bytes.

#include "link/frame.h"
#include "ui/main.h"

#include <vector>

namespace {
const QString DumpFooter = QString(40, QLatin1Char('-'));
}

void TMainForm::SendCommand(const quint8* payload, quint16 count)
{
    if (VerboseLog)
        DebugLog(QStringLiteral("Включаем таймер если он выключен"));
    if (!SysTimer.isActive())
        SysTimer.start();
    if (VerboseLog)
        DebugLog(QStringLiteral("Обнуляем счётчик принятых байт"));
    BytesReceived = 0;
    // Every command gets three full ticks to be answered, however long the
    // line was quiet before it.
    TimerTicks = 0;

    const QByteArray frame = BuildFrame(payload, count);
    if (ComPort->IsOpen()) {
        if (VerboseLog) {
            DebugLog(QStringLiteral("Отправляем %1 байт данных").arg(frame.size()));
            DebugLog(QStringLiteral("----------- Output Command -----------"));
            for (char byte : frame)
                DebugLog(ByteLine(quint8(byte)));
            DebugLog(DumpFooter);
        }
        ComPort->PutBlock(frame);
    } else {
        LogAndShow(QStringLiteral("Невозможно отправить данные т.к. порт закрыт"));
    }
}

void TMainForm::ComPortTrigger(quint16 count)
{
    // A notification while the port is closed (or closing) has no buffer.
    if (!RxBuffer)
        return;
    if (VerboseLog) {
        DebugLog(QStringLiteral("Получены данные размером %1 байт").arg(count));
        DebugLog(QStringLiteral("Данные приняты, изменяем значение счетчика"));
    }
    BytesReceived = count;
    TimerTicks = 0;

    std::vector<quint8> arrived;
    arrived.reserve(count);
    for (quint16 i = 0; i < count; ++i) {
        const quint8 byte = ComPort->GetChar();
        arrived.push_back(byte);
        if (!RxBuffer->Append(byte)) {
            // A start marker followed by a whole buffer of bytes without an end
            // can never become a reply: drop it and go on with what comes.
            DebugLog(QStringLiteral("Буфер приёма переполнен, отброшено %1 байт").arg(RxBuffer->Unread()));
            RxBuffer->Reset();
            RxBuffer->Append(byte);
        }
    }
    if (VerboseLog) {
        DebugLog(QStringLiteral("Данные помещены в буфер"));
        DebugLog(QStringLiteral("----------- Input Command -----------"));
        for (quint8 byte : arrived)
            DebugLog(ByteLine(byte));
        DebugLog(DumpFooter);
    }

    // Frame scan: from the first start marker to the last accepted end marker
    // among the unread bytes.
    TComBuffer& buffer = *RxBuffer;
    const int unread = buffer.Unread();
    int start = -1;
    int end = -1;
    for (int i = 0; i < unread; ++i) {
        if (buffer.Bytes[buffer.ReadPos + i] != FrameMarker)
            continue;
        if (start < 0) {
            start = i;
            if (VerboseLog)
                DebugLog(QStringLiteral("Начало пакета найдено на позиции %1. %2 байт от начала позиции")
                             .arg(buffer.ReadPos + i)
                             .arg(i));
            continue;
        }
        if (ExpectIdentReply) {
            // The reply to the serial-number request is 9 bytes long.
            if (i != 8) {
                DebugLog(QStringLiteral("Конец пакета не на последнем месте"));
                continue;
            }
            ExpectIdentReply = false;
        }
        end = i;
        if (VerboseLog)
            DebugLog(QStringLiteral("Конец пакета найден на позиции %1. %2 байт от начала позиции")
                         .arg(buffer.ReadPos + i)
                         .arg(i));
    }

    if (start < 0) {
        if (VerboseLog)
            DebugLog(QStringLiteral("Не найдено начало пакета! Пришедшие данные не верны."));
        buffer.Reset();
        return;
    }
    if (end < 0) {
        if (VerboseLog)
            DebugLog(QStringLiteral("Не найдено окончание пакета. Ожидаем ещё данные"));
        return;
    }

    if (VerboseLog)
        DebugLog(QStringLiteral("Копируем данные"));
    const int length = qMax(0, end - start - 4);
    if (VerboseLog)
        DebugLog(QStringLiteral("Установлена новая длина промежуточного буфера, равная %1 байт").arg(length));
    const int first = buffer.ReadPos + start + 3;
    std::vector<quint8> payload(buffer.Bytes.begin() + first, buffer.Bytes.begin() + first + length);
    buffer.ReadPos = quint16(buffer.ReadPos + end + 1);
    buffer.ResetIfConsumed();
    if (VerboseLog) {
        DebugLog(QStringLiteral("--------Скопированные данные -----------"));
        for (quint8 byte : payload)
            DebugLog(ByteLine(byte));
        DebugLog(QString(63, QLatin1Char('-')));
    }
    // A reply handler may close and reopen the port, replacing RxBuffer:
    // nothing here touches the buffer after this call.
    HandleReply(TReply(payload.data(), payload.size()));
}
