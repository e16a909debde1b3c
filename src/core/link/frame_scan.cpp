#include "core/link/frame_scan.h"

#include "core/link/frame.h"

#include <cstring>

namespace {
// The serial-number reply's end marker lies at this scan position.
constexpr int IdentReplyEnd = 8;
constexpr quint8 FrameConstant = 0x01;

// The place of the next frame marker at or after from, count when there is
// none. A noisy line fills the buffer with bytes that are not markers, and
// every notification scans all unread bytes again: memchr walks them at the
// speed of memory.
int NextMarker(const quint8* bytes, int from, int count)
{
    if (from >= count)
        return count;
    const void* found = std::memchr(bytes + from, FrameMarker, size_t(count - from));
    return found ? int(static_cast<const quint8*>(found) - bytes) : count;
}
}

TFrameScan ScanFrame(const quint8* bytes, int count, bool expectIdentReply)
{
    TFrameScan scan;
    for (int i = NextMarker(bytes, 0, count); i < count; i = NextMarker(bytes, i + 1, count)) {
        if (scan.Start < 0) {
            scan.Start = i;
            scan.Marks.push_back({TScanMark::Start, i});
            continue;
        }
        if (expectIdentReply) {
            if (i != IdentReplyEnd) {
                scan.Marks.push_back({TScanMark::EndRejected, i});
                continue;
            }
            expectIdentReply = false;
            scan.IdentReplyAccepted = true;
        }
        scan.End = i;
        scan.Marks.push_back({TScanMark::EndAccepted, i});
    }
    return scan;
}

int ExactFrameEnd(const quint8* bytes, int count, int start)
{
    if (start < 0 || start + 2 >= count || bytes[start] != FrameMarker || bytes[start + 1] != FrameConstant)
        return -1;
    const int lengthByte = bytes[start + 2];
    if (lengthByte == 0)
        return -1;
    // 7E 01 L, L - 1 payload bytes, the checksum, 7E.
    const int end = start + 3 + lengthByte;
    if (end >= count || bytes[end] != FrameMarker)
        return -1;
    quint8 checksum = FrameConstant ^ quint8(lengthByte);
    for (int i = start + 3; i < end - 1; ++i)
        checksum ^= bytes[i];
    return checksum == bytes[end - 1] ? end : -1;
}

int ScanLimit(const quint8* bytes, int count, bool expectIdentReply)
{
    const int end = ExactFrameEnd(bytes, count, NextMarker(bytes, 0, count));
    if (end < 0 || (expectIdentReply && end != IdentReplyEnd))
        return count;
    const bool markerFollows = NextMarker(bytes, end + 1, count) < count;
    return markerFollows ? end + 1 : count;
}
