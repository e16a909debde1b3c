// Sending framed commands and cutting reply frames out of the received bytes.

#include "core/link/link.h"

#include "core/link/frame.h"
#include "core/link/frame_scan.h"

#include <vector>

namespace {
const QString DumpFooter = QString(40, QLatin1Char('-'));
}

TLink::TLink(std::unique_ptr<TComPort> port, const TReporter& report) : port_(std::move(port)), report_(report)
{
    Q_ASSERT(port_);
}

bool TLink::Send(const quint8* payload, quint16 count)
{
    // An empty payload has no first byte, so code 0 is passed on instead.
    if (BeforeSend)
        BeforeSend(count > 0 ? payload[0] : 0);
    report_.Detail(QStringLiteral("Обнуляем счётчик принятых байт"));
    bytesReceived_ = 0;

    if (!port_->IsOpen()) {
        report_.LogAndShow(tr("Невозможно отправить данные т.к. порт закрыт"));
        if (SendFailed)
            SendFailed();
        return false;
    }
    const QByteArray frame = BuildFrame(payload, count);
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("Отправляем %1 байт данных").arg(frame.size()));
        report_.Debug(QStringLiteral("----------- Output Command -----------"));
        for (char byte : frame)
            report_.Debug(ByteLine(quint8(byte)));
        report_.Debug(DumpFooter);
    }
    // A true result means the frame was handed to the port, not that the device received or
    // answered it.
    port_->PutBlock(frame);
    return true;
}

void TLink::Close()
{
    // Only the outermost Close clears the flag. A nested call, made while the port is closing,
    // would otherwise end the mark before the outer close is done.
    const bool outer = !closingOnPurpose_;
    closingOnPurpose_ = true;
    port_->Close();
    if (outer)
        closingOnPurpose_ = false;
}

void TLink::PortOpened()
{
    report_.Debug(QStringLiteral("Порт с номером %1 открыт").arg(port_->ComNumber()));
    report_.Detail(QStringLiteral("Инициализируем буфер"));
    // A new buffer for each opening keeps half a frame from the last connection from joining up
    // with the new bytes. The counter goes up with it, which is how CutNextFrame notices the
    // change.
    rxBuffer_ = std::make_unique<TComBuffer>();
    ++bufferGeneration_;
}

void TLink::PortClosed()
{
    report_.Detail(QStringLiteral("Порт закрыт"));
    report_.Detail(QStringLiteral("Освобождаем буфер"));
    rxBuffer_.reset();
}

void TLink::BytesArrived(quint16 count)
{
    // A notification while the port is closed (or closing) has no buffer.
    if (!rxBuffer_)
        return;
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("Получены данные размером %1 байт").arg(count));
        report_.Debug(QStringLiteral("Данные приняты, изменяем значение счетчика"));
    }
    bytesReceived_ = count;

    // All of the notification's bytes at once: a flood of noise costs a copy,
    // not a call for each byte.
    QByteArray arrived = port_->Read(count);
    if (arrived.size() < count)   // a port that gave fewer: the rest read as 0
        arrived.append(QByteArray(count - arrived.size(), '\0'));
    const auto* bytes = reinterpret_cast<const quint8*>(arrived.constData());
    // The buffer holds 65535 bytes and count cannot exceed that, so one reset always makes room
    // for the rest. With WritePos at 65000 and 1000 bytes arriving, 535 are stored and then
    // dropped with the older ones, and the remaining 465 go in from position 0.
    for (int stored = 0; stored < count;) {
        stored += rxBuffer_->Append(bytes + stored, count - stored);
        if (stored < count) {
            // A start marker followed by a whole buffer of bytes without an end
            // can never become a reply: drop it and go on with what comes.
            report_.Debug(QStringLiteral("Буфер приёма переполнен, отброшено %1 байт").arg(rxBuffer_->Unread()));
            rxBuffer_->Reset();
        }
    }
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("Данные помещены в буфер"));
        report_.Debug(QStringLiteral("----------- Input Command -----------"));
        for (int i = 0; i < count; ++i)
            report_.Debug(ByteLine(bytes[i]));
        report_.Debug(DumpFooter);
    }
    while (CutNextFrame()) {
    }
}

// Needs an existing buffer: BytesArrived checks it before the first call, and the return value
// vouches for it before each further one.
bool TLink::CutNextFrame()
{
    TComBuffer& buffer = *rxBuffer_;
    const quint8* unread = buffer.Bytes.data() + buffer.ReadPos;
    const bool expectIdentReply = IdentReplyExpected && IdentReplyExpected();
    const int limit = ScanLimit(unread, buffer.Unread(), expectIdentReply);
    // The limit falls short of the unread bytes only when an exact frame is followed by another
    // marker. Two 9-byte replies arriving together give a limit of 9 out of 18, so the first is
    // cut and the loop comes back for the second.
    const bool moreFrames = limit < buffer.Unread();

    const TFrameScan scan = ScanFrame(unread, limit, expectIdentReply);
    for (const TScanMark& mark : scan.Marks) {
        switch (mark.kind) {
        case TScanMark::Start:
            if (report_.Verbose)
                report_.Debug(QStringLiteral("Начало пакета найдено на позиции %1. %2 байт от начала позиции")
                                  .arg(buffer.ReadPos + mark.position)
                                  .arg(mark.position));
            break;
        case TScanMark::EndRejected:
            report_.Debug(QStringLiteral("Конец пакета не на последнем месте"));
            break;
        case TScanMark::EndAccepted:
            if (report_.Verbose)
                report_.Debug(QStringLiteral("Конец пакета найден на позиции %1. %2 байт от начала позиции")
                                  .arg(buffer.ReadPos + mark.position)
                                  .arg(mark.position));
            break;
        }
    }
    // Told before FrameCut runs: if the frame's handler starts a new identification, the flag it
    // sets must not be cleared afterwards by this reply.
    if (scan.IdentReplyAccepted && IdentReplyCut)
        IdentReplyCut();

    // Without a single marker the unread bytes cannot belong to a frame, so all of them are
    // dropped.
    if (scan.Start < 0) {
        report_.Detail(QStringLiteral("Не найдено начало пакета! Пришедшие данные не верны."));
        buffer.Reset();
        return false;
    }
    // The bytes stay and ReadPos does not move, so the next notification scans them again from the
    // same start together with the new ones.
    if (scan.End < 0) {
        report_.Detail(QStringLiteral("Не найдено окончание пакета. Ожидаем ещё данные"));
        return false;
    }

    report_.Detail(QStringLiteral("Копируем данные"));
    // Start at 0 and End at 8 give 4 payload bytes, at positions 3 to 6. Markers closer together
    // than a whole frame would give a negative length; they yield an empty payload instead, which
    // still goes to FrameCut.
    const int length = qMax(0, scan.End - scan.Start - 4);
    if (report_.Verbose)
        report_.Debug(QStringLiteral("Установлена новая длина промежуточного буфера, равная %1 байт").arg(length));
    const quint8* first = unread + scan.Start + 3;
    // Copied because the handler may close the port, which frees the buffer these bytes lie in.
    const std::vector<quint8> payload(first, first + length);
    // Moves past the end marker, which also discards any noise ahead of the start marker. This
    // comes before FrameCut, so the frame already counts as read when its handler runs.
    buffer.ReadPos = quint16(buffer.ReadPos + scan.End + 1);
    buffer.ResetIfConsumed();
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("--------Скопированные данные -----------"));
        for (quint8 byte : payload)
            report_.Debug(ByteLine(byte));
        report_.Debug(QString(63, QLatin1Char('-')));
    }
    // A frame's handler may close and reopen the port, replacing the buffer:
    // nothing here touches it after this call unless it is still the same.
    const quint64 generation = bufferGeneration_;
    if (FrameCut)
        FrameCut(TReply(payload.data(), payload.size()));
    // A handler that only closed the port leaves no buffer, and one that reopened it leaves a
    // higher generation. Either way the rest of the old bytes is gone and the loop must stop.
    return moreFrames && rxBuffer_ && bufferGeneration_ == generation;
}
