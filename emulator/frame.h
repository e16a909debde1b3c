#pragma once
// The emulator's own frame codec. It is deliberately separate from the
// program's: the two are written independently so that a mistake in one shows
// up as a disagreement on the line instead of being shared by both ends.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kt52n {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t kMarker = 0x7E;
constexpr std::uint8_t kAddress = 0x01;

// 7E 01 len payload checksum 7E, where len is the payload length + 1 (low 8
// bits) and the checksum XORs the 01 byte, len and every payload byte.
Bytes encodeFrame(const Bytes& payload);

enum class FrameFault {
    None,
    AddressByte,  // the byte after the start marker is not 01
    LengthByte,   // the length byte does not lead to an end marker
    Checksum,
    Truncated,    // the line went quiet in the middle of a frame
};

const char* faultName(FrameFault fault);

struct ReceivedFrame {
    Bytes raw;       // every byte judged to belong to the frame, markers included
    Bytes payload;   // empty for a faulty frame
    FrameFault fault = FrameFault::None;
};

// Cuts frames out of the incoming byte stream by their length byte. Nothing
// is escaped on this line, so a 7E inside a frame is ordinary data; only the
// length byte says where a frame ends.
class FrameReader {
public:
    void append(std::uint8_t byte) { pending_.push_back(byte); }

    // The next frame that can be decided from the bytes so far. Bytes that
    // cannot start a frame (noise before a start marker, a doubled marker)
    // are appended to `dropped`.
    std::optional<ReceivedFrame> next(Bytes& dropped);

    // Called when the line has been quiet for a while with a frame begun:
    // whatever is pending cannot become a frame any more.
    std::optional<ReceivedFrame> takeStalled(Bytes& dropped);

    bool hasPending() const { return !pending_.empty(); }

private:
    ReceivedFrame cutBadFrame(FrameFault fault);

    Bytes pending_;
};

std::string toHex(const Bytes& bytes, const char* separator = " ");

}  // namespace kt52n
