/*
 * Runs a chain of three questions over the link: the serial number's reply sends the firmware
 * request, the firmware's reply sends the memory type request, and the memory type's reply starts
 * the channel read. A reply too short to hold its value is returned as Unreadable before anything
 * is stored or sent, so the chain goes no further from there. The two free functions turn
 * identified values into display text.
 */
#include "core/identification/identification.h"

#include "core/link/frame.h"
#include "platform/app_errors.h"

QString SerialNumberText(qint32 serialNumber)
{
    return QStringLiteral("%1").arg(serialNumber, 4, 10, QLatin1Char('0'));
}

QString MemorySizeText(quint8 memoryType, TWording wording)
{
    // The literal is both the untranslated wording and the lookup key, so the context named in
    // each case must stay the same as the one given to translate() below.
    const char* text = nullptr;
    switch (memoryType) {
    case 0x08: text = QT_TRANSLATE_NOOP("TIdentification", "128кб"); break;
    case 0x1C: text = QT_TRANSLATE_NOOP("TIdentification", "512кб"); break;
    case 0x24: text = QT_TRANSLATE_NOOP("TIdentification", "1Мб"); break;
    case 0x34: text = QT_TRANSLATE_NOOP("TIdentification", "4Мб"); break;
    default: return QStringLiteral("-----");
    }
    return wording == TWording::Translated ? QCoreApplication::translate("TIdentification", text)
                                           : QString::fromUtf8(text);
}

TIdentification::TIdentification(TLink& link, const TReporter& report, TReplyRouter& router,
                                 TChannelExchange& channels)
    : link_(link), report_(report), channels_(channels)
{
    // The callbacks hold this object's address, so it must outlive their use by the router and the
    // link.
    router.Route(cmdGetSerial, [this](TReply r) { return HandleSerialReply(r); });
    router.Route(cmdGetFirmware, [this](TReply r) { return HandleFirmwareReply(r); });
    router.Route(cmdGetMemoryType, [this](TReply r) { return HandleMemoryTypeReply(r); });
    link_.IdentReplyExpected = [this] { return expectIdentReply_; };
    link_.IdentReplyCut = [this] { expectIdentReply_ = false; };
}

TReplyRead TIdentification::HandleSerialReply(TReply reply)
{
    // The value starts at index 2, behind status and code. Bytes 0x12 and 0x34 there make the text
    // "1234" and the number 1234.
    if (reply.size() < 4) {
        report_.Debug(QStringLiteral("Получили не верный серийный номер"));
        return TReplyRead::Unreadable;
    }
    // Two BCD bytes, most significant pair first; a nibble above 9 makes the
    // text no number at all, and that error ends the chain in the error box.
    serialNumber_ = StrToInt(HexByte(reply[2]) + HexByte(reply[3]));
    serialAnswered_ = true;
    ShowDeviceInfo();
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("Получили серийный номер устройства = %1").arg(serialNumber_));
        report_.Debug(QStringLiteral("Запрашиваем количество каналов"));
    }
    link_.SendCode(cmdGetFirmware);
    return TReplyRead::Read;
}

TReplyRead TIdentification::HandleFirmwareReply(TReply reply)
{
    if (reply.size() < 3) {
        report_.LogAndShow(tr("Неизвестная версия прошивки"));
        return TReplyRead::Unreadable;
    }
    firmwareVersion_ = reply[2];
    // Set even for version 0, which ShowDeviceInfo still treats as unknown.
    firmwareAnswered_ = true;
    ShowDeviceInfo();
    if (report_.Verbose) {
        report_.Debug(QStringLiteral("Получили версию прошивки = %1").arg(firmwareVersion_));
        report_.Debug(QStringLiteral("Запрашиваем тип памяти"));
    }
    link_.SendCode(cmdGetMemoryType);
    return TReplyRead::Read;
}

TReplyRead TIdentification::HandleMemoryTypeReply(TReply reply)
{
    if (reply.size() < 3) {
        report_.LogAndShow(tr("Получили неверный индекс памяти"));
        return TReplyRead::Unreadable;
    }
    memoryType_ = reply[2];
    memoryAnswered_ = true;
    ShowDeviceInfo();
    // Identified: the channels are read next, within the same step.
    channels_.Read(0);
    return TReplyRead::Read;
}

// Runs after each of the three replies, so PagesNeeded is called again after the memory type's
// reply once the version is above 0. On a first identification the serial number's reply takes the
// other branch, as the version is still 0.
void TIdentification::ShowDeviceInfo()
{
    if (InfoChanged)
        InfoChanged();
    if (firmwareVersion_ > 0) {
        if (PagesNeeded)
            PagesNeeded();
    } else {
        report_.Debug(QStringLiteral("Неизвестная версия прошивки = %1").arg(firmwareVersion_));
    }
}
