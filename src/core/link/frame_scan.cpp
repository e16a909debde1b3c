#include "core/link/frame_scan.h"

#include "core/link/frame.h"

#include <algorithm>

namespace {
// The serial-number reply's end marker lies at this scan position.
constexpr int IdentReplyEnd = 8;
constexpr quint8 FrameConstant = 0x01;
}

TFrameScan ScanFrame(const quint8* bytes, int count, bool expectIdentReply)
{
    TFrameScan scan;
    for (int i = 0; i < count; ++i) {
        if (bytes[i] != FrameMarker)
            continue;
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
    const quint8* first = std::find(bytes, bytes + count, FrameMarker);
    const int end = ExactFrameEnd(bytes, count, int(first - bytes));
    if (end < 0 || (expectIdentReply && end != IdentReplyEnd))
        return count;
    const bool markerFollows = std::find(bytes + end + 1, bytes + count, FrameMarker) != bytes + count;
    return markerFollows ? end + 1 : count;
}
