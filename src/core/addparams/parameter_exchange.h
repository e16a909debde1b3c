#pragma once
// The parameter record across the line: its read, its reply, its write and
// the write's reply. The record also tells the flash's size, which an
// upload must know before it sends anything.

#include "core/addparams/ans_settings.h"
#include "core/link/link.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"

#include <QCoreApplication>
#include <functional>

class TParameterExchange {
    Q_DECLARE_TR_FUNCTIONS(TParameterExchange)
public:
    // Registers the record's two replies with the router.
    TParameterExchange(TLink& link, const TReporter& report, TReplyRouter& router);

    // The program's copy of the record: as the device last reported it, the
    // operator applied it or the store gave it back.
    const TAnsSettings& Settings() const { return settings_; }
    void SetSettings(const TAnsSettings& settings) { settings_ = settings; }
    // The flash's capacity in bytes as the device last reported it
    // (FlashPages x PageSize); -1 until a record came from this device.
    qint64 FlashCapacity() const { return flashCapacity_; }
    // The device that answers next may be another one.
    void ForgetDevice()
    {
        flashCapacity_ = -1;
        statusAfterRecord_.clear();
    }

    void Read() { link_.SendCode(cmdGetAddSettings); }
    // Sends bytes 0-18 of the record; logs nothing.
    void Write(const TAnsSettings& settings) { link_.Send(AddSettingsWriteRequest(settings)); }

    // A status text to show once the next record has been read (in place of
    // the record's own), so that what led to the read stays in sight.
    void ShowAfterRecord(const QString& text) { statusAfterRecord_ = text; }
    void ForgetStatusAfterRecord() { statusAfterRecord_.clear(); }

    TReplyRead HandleRecordReply(TReply reply);   // 0x0A
    TReplyRead HandleWrittenReply();              // 0x0B

    // A whole record came (Settings() holds it).
    std::function<void()> Received;
    // The record came and was shown: the flash's size is known.
    std::function<void()> CapacityKnown;
    // A record came too short to read.
    std::function<void()> Unreadable;

private:
    friend class TDeviceTestAccess;

    TLink& link_;
    const TReporter& report_;
    TAnsSettings settings_;
    qint64 flashCapacity_ = -1;
    QString statusAfterRecord_;
};
