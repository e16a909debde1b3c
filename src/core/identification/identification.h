#pragma once
// Who the device is: its serial number, firmware version and memory type,
// read one after the other, each reply asking for the next value.

#include "core/channels/channel_exchange.h"
#include "core/commands/commands.h"
#include "core/link/link.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"
#include "platform/language.h"

#include <QCoreApplication>
#include <QString>
#include <functional>

class TIdentification {
    Q_DECLARE_TR_FUNCTIONS(TIdentification)
public:
    // Registers its three replies with the router; the memory type's reply
    // hands over to the read of all channels.
    TIdentification(TLink& link, const TReporter& report, TReplyRouter& router, TChannelExchange& channels);

    qint32 SerialNumber() const { return serialNumber_; }
    qint32 FirmwareVersion() const { return firmwareVersion_; }
    quint8 MemoryType() const { return memoryType_; }
    // Which values the device has answered since the start or the last
    // Forget().
    bool SerialAnswered() const { return serialAnswered_; }
    bool FirmwareAnswered() const { return firmwareAnswered_; }
    bool MemoryAnswered() const { return memoryAnswered_; }

    // The device on the line may be another one from now on (its port was
    // lost): nothing of the one before is kept, the values are as at the
    // start until a device answers them.
    void Forget()
    {
        serialNumber_ = 0;
        firmwareVersion_ = 0;
        memoryType_ = 0;
        serialAnswered_ = firmwareAnswered_ = memoryAnswered_ = false;
    }

    // Asks a device that may be another one who it is: its reply may come
    // with the identification reply's own framing.
    void Start()
    {
        expectIdentReply_ = true;
        AskSerialNumber();
    }
    // The next frame may be the identification reply, whose length byte is
    // 0x7E on some devices: the link's frame scan then takes its own rule.
    bool ExpectIdentReply() const { return expectIdentReply_; }
    void AskSerialNumber() { link_.SendCode(cmdGetSerial); }

    // Replies 0x03, 0x04 and 0x05.
    TReplyRead HandleSerialReply(TReply reply);
    TReplyRead HandleFirmwareReply(TReply reply);
    TReplyRead HandleMemoryTypeReply(TReply reply);

    // The identification values changed.
    std::function<void()> InfoChanged;
    // The firmware is known: the channel pages 1..4 are wanted.
    std::function<void()> PagesNeeded;

private:
    friend class TDeviceTestAccess;
    void ShowDeviceInfo();

    TLink& link_;
    const TReporter& report_;
    TChannelExchange& channels_;
    bool expectIdentReply_ = false;
    qint32 serialNumber_ = 0;
    qint32 firmwareVersion_ = 0;
    quint8 memoryType_ = 0;
    bool serialAnswered_ = false;
    bool firmwareAnswered_ = false;
    bool memoryAnswered_ = false;
};

// How the identified values are shown, by the window's labels and by
// quillon-cli alike.
// The serial number with at least four digits ("0042").
QString SerialNumberText(qint32 serialNumber);
// The memory size of a memory type code in the operator's language ("128кб",
// …; "-----" when unknown).
QString MemorySizeText(quint8 memoryType, TWording wording = TWording::Translated);
