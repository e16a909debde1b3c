/*
 * Builds frames for sending and cuts received bytes back into frames. Incoming bytes collect in
 * pending_, where next() drops noise, waits while a frame is incomplete and otherwise removes one
 * frame per call, intact or faulty. takeStalled() empties what next() left behind once no more
 * bytes come, so next() has to run before it. A faulty frame keeps its raw bytes but gets no
 * payload.
 */
#include "frame.h"

#include <algorithm>

namespace kt52n {

// For payload {03} the length is 2, the checksum 01 ^ 02 ^ 03 = 00 and the frame 7E 01 02 03 00
// 7E. With 255 payload bytes the length wraps to 0, which next() rejects, so 254 is the most that
// can be read back.
Bytes encodeFrame(const Bytes& payload)
{
    Bytes frame;
    frame.reserve(payload.size() + 5);
    const auto length = static_cast<std::uint8_t>((payload.size() + 1) & 0xFF);
    std::uint8_t checksum = kAddress ^ length;
    frame.push_back(kMarker);
    frame.push_back(kAddress);
    frame.push_back(length);
    for (std::uint8_t b : payload) {
        frame.push_back(b);
        checksum ^= b;
    }
    frame.push_back(checksum);
    frame.push_back(kMarker);
    return frame;
}

const char* faultName(FrameFault fault)
{
    switch (fault) {
    case FrameFault::None: return "ok";
    case FrameFault::AddressByte: return "bad address byte";
    case FrameFault::LengthByte: return "bad length byte";
    case FrameFault::Checksum: return "bad checksum";
    case FrameFault::Truncated: return "truncated frame";
    }
    return "?";
}

std::optional<ReceivedFrame> FrameReader::next(Bytes& dropped)
{
    for (;;) {
        const auto start = std::find(pending_.begin(), pending_.end(), kMarker);
        dropped.insert(dropped.end(), pending_.begin(), start);
        pending_.erase(pending_.begin(), start);
        // A marker alone decides nothing: it may open a frame or close a bad one, and only the
        // byte after it tells which.
        if (pending_.size() < 2)
            return std::nullopt;
        // Two markers in a row: the first one closes something we already
        // gave up on (the tail of a bad frame), the second one starts anew.
        if (pending_[1] == kMarker) {
            dropped.push_back(kMarker);
            pending_.erase(pending_.begin());
            continue;
        }
        if (pending_.size() < 3)
            return std::nullopt;

        const std::size_t length = pending_[2];
        if (length == 0)
            return cutBadFrame(FrameFault::LengthByte);
        // The length byte counts payload and checksum; two markers, the address and the length
        // byte itself add 4, so length 2 means 6 bytes.
        const std::size_t total = length + 4;
        if (pending_.size() < total)
            return std::nullopt;
        if (pending_[total - 1] != kMarker)
            return cutBadFrame(FrameFault::LengthByte);

        ReceivedFrame frame;
        frame.raw.assign(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(total));
        if (frame.raw[1] != kAddress) {
            frame.fault = FrameFault::AddressByte;
            return frame;
        }
        std::uint8_t checksum = 0;
        for (std::size_t i = 1; i + 2 < total; ++i)
            checksum ^= frame.raw[i];
        if (checksum != frame.raw[total - 2]) {
            frame.fault = FrameFault::Checksum;
            return frame;
        }
        frame.payload.assign(frame.raw.begin() + 3, frame.raw.end() - 2);
        return frame;
    }
}

std::optional<ReceivedFrame> FrameReader::takeStalled(Bytes& dropped)
{
    if (pending_.empty())
        return std::nullopt;
    // A lone marker is most likely the end of a bad frame cut earlier.
    if (pending_.size() == 1 && pending_[0] == kMarker) {
        dropped.push_back(kMarker);
        pending_.clear();
        return std::nullopt;
    }
    ReceivedFrame frame;
    frame.raw = std::move(pending_);
    frame.fault = FrameFault::Truncated;
    // A moved-from vector has no guaranteed contents, so it is emptied explicitly before the next
    // append.
    pending_.clear();
    return frame;
}

// Resynchronise on the next start marker: the rest of a frame whose length
// cannot be trusted is dropped.
ReceivedFrame FrameReader::cutBadFrame(FrameFault fault)
{
    // The search skips the frame's own start marker: finding that one would cut nothing, and
    // next() would meet the same bytes on every call. The marker found stays in pending_ as a
    // possible new start.
    const auto nextMarker = std::find(pending_.begin() + 1, pending_.end(), kMarker);
    ReceivedFrame frame;
    frame.raw.assign(pending_.begin(), nextMarker);
    frame.fault = fault;
    pending_.erase(pending_.begin(), nextMarker);
    return frame;
}

std::string toHex(const Bytes& bytes, const char* separator)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text += separator;
        text += digits[bytes[i] >> 4];
        text += digits[bytes[i] & 0x0F];
    }
    return text;
}

}  // namespace kt52n
