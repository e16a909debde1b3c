#pragma once
// Moving channel records across the line: reads and writes of one channel or
// of all four (as chains, each reply sending the next request), resets, and
// the replies to the channel defaults and the factory reset.

#include "core/channels/channel_settings.h"
#include "core/link/link.h"
#include "core/report/reporter.h"
#include "core/router/reply_router.h"

#include <QCoreApplication>
#include <functional>

// Which chain the channel replies carry on, if any.
enum class TChannelChain {
    None,
    ReadAll,    // each channel record read asks for the next channel's
    WriteAll,   // each write confirmed writes the same values to the next channel, then all are read
};

class TChannelExchange {
    Q_DECLARE_TR_FUNCTIONS(TChannelExchange)
public:
    // Registers the channel replies (and the factory reset's) with the router.
    TChannelExchange(TLink& link, const TReporter& report, TReplyRouter& router);

    TChannelChain Chain() const { return chain_; }
    // The record last read, or the values a write-all chain is writing.
    const TChannelSettings& CurrentChannel() const { return current_; }

    // channel 0: all four as a chain; 1..4 that channel, then the parameter
    // record.
    void Read(quint8 channel);
    // settings.Channel 0: the same values to all four, then all read back.
    void Write(const TChannelSettings& settings);
    // channel 0: all channels; 1..4 that one.
    void Reset(quint8 channel);
    void FactoryReset() { link_.SendCode(cmdFactoryReset); }
    // Ends a chain whose next reply never came or was refused, so it cannot
    // carry on into the operator's next request.
    void Abandon() { chain_ = TChannelChain::None; }

    TReplyRead HandleSettingsReply(TReply reply);        // 0x13
    TReplyRead HandleWrittenReply(TReply reply);         // 0x14
    TReplyRead HandleResetReply(TReply reply);           // 0x11
    TReplyRead HandleDefaultsReply(TReply reply);        // 0x12
    TReplyRead HandleFactoryResetReply(TReply reply);    // 0x02

    // A channel record came from the device (Channel is the device index).
    std::function<void(const TChannelSettings& settings)> Received;

private:
    friend class TDeviceTestAccess;

    TLink& link_;
    const TReporter& report_;
    TChannelChain chain_ = TChannelChain::None;
    TChannelSettings current_;
};
