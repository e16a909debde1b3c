#pragma once
// The KT-52N as the line sees it: its identity, four channel records, the
// 25-byte parameter record and the flash message, and how each command
// changes them. Knows nothing of pseudo-terminals or injected faults.

#include "frame.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kt52n {

namespace cmd {
constexpr std::uint8_t ResetAllChannels = 0x01;
constexpr std::uint8_t FactoryReset = 0x02;
constexpr std::uint8_t GetSerial = 0x03;
constexpr std::uint8_t GetFirmware = 0x04;
constexpr std::uint8_t GetMemoryType = 0x05;
constexpr std::uint8_t GetAddSettings = 0x0A;
constexpr std::uint8_t SetAddSettings = 0x0B;
constexpr std::uint8_t ResetChannel = 0x11;
constexpr std::uint8_t ChannelDefaults = 0x12;
constexpr std::uint8_t GetChannel = 0x13;
constexpr std::uint8_t SetChannel = 0x14;
constexpr std::uint8_t MsgDataA = 0x20;
constexpr std::uint8_t MsgBegin = 0x22;
constexpr std::uint8_t MsgDataB = 0x23;
constexpr std::uint8_t MsgStop = 0x24;
}  // namespace cmd

namespace err {
constexpr std::uint8_t Checksum = 1;
constexpr std::uint8_t Busy = 2;
constexpr std::uint8_t Unknown = 3;
constexpr std::uint8_t UnexpectedCommand = 4;
}  // namespace err

constexpr std::uint8_t kStatusOk = 0xFF;
constexpr std::uint8_t kStatusError = 0x00;

inline bool isUploadPacket(std::uint8_t code)
{
    return code == cmd::MsgBegin || code == cmd::MsgDataA || code == cmd::MsgDataB;
}

struct ChannelRecord {
    std::uint8_t ring = 4;
    std::uint8_t autoAnswer = 1;
    std::uint16_t waitType = 0;
    std::uint8_t speakMsg = 0;
};

class Device {
public:
    static constexpr std::size_t kSettingsSize = 25;
    static constexpr std::size_t kWritableSettings = 19;
    static constexpr std::size_t kMaxDataBytes = 99;
    static constexpr std::size_t kBeginDataBytes = 93;

    Device(std::array<std::uint8_t, 2> serial, std::uint8_t firmware, std::uint8_t memoryType);

    struct Outcome {
        Bytes reply;                // status, code, data
        bool stateChanged = false;
        bool messageStored = false;  // the message file is due to be rewritten
    };

    Outcome handle(const Bytes& command);

    // The device returning one channel to its defaults on its own accord;
    // gives the reply it announces that with.
    Bytes channelBackToDefaults(std::uint8_t index);

    std::array<std::uint8_t, kSettingsSize> settings() const;
    const Bytes& message() const { return message_; }
    std::string stateText() const;

private:
    Outcome setChannel(const Bytes& command);
    Outcome beginMessage(const Bytes& command);
    Outcome messageData(const Bytes& command);
    void factoryReset();
    std::uint16_t flashPages() const;

    std::array<std::uint8_t, 2> serial_;
    std::uint8_t firmware_;
    std::uint8_t memoryType_;
    std::array<ChannelRecord, 4> channels_{};
    std::array<std::uint8_t, kWritableSettings> writable_{};
    Bytes message_;
    std::uint32_t declaredSize_ = 0;
    bool uploading_ = false;
    std::uint8_t nextDataCode_ = cmd::MsgDataA;
    unsigned packetsAccepted_ = 0;
    std::vector<std::string> resets_;
};

}  // namespace kt52n
