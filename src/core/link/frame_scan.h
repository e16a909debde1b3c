#pragma once
// The frame scan over the unread bytes of the receive buffer: pure work,
// bytes and the serial-reply rule in, start, end and every marker it judged
// out. Positions are scan positions, counted from the first unread byte.

#include <QtGlobal>
#include <vector>

struct TScanMark {
    enum Kind { Start, EndRejected, EndAccepted };
    Kind kind;
    int position;
};

struct TFrameScan {
    int Start = -1;   // the first 0x7E, or -1
    int End = -1;     // the last accepted end marker, or -1
    // An end marker at position 8 was accepted while the serial-reply rule
    // held: the rule is over.
    bool IdentReplyAccepted = false;
    // Every 0x7E in the order met: the start, then each end candidate.
    std::vector<TScanMark> Marks;
};

// The scan of one data notification: the frame runs from the first start
// marker to the last accepted end marker. While expectIdentReply is set, an
// end marker is accepted only at position 8 (the serial-number reply is 9
// bytes long); candidates after it are judged without the rule.
TFrameScan ScanFrame(const quint8* bytes, int count, bool expectIdentReply);

// When the bytes from start on hold a whole frame whose length byte and
// checksum place its end marker exactly (7E 01 L, L - 1 payload bytes, their
// XOR with 01 and L, 7E), the position of that end marker; otherwise -1.
int ExactFrameEnd(const quint8* bytes, int count, int start);

// Where the scan of one notification stops: normally at the end of the
// unread bytes. When they begin with an exact frame (see ExactFrameEnd) and
// another 0x7E follows it, the scan covers that frame alone, so that two
// replies that came together are handled one after the other; the rest is
// scanned again afterwards. While the serial-reply rule holds, only an exact
// frame that ends at position 8 is cut this way.
int ScanLimit(const quint8* bytes, int count, bool expectIdentReply);
