// The parameter record across the line: its reply, its write and the
// write's reply.

#include "core/addparams/ans_settings.h"
#include "core/commands/commands.h"
#include "core/device.h"
#include "core/link/frame.h"

// A whole reply is 27 bytes: status, code and the 25-byte record. The record and the capacity are
// stored before the signal is emitted, so slots see the new values, and an upload waiting for the
// capacity is prepared last.
void TDevice::HandleAddSettingsReply(TReply reply)
{
    constexpr qsizetype wholeReply = 2 + AnsSettingsSize;
    if (reply.size() < wholeReply) {
        // A short record is shown byte by byte and changes nothing.
        for (quint8 byte : reply)
            DebugLog(QStringLiteral("%1 - %2").arg(HexByte(byte)).arg(byte));
        DebugLog(QStringLiteral("TAnsSettings = %1; Size = %2").arg(AnsSettingsSize).arg(reply.size()));
        DebugLog(QStringLiteral("Не верно приняты дополнительые параметры"));
        ReplyUnreadable();
        // An upload that was waiting for this record cannot learn the flash's size from it, so it
        // is ended here with the outcome Unreadable.
        if (TransferPhase() == TTransferPhase::ReadingCapacity)
            EndTransferUnanswered(TUploadOutcome::Unreadable);
        return;
    }
    DebugLog(QStringLiteral("Получены дополнительные параметры "));
    state_.AddSettings = AnsSettingsFromBytes(reply.data() + 2);
    // Widened before multiplying: two 16-bit values can give up to 65535 x 65535 = 4294836225,
    // more than a 32-bit int holds.
    flashCapacity_ = qint64(state_.AddSettings.FlashPages) * state_.AddSettings.PageSize;
    if (verboseLog_)
        DebugLog(QStringLiteral("Формируем инфиормацию о сообщении"));
    ShowStatus(QStringLiteral("Получены дополнительные параметры"));
    emit AddSettingsReceived();
    // An upload's outcome stays in sight after the record that followed it.
    if (!statusAfterRecord_.isEmpty())
        ShowStatus(std::exchange(statusAfterRecord_, QString()));
    if (TransferPhase() == TTransferPhase::ReadingCapacity)
        PrepareTransfer();
}

// The reply's arrival is the whole confirmation: none of its bytes reach this method.
void TDevice::HandleAddSettingsWrittenReply()
{
    DebugLog(QStringLiteral("Настройки записаны"));
    ShowStatus(QStringLiteral("Дополнительные параметры успешно сохранены!"));
}

void TDevice::RequestAddSettings()
{
    BeginOperation(TOperation::ReadParams);
    SendSimpleCommand(cmdGetAddSettings);
}

void TDevice::WriteAddSettings(const TAnsSettings& settings)
{
    BeginOperation(TOperation::WriteParams);
    // The local array owns the 20 bytes and keeps them alive while SendCommand uses the pointer.
    const QByteArray payload = AddSettingsWriteRequest(settings);
    SendCommand(reinterpret_cast<const quint8*>(payload.constData()), quint16(payload.size()));
}
