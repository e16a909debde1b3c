// The voice message: the check of the WAV file, then its sound into the
// device's flash, one packet per reply: the start packet (0x22) with the size
// and the first 93 bytes, data packets of up to 99 bytes alternating 0x20 and
// 0x23, the stop (0x24); after the stop reply the channel reset and, two
// seconds later, a Refresh.

#include "core/commands/commands.h"
#include "core/device.h"
#include "core/message/message_transfer.h"
#include "core/message/wav_check.h"
#include "platform/message_file.h"

#include <QFileInfo>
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
constexpr int WaitWhileClosingMs = 1500;
}

void TDevice::UploadMessage(const QString& fileName, bool refreshAfterStop)
{
    refreshAfterUpload_ = refreshAfterStop;
    state_.RefreshAfterStop = refreshAfterStop;
    StartMessageUpload(fileName);
}

void TDevice::CancelUpload()
{
    if (MessageFile)
        uploadCancelled_ = true;
}

void TDevice::StartMessageUpload(const QString& fileName)
{
    if (fileName.isEmpty() || !QFileInfo::exists(fileName)) {
        LogAndShow(QStringLiteral("Файл для загрузки не найден"));
        return;
    }
    TMessageFileOpen opened = OpenMessageFile(fileName);
    if (!opened.file) {
        DebugLog(QStringLiteral("Ошибка доступа к файлу - файл занят!"));
        ShowStatus(QStringLiteral("Ошибка доступа к файлу - файл занят другим приложением!"));
        return;
    }
    MessageFile = std::move(opened.file);
    const TWavCheckResult check = CheckWavFile(*MessageFile, verboseLog_);
    for (const TWavCheckMessage& message : check.Messages) {
        if (message.kind == TWavCheckMessage::DebugLine)
            DebugLog(message.text);
        else
            ShowStatus(message.text);
    }
    if (!check.Passed()) {
        ReleaseMessageFile();
        return;
    }
    StartTransfer(check.DataSize, MessageFile->size() - check.DataPosition);
}

void TDevice::StartTransfer(quint32 dataSize, qint64 bytesInFile)
{
    state_.MessageSize = qint32(dataSize);
    state_.BytesSent = 0;
    UpdateProgress();
    messageBytesLeft_ = std::min<qint64>(dataSize, bytesInFile);

    quint8 packet[StartPacketLength];
    std::fill(std::begin(packet), std::end(packet), Silence);
    packet[0] = cmdMsgBegin;
    packet[1] = 0x01;
    packet[2] = 0x01;
    for (int i = 0; i < 4; ++i)
        packet[3 + i] = quint8(dataSize >> (8 * i));
    const qint64 read = MessageFile->read(reinterpret_cast<char*>(packet + 7),
                                          std::min<qint64>(StartPacketSound, messageBytesLeft_));
    const qint64 taken = std::max<qint64>(read, 0);
    state_.BytesSent = qint32(taken);
    messageBytesLeft_ -= taken;
    emit TransferLockChanged(true);
    SendCommand(packet, StartPacketLength);
}

void TDevice::HandleMessagePacketReply(quint8 code)
{
    if (!MessageFile) {
        DebugLog(QStringLiteral("Получен ответ на пакет сообщения, но файл сообщения не открыт"));
        return;
    }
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
        SendSimpleCommand(cmdMsgStop);
        return;
    }
    quint8 packet[1 + DataPacketSound];
    packet[0] = code;
    const qint64 read = MessageFile->read(reinterpret_cast<char*>(packet + 1),
                                          std::min<qint64>(DataPacketSound, messageBytesLeft_));
    const int n = int(std::max<qint64>(read, 0));   // a failed read ends the data as its end does
    if (n == 0) {
        DebugLog(QStringLiteral("Загрузка файла завершена"));
        state_.RefreshAfterStop = refreshAfterUpload_;
        SendSimpleCommand(cmdMsgStop);
        return;
    }
    state_.BytesSent += n;
    messageBytesLeft_ -= n;
    if (verboseLog_)
        DebugLog(verboseLine.contains(QLatin1String("%1")) ? verboseLine.arg(n) : verboseLine);
    SendCommand(packet, quint16(n + 1));
}

void TDevice::HandleMessageStopReply()
{
    DebugLog(QStringLiteral("Выполнена остановка передачи данных"));
    ShowStatus(QStringLiteral("Передача файла завершена"));
    state_.BytesSent = 0;
    UpdateProgress();
    ReleaseMessageFile();
    if (SysTimer.isActive())
        SysTimer.stop();
    emit TransferLockChanged(false);
    ResetChannel(0);
    if (state_.RefreshAfterStop) {
        BlockingWait(WaitBeforeRefreshMs);
        Refresh();
    }
}

void TDevice::AbortTransfer()
{
    if (verboseLog_)
        DebugLog(QStringLiteral("Останавливаем поток"));
    ReleaseMessageFile();
    emit ProgressChanged(0);
    emit TransferLockChanged(false);
}

void TDevice::FormCloseQuery()
{
    state_.RefreshAfterStop = false;
    if (MessageFile && ComPort->IsOpen()) {
        SendSimpleCommand(cmdMsgStop);
        ReleaseMessageFile();
        BlockingWait(WaitWhileClosingMs);
    }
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
    messageBytesLeft_ = 0;
    uploadCancelled_ = false;
}
