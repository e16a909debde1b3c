/*
 * Answers the device's commands from state held in memory. handle() takes a payload already
 * stripped of its framing, picks a branch by the first byte, checks it and returns the reply with
 * flags telling the caller what to write out. An upload spans several calls: a begin replaces the
 * message, data packets append to it under two alternating codes, and a stop closes it. Checks
 * come before the first change, so a refused command leaves the state as it was. The parameter
 * record and the state text are worked out from the members on request, so no derived copy has to
 * be kept in step.
 */
#include "device.h"

#include <algorithm>

namespace kt52n {

namespace {

// The unit for the flash capacity, the used-page count and the page size reported in the parameter
// record.
constexpr std::uint16_t kPageSize = 256;

// Factory values of the writable part of the parameter record, laid out as
// on the wire (16-bit fields low byte first).
constexpr std::array<std::uint8_t, Device::kWritableSettings> kFactorySettings = {
    2,           // pause before the message
    3,           // busy-tone signals needed (1..10)
    10, 0,       // silence length, s
    0xA0, 0x0F,  // minimum silence pause, 4000 x 125 us
    6,           // ring period, s
    2,           // busy-tone period, s (1..10)
    0x40, 0x06,  // minimum silence within the busy tone
    0xE0, 0x15,  // busy-tone period maximum, 5600 x 125 us
    0x60, 0x09,  // busy-tone period minimum, 2400 x 125 us
    30,          // 425 Hz window maximum
    20,          // 425 Hz window minimum
    5,           // extra errors allowed in silence
    3,           // extra errors allowed in the busy tone
    0xFF,        // busy detection on every channel, waiting and playing
};

// Puts the status and the echoed code before the data: firmware 0x10 is answered as FF 04 10.
// messageStored stays false; the commands that need it set it on the result.
Device::Outcome ok(std::uint8_t code, Bytes data = {}, bool changed = false)
{
    Device::Outcome outcome;
    // Built the other way round because g++ 12 at -O2 mistakes inserting
    // into a two-byte vector for an out-of-bounds copy.
    data.insert(data.begin(), {kStatusOk, code});
    outcome.reply = std::move(data);
    outcome.stateChanged = changed;
    return outcome;
}

// An error reply carries the error number where a good one has the command code, for example 00
// 03. Both flags stay false, so the caller writes no files.
Device::Outcome failure(std::uint8_t errorCode)
{
    Device::Outcome outcome;
    outcome.reply = {kStatusError, errorCode};
    return outcome;
}

// Low byte first: 4000, or 0x0FA0, becomes A0 0F. Two bytes must be writable at the pointer.
void putU16(std::uint8_t* at, std::uint16_t value)
{
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

Device::Device(std::array<std::uint8_t, 2> serial, std::uint8_t firmware, std::uint8_t memoryType)
    : serial_(serial), firmware_(firmware), memoryType_(memoryType)
{
    writable_ = kFactorySettings;
}

// Gives 512, 2048, 4096 or 16384 pages for the known chips. The result is a 16-bit wire field, so
// a chip of 65536 pages would not fit.
std::uint16_t Device::flashPages() const
{
    switch (memoryType_) {
    case 0x08: return 128 * 1024 / kPageSize;
    case 0x1C: return 512 * 1024 / kPageSize;
    case 0x24: return 1024 * 1024 / kPageSize;
    case 0x34: return 4 * 1024 * 1024 / kPageSize;
    default: return 0;  // a memory chip the device does not know
    }
}

// Bytes 0 to 18 are the writable part; then come the flash pages, the page size and the pages in
// use, two bytes each.
std::array<std::uint8_t, Device::kSettingsSize> Device::settings() const
{
    std::array<std::uint8_t, kSettingsSize> record{};
    std::copy(writable_.begin(), writable_.end(), record.begin());
    // Rounds up, so a partly filled page counts: 480,045 bytes take 1876 pages, and an empty
    // message takes none.
    const std::size_t pages = (message_.size() + kPageSize - 1) / kPageSize;
    putU16(&record[19], flashPages());
    putU16(&record[21], kPageSize);
    // A chip of unknown size sets no limit on the message, so the count is capped; 65536 pages
    // would otherwise wrap to 0.
    putU16(&record[23], static_cast<std::uint16_t>(std::min<std::size_t>(pages, 0xFFFF)));
    return record;
}

Device::Outcome Device::handle(const Bytes& command)
{
    // Must stay ahead of the read of the first byte below; messageData() also relies on it when it
    // subtracts one from the size.
    if (command.empty())
        return failure(err::Unknown);
    const std::uint8_t code = command[0];
    // The code byte is included, so a command without arguments has size 1.
    const std::size_t size = command.size();

    switch (code) {
    case cmd::GetSerial:
        if (size != 1) return failure(err::Unknown);
        return ok(code, {serial_[0], serial_[1]});
    case cmd::GetFirmware:
        if (size != 1) return failure(err::Unknown);
        return ok(code, {firmware_});
    case cmd::GetMemoryType:
        if (size != 1) return failure(err::Unknown);
        return ok(code, {memoryType_});

    case cmd::GetChannel: {
        // Channels are numbered 0 to 3 here and in setChannel(), but 1 to 4 in ResetChannel.
        if (size != 3 || command[1] > 3 || command[2] != 0x0F)
            return failure(err::Unknown);
        const ChannelRecord& c = channels_[command[1]];
        // The data has the same layout that SetChannel takes after its code, with waitType low
        // byte first.
        return ok(code, {command[1], 0x0F, c.ring, c.autoAnswer,
                         static_cast<std::uint8_t>(c.waitType & 0xFF),
                         static_cast<std::uint8_t>(c.waitType >> 8), c.speakMsg});
    }
    case cmd::SetChannel:
        return setChannel(command);

    case cmd::ResetChannel:
        if (size != 2 || command[1] < 1 || command[1] > 4)
            return failure(err::Unknown);
        // The channel's record is left alone; the reset shows only as an entry such as "11:2" in
        // the state text.
        resets_.push_back("11:" + std::to_string(command[1]));
        return ok(code, {command[1]}, true);
    case cmd::ResetAllChannels:
        if (size != 1) return failure(err::Unknown);
        resets_.push_back("01");
        return ok(code, {}, true);
    case cmd::FactoryReset: {
        if (size != 1) return failure(err::Unknown);
        factoryReset();
        resets_.push_back("02");
        Outcome outcome = ok(code, {}, true);
        // The message is now empty, and without this flag the message file would keep the old
        // sound.
        outcome.messageStored = true;
        return outcome;
    }

    case cmd::GetAddSettings: {
        if (size != 1) return failure(err::Unknown);
        const auto record = settings();
        return ok(code, Bytes(record.begin(), record.end()));
    }
    case cmd::SetAddSettings:
        // The code and 19 bytes, 20 in all. The last six bytes of the record are derived and
        // cannot be set. The exact size also keeps the copy within writable_.
        if (size != 1 + kWritableSettings) return failure(err::Unknown);
        std::copy(command.begin() + 1, command.end(), writable_.begin());
        return ok(code, {}, true);

    case cmd::MsgBegin:
        return beginMessage(command);
    case cmd::MsgDataA:
    case cmd::MsgDataB:
        return messageData(command);
    // A stop is accepted even with no upload open. The message file is due here rather than after
    // each packet. The stored size is not compared with the declared one; the state text shows
    // both.
    case cmd::MsgStop: {
        if (size != 1) return failure(err::Unknown);
        uploading_ = false;
        Outcome outcome = ok(code, {}, true);
        outcome.messageStored = true;
        return outcome;
    }
    default:
        return failure(err::Unknown);
    }
}

Device::Outcome Device::setChannel(const Bytes& command)
{
    if (command.size() != 8 || command[1] > 3 || command[2] != 0x0F)
        return failure(err::Unknown);
    ChannelRecord& c = channels_[command[1]];
    c.ring = command[3];
    c.autoAnswer = command[4];
    // Low byte first: 34 12 on the wire is stored as 0x1234.
    c.waitType = static_cast<std::uint16_t>(command[5] | (command[6] << 8));
    c.speakMsg = command[7];
    return ok(cmd::SetChannel, {command[1]}, true);
}

Device::Outcome Device::beginMessage(const Bytes& command)
{
    // The payload is exactly 100 bytes: the code, two fixed bytes, four size bytes and 93 bytes of
    // sound.
    if (command.size() != 7 + kBeginDataBytes || command[1] != 0x01 || command[2] != 0x01)
        return failure(err::Unknown);
    // Low byte first: 00 53 07 00 is 480,000. The casts come before the shifts because a byte is
    // promoted to a signed int, where shifting a high value by 24 would reach the sign bit.
    declaredSize_ = static_cast<std::uint32_t>(command[3]) | (static_cast<std::uint32_t>(command[4]) << 8)
                    | (static_cast<std::uint32_t>(command[5]) << 16)
                    | (static_cast<std::uint32_t>(command[6]) << 24);
    // Drops any earlier message, so a begin in the middle of an upload starts over.
    message_.assign(command.begin() + 7, command.end());
    uploading_ = true;
    // The first data packet must use this code, whichever one the previous upload ended on.
    nextDataCode_ = cmd::MsgDataA;
    ++packetsAccepted_;
    return ok(cmd::MsgBegin, {}, true);
}

Device::Outcome Device::messageData(const Bytes& command)
{
    const std::uint8_t code = command[0];
    // A packet repeated after it was accepted has the wrong code and is refused, so its sound is
    // not stored twice. A refused packet leaves the expected code unchanged and can be sent again.
    if (!uploading_ || code != nextDataCode_)
        return failure(err::UnexpectedCommand);
    const std::size_t count = command.size() - 1;
    if (count < 1 || count > kMaxDataBytes)
        return failure(err::Unknown);
    // The flash cannot take more than it holds; an unknown chip reports no
    // capacity and is not limited.
    const std::size_t capacity = static_cast<std::size_t>(flashPages()) * kPageSize;
    // Refuses the whole packet rather than storing part of it. On a 131,072-byte chip, 93 bytes
    // and 1323 packets of 99 make 131,070, and a further 99 are refused.
    if (capacity > 0 && message_.size() + count > capacity)
        return failure(err::Unknown);
    message_.insert(message_.end(), command.begin() + 1, command.end());
    nextDataCode_ = code == cmd::MsgDataA ? cmd::MsgDataB : cmd::MsgDataA;
    ++packetsAccepted_;
    return ok(code, {}, true);
}

// The identity, the packet count and the list of resets survive. Data packets are refused
// afterwards until a new begin.
void Device::factoryReset()
{
    channels_.fill(ChannelRecord{});
    writable_ = kFactorySettings;
    message_.clear();
    declaredSize_ = 0;
    uploading_ = false;
    nextDataCode_ = cmd::MsgDataA;
}

// The index counts from 0, and at() throws for one above 3. No flags are returned, so the caller
// has to write the state out itself.
Bytes Device::channelBackToDefaults(std::uint8_t index)
{
    channels_.at(index) = ChannelRecord{};
    return {kStatusOk, cmd::ChannelDefaults, index};
}

// One key=value line per item, with channels counted from 1, such as "channel1=4,1,0,0". The
// upload benchmark looks up message_declared_size and message_bytes by name, so renaming them
// would break its check.
std::string Device::stateText() const
{
    std::string text;
    text += "serial=" + toHex(Bytes(serial_.begin(), serial_.end()), "") + "\n";
    text += "firmware=" + std::to_string(firmware_) + "\n";
    text += "memory=" + std::to_string(memoryType_) + "\n";
    for (std::size_t i = 0; i < channels_.size(); ++i) {
        const ChannelRecord& c = channels_[i];
        text += "channel" + std::to_string(i + 1) + "=" + std::to_string(c.ring) + ","
                + std::to_string(c.autoAnswer) + "," + std::to_string(c.waitType) + ","
                + std::to_string(c.speakMsg) + "\n";
    }
    const auto record = settings();
    text += "addsettings=" + toHex(Bytes(record.begin(), record.end()), "") + "\n";
    text += "message_declared_size=" + std::to_string(declaredSize_) + "\n";
    text += "message_bytes=" + std::to_string(message_.size()) + "\n";
    text += "packets=" + std::to_string(packetsAccepted_) + "\n";
    // Entries are joined by commas in the order they happened, as in "11:2,02". The line is
    // present even when there were none.
    text += "resets=";
    for (std::size_t i = 0; i < resets_.size(); ++i)
        text += (i > 0 ? "," : "") + resets_[i];
    text += "\n";
    return text;
}

}  // namespace kt52n
