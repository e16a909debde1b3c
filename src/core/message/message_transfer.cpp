// The voice message: the check of the WAV file, then its sound into the
// device's flash, one packet per reply: the start packet (0x22) with the size
// and the first 93 bytes, data packets of up to 99 bytes alternating 0x20 and
// 0x23, the stop (0x24); after the stop reply the channel reset and, two
// seconds later, a Refresh.

#include "core/commands/commands.h"
#include "core/device.h"
#include "core/message/message_transfer.h"
#include "core/message/message_file_check.h"
#include "core/message/wav_check.h"
#include "platform/message_file.h"

#include <QFileInfo>
#include <QLocale>
#include <limits>
#include <algorithm>
#include <cmath>

namespace {
constexpr int StartPacketLength = 100;
constexpr int StartPacketSound = 93;
constexpr int DataPacketSound = 99;
// Fills a start packet whose message is shorter than 93 bytes: silence in
// 8-bit unsigned sound.
constexpr quint8 Silence = 0x80;
constexpr int WaitBeforeRefreshMs = 2000;
// The largest flash the device is made with (4 MB): the most any upload may
// send when the device reports no flash pages.
constexpr qint64 LargestFlashBytes = 4 * 1024 * 1024;
constexpr int WaitWhileClosingMs = 1500;
}

void TDevice::UploadMessage(const QString& fileName, bool refreshAfterStop)
{
    if (TransferRunning()) {
        DebugLog(QStringLiteral("Загрузка сообщения уже идёт"));
        return;
    }
    refreshAfterUpload_ = refreshAfterStop;
    state_.RefreshAfterStop = refreshAfterStop;
    BeginOperation(TOperation::Upload);
    StartMessageUpload(fileName);
}

bool TDevice::CancelUpload()
{
    switch (transferPhase_) {
    case TTransferPhase::Sending:
        uploadCancelled_ = true;
        return true;
    case TTransferPhase::ReadingCapacity: {
        // Nothing has gone out yet: the upload simply does not start.
        const QString text = QStringLiteral("Загрузка сообщения отменена: сообщение в устройстве не изменилось");
        LogAndShow(text);
        ReleaseMessageFile();
        emit TransferLockChanged(false);
        FinishUpload(TUploadOutcome::Cancelled, text);
        return true;
    }
    case TTransferPhase::Stopping:   // the last packet is out: the stop is on its way
    case TTransferPhase::Idle:
        break;
    }
    return false;
}

void TDevice::StartMessageUpload(const QString& fileName)
{
    if (TransferRunning()) {
        DebugLog(QStringLiteral("Загрузка сообщения уже идёт"));
        return;
    }
    TMessageFileCheck checked = OpenAndCheckMessageFile(fileName, verboseLog_);
    for (const TWavCheckMessage& message : checked.Messages) {
        if (message.kind == TWavCheckMessage::DebugLine)
            DebugLog(message.text);
        else
            ShowStatus(message.text);
    }
    if (!checked.Passed()) {
        FinishUpload(TUploadOutcome::FileRefused, QString());
        return;
    }
    MessageFile = std::move(checked.File);
    const TWavCheckResult& check = checked.Wav;
    state_.MessageSize = qint32(std::min<quint32>(check.DataSize, quint32(std::numeric_limits<qint32>::max())));
    messageDataPosition_ = check.DataPosition;
    stopConfirmationLate_ = false;
    bytesConfirmed_ = 0;
    startPacketSent_ = false;
    PrepareTransfer();
}

QString SoundSecondsText(qint64 bytes)
{
    return QLocale().toString(double(bytes) / MessageBytesPerSecond, 'f', 1);
}

void TDevice::PrepareTransfer()
{
    const qint64 size = state_.MessageSize;
    if (flashCapacity_ < 0) {
        // The flash's size comes with the parameter record: read it first.
        if (verboseLog_)
            DebugLog(QStringLiteral("Читаем объём памяти устройства"));
        const bool wasIdle = transferPhase_ == TTransferPhase::Idle;
        transferPhase_ = TTransferPhase::ReadingCapacity;
        if (wasIdle)
            emit TransferLockChanged(true);
        SendSimpleCommand(cmdGetAddSettings);
        return;
    }
    const bool locked = transferPhase_ != TTransferPhase::Idle;
    auto refuse = [&](TUploadOutcome outcome, const QString& text) {
        LogAndShow(text);
        ReleaseMessageFile();
        if (locked)
            emit TransferLockChanged(false);
        FinishUpload(outcome, text);
    };
    // A device that reports no flash pages still gets no more than the
    // largest flash made, so that a huge file is never read into memory.
    const qint64 limit = flashCapacity_ > 0 ? flashCapacity_ : LargestFlashBytes;
    if (size > limit) {
        refuse(TUploadOutcome::TooLong,
               QStringLiteral("Сообщение не помещается в память устройства: его длина %1 с, доступно %2 с")
                   .arg(SoundSecondsText(size), SoundSecondsText(limit)));
        return;
    }
    // The sound is read whole now: what goes out is exactly what was checked.
    messageSound_ = MessageFile->seek(messageDataPosition_) ? MessageFile->read(size) : QByteArray();
    if (messageSound_.size() != size) {
        refuse(TUploadOutcome::FileRefused, QStringLiteral("Файл поврежден!"));
        return;
    }
    StartTransfer();
}

void TDevice::StartTransfer()
{
    const quint32 dataSize = quint32(messageSound_.size());
    state_.BytesSent = 0;
    bytesConfirmed_ = 0;
    nextSoundByte_ = 0;
    UpdateProgress();

    quint8 packet[StartPacketLength];
    std::fill(std::begin(packet), std::end(packet), Silence);
    packet[0] = cmdMsgBegin;
    packet[1] = 0x01;
    packet[2] = 0x01;
    for (int i = 0; i < 4; ++i)
        packet[3 + i] = quint8(dataSize >> (8 * i));
    const qint64 taken = std::min<qint64>(StartPacketSound, messageSound_.size());
    std::copy_n(messageSound_.constData(), taken, packet + 7);
    state_.BytesSent = qint32(taken);
    nextSoundByte_ = taken;
    packetSoundBytes_ = taken;
    const bool wasIdle = transferPhase_ == TTransferPhase::Idle;
    transferPhase_ = TTransferPhase::Sending;
    if (wasIdle)
        emit TransferLockChanged(true);
    startPacketSent_ = ComPort->IsOpen();
    SendCommand(packet, StartPacketLength);
}

void TDevice::HandleMessagePacketReply(quint8 code)
{
    if (transferPhase_ != TTransferPhase::Sending) {
        DebugLog(QStringLiteral("Получен ответ на пакет сообщения, но файл сообщения не открыт"));
        return;
    }
    bytesConfirmed_ += packetSoundBytes_;
    packetSoundBytes_ = 0;
    UpdateProgress();
    switch (code) {
    case cmdMsgBegin:
        DebugLog(QStringLiteral("Начата запись на флешку!"));
        if (verboseLog_)
            DebugLog(QStringLiteral("Формируем и отправляем нечетный пакет данных"));
        SendNextMessagePacket(cmdMsgDataA, QStringLiteral("Отправляем пакет"));
        break;
    case cmdMsgDataA:
        if (verboseLog_) {
            DebugLog(QStringLiteral("Пришёл ответ на четный пакет"));
            DebugLog(QStringLiteral("Формируем снова нечетный"));
        }
        SendNextMessagePacket(cmdMsgDataB, QStringLiteral("Отправляем пакет длиной %1 байт"));
        break;
    default:   // cmdMsgDataB
        if (verboseLog_) {
            DebugLog(QStringLiteral("Пришёл ответ на нечетный пакет"));
            DebugLog(QStringLiteral("Формируем четный пакет"));
        }
        SendNextMessagePacket(cmdMsgDataA, QStringLiteral("Отправляем ешё %1 байт"));
        break;
    }
}

void TDevice::SendNextMessagePacket(quint8 code, const QString& verboseLine)
{
    if (uploadCancelled_) {
        DebugLog(QStringLiteral("Загрузка файла прервана"));
        state_.RefreshAfterStop = false;
        transferPhase_ = TTransferPhase::Stopping;
        SendSimpleCommand(cmdMsgStop);
        return;
    }
    const int n = int(std::min<qint64>(DataPacketSound, messageSound_.size() - nextSoundByte_));
    if (n == 0) {
        DebugLog(QStringLiteral("Загрузка файла завершена"));
        state_.RefreshAfterStop = refreshAfterUpload_;
        transferPhase_ = TTransferPhase::Stopping;
        SendSimpleCommand(cmdMsgStop);
        return;
    }
    quint8 packet[1 + DataPacketSound];
    packet[0] = code;
    std::copy_n(messageSound_.constData() + nextSoundByte_, n, packet + 1);
    state_.BytesSent += n;
    nextSoundByte_ += n;
    packetSoundBytes_ = n;
    if (verboseLog_)
        DebugLog(verboseLine.contains(QLatin1String("%1")) ? verboseLine.arg(n) : verboseLine);
    SendCommand(packet, quint16(n + 1));
}

void TDevice::HandleMessageStopReply()
{
    DebugLog(QStringLiteral("Выполнена остановка передачи данных"));
    ShowStatus(QStringLiteral("Передача файла завершена"));
    // A stop confirmed after the time-out had given up on it still tells
    // the truth: the whole message is in.
    const bool ended = transferPhase_ == TTransferPhase::Stopping || stopConfirmationLate_;
    stopConfirmationLate_ = false;
    const bool cancelled = uploadCancelled_;
    const qint64 stored = bytesConfirmed_;
    state_.BytesSent = 0;
    UpdateProgress();
    ReleaseMessageFile();
    if (SysTimer.isActive())
        SysTimer.stop();
    emit TransferLockChanged(false);
    QString confirmation;
    if (ended) {
        confirmation = cancelled
                           ? QStringLiteral("Загрузка сообщения прервана: передано %1 из %2 байт; в устройстве "
                                            "теперь неполное сообщение")
                                 .arg(stored)
                                 .arg(state_.MessageSize)
                           : QStringLiteral("Сообщение записано в устройство: %1 байт, %2 с")
                                 .arg(stored)
                                 .arg(SoundSecondsText(stored));
        DebugLog(confirmation);
        FinishUpload(cancelled ? TUploadOutcome::Cancelled : TUploadOutcome::Stored, confirmation);
    }
    ResetChannel(0);
    if (state_.RefreshAfterStop) {
        BlockingWait(WaitBeforeRefreshMs);
        Refresh();
        // Shown when the Refresh has read the parameter record, in place of
        // the record's own status text.
        statusAfterRecord_ = confirmation;
    } else if (!confirmation.isEmpty()) {
        ShowStatus(confirmation);
    }
}

QString TDevice::IncompleteMessageText() const
{
    if (!startPacketSent_)
        return QStringLiteral("Сообщение не отправлено: в устройстве прежнее сообщение");
    return QStringLiteral("Передано %1 из %2 байт; в устройстве теперь неполное сообщение")
        .arg(bytesConfirmed_)
        .arg(state_.MessageSize);
}

void TDevice::AbortTransfer(quint8 errorCode)
{
    if (verboseLog_)
        DebugLog(QStringLiteral("Останавливаем поток"));
    const bool readingCapacity = transferPhase_ == TTransferPhase::ReadingCapacity;
    const QString text = QStringLiteral("Устройство отказало в записи сообщения (%1). %2")
                             .arg(ErrorCodeText(errorCode), IncompleteMessageText());
    ReleaseMessageFile();
    emit ProgressChanged(0);
    emit TransferLockChanged(false);
    DebugLog(text);
    ShowStatus(text);
    FinishUpload(TUploadOutcome::DeviceRefused, text, errorCode);
    // What the flash now holds: the message-length label is read again, and
    // the failure stays in the status bar after it.
    if (!readingCapacity && ComPort->IsOpen()) {
        SendSimpleCommand(cmdGetAddSettings);
        statusAfterRecord_ = text;
    }
}

void TDevice::EndTransferUnanswered(TUploadOutcome outcome)
{
    QString text;
    if (transferPhase_ == TTransferPhase::ReadingCapacity)
        text = QStringLiteral("Не удалось прочитать объём памяти устройства. %1").arg(IncompleteMessageText());
    else if (transferPhase_ == TTransferPhase::Stopping && outcome == TUploadOutcome::TimedOut)
        text = QStringLiteral("Устройство не подтвердило окончание записи: переданы все %1 байт, но сообщение в "
                              "устройстве может быть неполным")
                   .arg(bytesConfirmed_);
    else if (outcome == TUploadOutcome::TimedOut)
        text = QStringLiteral("Нет ответа от устройства во время загрузки сообщения. %1").arg(IncompleteMessageText());
    else if (outcome == TUploadOutcome::Unreadable)
        text = QStringLiteral("Неверный ответ устройства при чтении объёма памяти. %1").arg(IncompleteMessageText());
    else
        text = QStringLiteral("Связь с устройством потеряна во время загрузки сообщения. %1")
                   .arg(IncompleteMessageText());
    stopConfirmationLate_ = transferPhase_ == TTransferPhase::Stopping && outcome == TUploadOutcome::TimedOut;
    ReleaseMessageFile();
    state_.BytesSent = 0;
    emit ProgressChanged(0);
    emit TransferLockChanged(false);
    DebugLog(text);
    ShowStatus(text);
    FinishUpload(outcome, text);
}

void TDevice::FinishUpload(TUploadOutcome outcome, const QString& text, quint8 errorCode)
{
    const qint64 stored = outcome == TUploadOutcome::Stored ? state_.MessageSize : bytesConfirmed_;
    emit UploadEnded(outcome, stored, text, errorCode);
    if (operation_ != TOperation::Upload)
        return;   // a stop confirmed late: the upload had ended already
    switch (outcome) {
    case TUploadOutcome::Stored: EndOperation(TOutcome::Done); break;
    case TUploadOutcome::FileRefused:
    case TUploadOutcome::TooLong: EndOperation(TOutcome::NotStarted); break;
    case TUploadOutcome::DeviceRefused: EndOperation(TOutcome::Refused, errorCode); break;
    case TUploadOutcome::TimedOut: EndOperation(TOutcome::TimedOut); break;
    case TUploadOutcome::PortLost: EndOperation(TOutcome::PortLost); break;
    case TUploadOutcome::Unreadable: EndOperation(TOutcome::Malformed); break;
    case TUploadOutcome::Cancelled: EndOperation(TOutcome::Cancelled); break;
    }
}

void TDevice::FormCloseQuery()
{
    state_.RefreshAfterStop = false;
    if (TransferRunning() && ComPort->IsOpen()) {
        const bool sending = transferPhase_ != TTransferPhase::ReadingCapacity;
        if (sending)
            SendSimpleCommand(cmdMsgStop);
        ReleaseMessageFile();
        if (sending)
            BlockingWait(WaitWhileClosingMs);
    }
    // Closing with the port already gone: nothing can be sent, and the
    // file is let go all the same.
    ReleaseMessageFile();
    if (ComPort->IsOpen())
        ComPort->Close();
}

int TransferPercent(qint32 bytesSent, qint32 messageSize)
{
    // The gauge needs a size to measure against.
    if (messageSize <= 0)
        return 0;
    // nearbyint rounds in the default mode: to the nearest, ties to even.
    const double exact = double(bytesSent) * 100.0 / double(messageSize);
    return int(std::clamp(std::nearbyint(exact), 0.0, 100.0));
}

void TDevice::UpdateProgress()
{
    emit ProgressChanged(TransferPercent(state_.BytesSent, state_.MessageSize));
}

void TDevice::ReleaseMessageFile()
{
    MessageFile.reset();
    messageSound_.clear();
    nextSoundByte_ = 0;
    packetSoundBytes_ = 0;
    uploadCancelled_ = false;
    transferPhase_ = TTransferPhase::Idle;
}
