#include "core/message/message_upload.h"

#include "core/commands/commands.h"
#include "core/message/message_file_check.h"
#include "core/message/message_transfer.h"

#include <algorithm>
#include <limits>

namespace {
constexpr int StartPacketLength = 100;
constexpr int StartPacketSound = 93;
constexpr int DataPacketSound = 99;
// Fills a start packet whose message is shorter than 93 bytes: silence in
// 8-bit unsigned sound.
constexpr quint8 Silence = 0x80;
}

TMessageUpload::TMessageUpload(TLink& link, const TReporter& report, TReplyRouter& router, TReplyTimer& timer,
                               TParameterExchange& params)
    : link_(link), report_(report), timer_(timer), params_(params)
{
    for (quint8 code : {cmdMsgBegin, cmdMsgDataA, cmdMsgDataB})
        router.Route(code, [this](TReply r) { return HandlePacketReply(r); });
    router.Route(cmdMsgStop, [this](TReply) { return HandleStopReply(); });
    // The flash's size comes with the parameter record.
    params_.CapacityKnown = [this] { CapacityKnown(); };
    params_.Unreadable = [this] { CapacityUnreadable(); };
    // An error reply stops a transfer under way, whatever it answers.
    router.RouteErrors([this](quint8 errorCode) {
        if (Running())
            Abort(errorCode);
    });
}

bool TMessageUpload::Running() const
{
    switch (phase_) {
    case TTransferPhase::ReadingCapacity:
    case TTransferPhase::Sending:
    case TTransferPhase::Cancelling:
    case TTransferPhase::Stopping:
    case TTransferPhase::StoppingCancelled: return true;
    case TTransferPhase::Idle:
    case TTransferPhase::StopUnconfirmed:
    case TTransferPhase::CancelStopUnconfirmed: break;
    }
    return false;
}

void TMessageUpload::Start(const QString& fileName, bool refreshAfterStop)
{
    refreshAfterStop_ = refreshAfterStop;
    TMessageFileCheck checked = OpenAndCheckMessageFile(fileName, report_.Verbose);
    for (const TWavCheckMessage& message : checked.Messages) {
        if (message.kind == TWavCheckMessage::DebugLine)
            report_.Debug(message.text);
        else
            report_.Status(message.text);
    }
    if (!checked.Passed()) {
        Finish(TUploadOutcome::FileRefused, QString());
        return;
    }
    file_ = std::move(checked.File);
    const TWavCheckResult& check = checked.Wav;
    messageSize_ = qint32(std::min<quint32>(check.DataSize, quint32(std::numeric_limits<qint32>::max())));
    dataPosition_ = check.DataPosition;
    phase_ = TTransferPhase::Idle;   // a late stop confirmation no longer belongs to anything
    bytesConfirmed_ = 0;
    startPacketSent_ = false;
    Prepare();
}

void TMessageUpload::StartWithSound(const QByteArray& sound, bool refreshAfterStop)
{
    refreshAfterStop_ = refreshAfterStop;
    file_.reset();
    givenSound_ = sound;
    messageSize_ = qint32(std::min<qint64>(sound.size(), std::numeric_limits<qint32>::max()));
    dataPosition_ = 0;
    phase_ = TTransferPhase::Idle;   // a late stop confirmation no longer belongs to anything
    bytesConfirmed_ = 0;
    startPacketSent_ = false;
    Prepare();
}

bool TMessageUpload::Cancel()
{
    switch (phase_) {
    case TTransferPhase::Sending:
    case TTransferPhase::Cancelling:
        phase_ = TTransferPhase::Cancelling;
        return true;
    case TTransferPhase::ReadingCapacity: {
        // Nothing has gone out yet: the upload simply does not start.
        const QString text = tr("Загрузка сообщения отменена: сообщение в устройстве не изменилось");
        report_.LogAndShow(text);
        Release();
        SetLock(false);
        Finish(TUploadOutcome::Cancelled, text);
        return true;
    }
    case TTransferPhase::Stopping:   // the last packet is out: the stop is on its way
    case TTransferPhase::StoppingCancelled:
    case TTransferPhase::Idle:
    case TTransferPhase::StopUnconfirmed:
    case TTransferPhase::CancelStopUnconfirmed: break;
    }
    return false;
}

void TMessageUpload::CapacityKnown()
{
    if (phase_ == TTransferPhase::ReadingCapacity)
        Prepare();
}

void TMessageUpload::CapacityUnreadable()
{
    if (phase_ == TTransferPhase::ReadingCapacity)
        EndUnanswered(TUploadOutcome::Unreadable);
}

void TMessageUpload::Prepare()
{
    const qint64 size = messageSize_;
    const qint64 capacity = params_.FlashCapacity();
    if (capacity < 0) {
        // The flash's size comes with the parameter record: read it first.
        report_.Detail(QStringLiteral("Читаем объём памяти устройства"));
        const bool wasIdle = phase_ == TTransferPhase::Idle;
        phase_ = TTransferPhase::ReadingCapacity;
        if (wasIdle)
            SetLock(true);
        params_.Read();
        return;
    }
    const bool locked = phase_ != TTransferPhase::Idle;
    auto refuse = [&](TUploadOutcome outcome, const QString& text) {
        report_.LogAndShow(text);
        Release();
        if (locked)
            SetLock(false);
        Finish(outcome, text);
    };
    // A device that reports no flash pages still gets no more than the
    // largest flash made, so that a huge file is never read into memory.
    const qint64 limit = capacity > 0 ? capacity : LargestFlashBytes;
    if (size > limit) {
        refuse(TUploadOutcome::TooLong,
               tr("Сообщение не помещается в память устройства: его длина %1 с, доступно %2 с")
                   .arg(SoundSecondsText(size), SoundSecondsText(limit)));
        return;
    }
    // The sound is read whole now: what goes out is exactly what was checked.
    if (!file_)
        sound_ = givenSound_;
    else
        sound_ = file_->seek(dataPosition_) ? file_->read(size) : QByteArray();
    if (sound_.size() != size) {
        refuse(TUploadOutcome::FileRefused, QCoreApplication::translate("WavCheck", kWavDamagedText));
        return;
    }
    SendStartPacket();
}

void TMessageUpload::SendStartPacket()
{
    const quint32 dataSize = quint32(sound_.size());
    bytesSent_ = 0;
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
    const qint64 taken = std::min<qint64>(StartPacketSound, sound_.size());
    std::copy_n(sound_.constData(), taken, packet + 7);
    bytesSent_ = qint32(taken);
    nextSoundByte_ = taken;
    packetSoundBytes_ = taken;
    const bool wasIdle = phase_ == TTransferPhase::Idle;
    phase_ = TTransferPhase::Sending;
    if (wasIdle)
        SetLock(true);
    startPacketSent_ = link_.Port().IsOpen();
    link_.Send(packet, StartPacketLength);
}

TReplyRead TMessageUpload::HandlePacketReply(TReply reply)
{
    if (phase_ != TTransferPhase::Sending && phase_ != TTransferPhase::Cancelling) {
        report_.Debug(QStringLiteral("Получен ответ на пакет сообщения, но файл сообщения не открыт"));
        return TReplyRead::Read;
    }
    bytesConfirmed_ += packetSoundBytes_;
    packetSoundBytes_ = 0;
    UpdateProgress();
    switch (reply[1]) {
    case cmdMsgBegin:
        report_.Debug(QStringLiteral("Начата запись на флешку!"));
        report_.Detail(QStringLiteral("Формируем и отправляем нечетный пакет данных"));
        SendNextPacket(cmdMsgDataA, QStringLiteral("Отправляем пакет"));
        break;
    case cmdMsgDataA:
        report_.Detail(QStringLiteral("Пришёл ответ на четный пакет"));
        report_.Detail(QStringLiteral("Формируем снова нечетный"));
        SendNextPacket(cmdMsgDataB, QStringLiteral("Отправляем пакет длиной %1 байт"));
        break;
    default:   // cmdMsgDataB
        report_.Detail(QStringLiteral("Пришёл ответ на нечетный пакет"));
        report_.Detail(QStringLiteral("Формируем четный пакет"));
        SendNextPacket(cmdMsgDataA, QStringLiteral("Отправляем ешё %1 байт"));
        break;
    }
    return TReplyRead::Read;
}

void TMessageUpload::SendNextPacket(quint8 code, const QString& verboseLine)
{
    if (phase_ == TTransferPhase::Cancelling) {
        report_.Debug(QStringLiteral("Загрузка файла прервана"));
        refreshAfterStop_ = false;
        SendStop(TTransferPhase::StoppingCancelled);
        return;
    }
    const int n = int(std::min<qint64>(DataPacketSound, sound_.size() - nextSoundByte_));
    if (n == 0) {
        report_.Debug(QStringLiteral("Загрузка файла завершена"));
        SendStop(TTransferPhase::Stopping);
        return;
    }
    quint8 packet[1 + DataPacketSound];
    packet[0] = code;
    std::copy_n(sound_.constData() + nextSoundByte_, n, packet + 1);
    bytesSent_ += n;
    nextSoundByte_ += n;
    packetSoundBytes_ = n;
    if (report_.Verbose)
        report_.Debug(verboseLine.contains(QLatin1String("%1")) ? verboseLine.arg(n) : verboseLine);
    link_.Send(packet, quint16(n + 1));
}

void TMessageUpload::SendStop(TTransferPhase stopping)
{
    phase_ = stopping;
    link_.SendCode(cmdMsgStop);
}

TReplyRead TMessageUpload::HandleStopReply()
{
    report_.Debug(QStringLiteral("Выполнена остановка передачи данных"));
    report_.Status(tr("Передача файла завершена"));
    // A stop confirmed after the time-out had given up on it still tells
    // the truth: the whole message is in, or, for a stop the operator asked
    // for, part of it.
    const bool ended = phase_ == TTransferPhase::Stopping || phase_ == TTransferPhase::StoppingCancelled ||
                       phase_ == TTransferPhase::StopUnconfirmed || phase_ == TTransferPhase::CancelStopUnconfirmed;
    const bool cancelled =
        phase_ == TTransferPhase::StoppingCancelled || phase_ == TTransferPhase::CancelStopUnconfirmed;
    const qint64 stored = bytesConfirmed_;
    bytesSent_ = 0;
    UpdateProgress();
    Release();
    if (timer_.Active())
        timer_.Stop();
    SetLock(false);
    QString confirmation;
    if (ended) {
        confirmation = cancelled
                           ? tr("Загрузка сообщения прервана: передано %1 из %2 байт; в устройстве "
                                "теперь неполное сообщение")
                                 .arg(stored)
                                 .arg(messageSize_)
                           : tr("Сообщение записано в устройство: %1 байт, %2 с")
                                 .arg(stored)
                                 .arg(SoundSecondsText(stored));
        report_.Debug(confirmation);
    }
    std::optional<TUploadResult> result;
    if (ended)
        result = Account(cancelled ? TUploadOutcome::Cancelled : TUploadOutcome::Stored, confirmation);
    if (StopConfirmed)
        StopConfirmed(result, refreshAfterStop_, confirmation);
    return TReplyRead::Read;
}

QString TMessageUpload::IncompleteMessageText() const
{
    if (!startPacketSent_)
        return tr("Сообщение не отправлено: в устройстве прежнее сообщение");
    return tr("Передано %1 из %2 байт; в устройстве теперь неполное сообщение")
        .arg(bytesConfirmed_)
        .arg(messageSize_);
}

void TMessageUpload::Abort(quint8 errorCode)
{
    report_.Detail(QStringLiteral("Останавливаем поток"));
    const bool readingCapacity = phase_ == TTransferPhase::ReadingCapacity;
    const QString text =
        tr("Устройство отказало в записи сообщения (%1). %2").arg(ErrorCodeText(errorCode), IncompleteMessageText());
    Release();
    if (ProgressChanged)
        ProgressChanged(0);
    SetLock(false);
    report_.Debug(text);
    report_.Status(text);
    Finish(TUploadOutcome::DeviceRefused, text, errorCode);
    // What the flash now holds: the message-length label is read again, and
    // the failure stays in the status bar after it.
    if (!readingCapacity && link_.Port().IsOpen()) {
        params_.Read();
        params_.ShowAfterRecord(text);
    }
}

void TMessageUpload::EndUnanswered(TUploadOutcome outcome)
{
    const bool stopping = phase_ == TTransferPhase::Stopping || phase_ == TTransferPhase::StoppingCancelled;
    QString text;
    if (phase_ == TTransferPhase::ReadingCapacity)
        text = tr("Не удалось прочитать объём памяти устройства. %1").arg(IncompleteMessageText());
    else if (stopping && outcome == TUploadOutcome::TimedOut)
        text = tr("Устройство не подтвердило окончание записи: переданы все %1 байт, но сообщение в "
                  "устройстве может быть неполным")
                   .arg(bytesConfirmed_);
    else if (outcome == TUploadOutcome::TimedOut)
        text = tr("Нет ответа от устройства во время загрузки сообщения. %1").arg(IncompleteMessageText());
    else if (outcome == TUploadOutcome::Unreadable)
        text = tr("Неверный ответ устройства при чтении объёма памяти. %1").arg(IncompleteMessageText());
    else
        text = tr("Связь с устройством потеряна во время загрузки сообщения. %1").arg(IncompleteMessageText());
    const TTransferPhase after = !stopping || outcome != TUploadOutcome::TimedOut ? TTransferPhase::Idle
                                 : phase_ == TTransferPhase::StoppingCancelled   ? TTransferPhase::CancelStopUnconfirmed
                                                                                 : TTransferPhase::StopUnconfirmed;
    Release();
    phase_ = after;
    bytesSent_ = 0;
    if (ProgressChanged)
        ProgressChanged(0);
    SetLock(false);
    report_.Debug(text);
    report_.Status(text);
    Finish(outcome, text);
}

TUploadResult TMessageUpload::Account(TUploadOutcome outcome, const QString& text, quint8 errorCode) const
{
    TUploadResult result;
    result.Outcome = outcome;
    result.BytesStored = outcome == TUploadOutcome::Stored ? messageSize_ : bytesConfirmed_;
    result.Text = text;
    result.ErrorCode = errorCode;
    return result;
}

void TMessageUpload::Finish(TUploadOutcome outcome, const QString& text, quint8 errorCode)
{
    if (Ended)
        Ended(Account(outcome, text, errorCode));
}

void TMessageUpload::UpdateProgress()
{
    if (ProgressChanged)
        ProgressChanged(TransferPercent(bytesSent_, messageSize_));
}

void TMessageUpload::SetLock(bool locked)
{
    if (LockChanged)
        LockChanged(locked);
}

void TMessageUpload::Release()
{
    file_.reset();
    sound_.clear();
    givenSound_.clear();
    nextSoundByte_ = 0;
    packetSoundBytes_ = 0;
    phase_ = TTransferPhase::Idle;
}
