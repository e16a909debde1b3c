// Sending framed commands and cutting reply frames out of the received bytes.

#include "core/commands/commands.h"
#include "core/device.h"
#include "core/link/frame.h"
#include "core/link/frame_scan.h"

#include <vector>

namespace {
const QString DumpFooter = QString(40, QLatin1Char('-'));
}

void TDevice::SendCommand(const quint8* payload, quint16 count)
{
    if (verboseLog_)
        DebugLog(QStringLiteral("Включаем таймер если он выключен"));
    // Started anew: every command gets three full ticks from the moment it
    // goes out, however long the line was quiet before it and whatever
    // bytes that are no reply arrive meanwhile.
    SysTimer.start();
    if (verboseLog_)
        DebugLog(QStringLiteral("Обнуляем счётчик принятых байт"));
    state_.BytesReceived = 0;
    state_.TimerTicks = 0;
    replyPending_ = true;

    const QByteArray frame = BuildFrame(payload, count);
    if (ComPort->IsOpen()) {
        if (verboseLog_) {
            DebugLog(QStringLiteral("Отправляем %1 байт данных").arg(frame.size()));
            DebugLog(QStringLiteral("----------- Output Command -----------"));
            for (char byte : frame)
                DebugLog(ByteLine(quint8(byte)));
            DebugLog(DumpFooter);
        }
        ComPort->PutBlock(frame);
        replyAwaited_ = true;
    } else {
        LogAndShow(QStringLiteral("Невозможно отправить данные т.к. порт закрыт"));
        // An upload cannot wait for a reply to a packet that never left.
        if (TransferRunning())
            EndTransferUnanswered(TUploadOutcome::PortLost);
    }
}

void TDevice::ComPortTrigger(quint16 count)
{
    // A notification while the port is closed (or closing) has no buffer.
    if (!rxBuffer_)
        return;
    if (verboseLog_) {
        DebugLog(QStringLiteral("Получены данные размером %1 байт").arg(count));
        DebugLog(QStringLiteral("Данные приняты, изменяем значение счетчика"));
    }
    // Bytes alone do not hold the reply time-out back: only a reply frame
    // cut out of them does (noise on the line must not stall a search or
    // an upload).
    state_.BytesReceived = count;

    // All of the notification's bytes at once: a flood of noise costs a copy,
    // not a call for each byte.
    QByteArray arrived = ComPort->Read(count);
    if (arrived.size() < count)   // a port that gave fewer: the rest read as 0
        arrived.append(QByteArray(count - arrived.size(), '\0'));
    const auto* bytes = reinterpret_cast<const quint8*>(arrived.constData());
    for (int stored = 0; stored < count;) {
        stored += rxBuffer_->Append(bytes + stored, count - stored);
        if (stored < count) {
            // A start marker followed by a whole buffer of bytes without an end
            // can never become a reply: drop it and go on with what comes.
            DebugLog(QStringLiteral("Буфер приёма переполнен, отброшено %1 байт").arg(rxBuffer_->Unread()));
            rxBuffer_->Reset();
        }
    }
    if (verboseLog_) {
        DebugLog(QStringLiteral("Данные помещены в буфер"));
        DebugLog(QStringLiteral("----------- Input Command -----------"));
        for (int i = 0; i < count; ++i)
            DebugLog(ByteLine(bytes[i]));
        DebugLog(DumpFooter);
    }
    while (CutNextFrame()) {
    }
}

bool TDevice::CutNextFrame()
{
    TComBuffer& buffer = *rxBuffer_;
    const quint8* unread = buffer.Bytes.data() + buffer.ReadPos;
    const int limit = ScanLimit(unread, buffer.Unread(), state_.ExpectIdentReply);
    const bool moreFrames = limit < buffer.Unread();

    const TFrameScan scan = ScanFrame(unread, limit, state_.ExpectIdentReply);
    for (const TScanMark& mark : scan.Marks) {
        switch (mark.kind) {
        case TScanMark::Start:
            if (verboseLog_)
                DebugLog(QStringLiteral("Начало пакета найдено на позиции %1. %2 байт от начала позиции")
                             .arg(buffer.ReadPos + mark.position)
                             .arg(mark.position));
            break;
        case TScanMark::EndRejected:
            DebugLog(QStringLiteral("Конец пакета не на последнем месте"));
            break;
        case TScanMark::EndAccepted:
            if (verboseLog_)
                DebugLog(QStringLiteral("Конец пакета найден на позиции %1. %2 байт от начала позиции")
                             .arg(buffer.ReadPos + mark.position)
                             .arg(mark.position));
            break;
        }
    }
    if (scan.IdentReplyAccepted)
        state_.ExpectIdentReply = false;

    if (scan.Start < 0) {
        if (verboseLog_)
            DebugLog(QStringLiteral("Не найдено начало пакета! Пришедшие данные не верны."));
        buffer.Reset();
        return false;
    }
    if (scan.End < 0) {
        if (verboseLog_)
            DebugLog(QStringLiteral("Не найдено окончание пакета. Ожидаем ещё данные"));
        return false;
    }

    if (verboseLog_)
        DebugLog(QStringLiteral("Копируем данные"));
    const int length = qMax(0, scan.End - scan.Start - 4);
    if (verboseLog_)
        DebugLog(QStringLiteral("Установлена новая длина промежуточного буфера, равная %1 байт").arg(length));
    const quint8* first = unread + scan.Start + 3;
    const std::vector<quint8> payload(first, first + length);
    buffer.ReadPos = quint16(buffer.ReadPos + scan.End + 1);
    buffer.ResetIfConsumed();
    if (verboseLog_) {
        DebugLog(QStringLiteral("--------Скопированные данные -----------"));
        for (quint8 byte : payload)
            DebugLog(ByteLine(byte));
        DebugLog(QString(63, QLatin1Char('-')));
    }
    // A reply handler may close and reopen the port, replacing the buffer:
    // nothing here touches it after this call unless it is still the same.
    const quint64 generation = bufferGeneration_;
    replyAwaited_ = false;
    replyUnreadable_ = false;
    replyErrorCode_.reset();
    // Only a frame with a status the device sends, and a code, answers the
    // command: a stray marker in the noise cuts out an empty or garbled
    // frame, and the reply the noise spoiled must still be waited for (and
    // timed out).
    if (length >= 2 && (payload[0] == statusOk || payload[0] == statusError))
        replyPending_ = false;
    HandleReply(TReply(payload.data(), payload.size()));
    // A reply after which nothing more was asked ends the operation it
    // answered (an upload ends by its own steps).
    if (operation_ && *operation_ != TOperation::Upload && !replyPending_) {
        if (replyErrorCode_)
            EndOperation(TOutcome::Refused, *replyErrorCode_);
        else
            EndOperation(replyUnreadable_ ? TOutcome::Malformed : TOutcome::Done);
    }
    return moreFrames && rxBuffer_ && bufferGeneration_ == generation;
}
