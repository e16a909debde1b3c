// Whatever bytes come from the line, in whatever pieces: the receive buffer,
// the frame scan, the reply dispatcher and every reply handler of the device
// core must stay inside their buffers and never crash. The core runs alone:
// no application object, no window.
//
// Input: one byte of switches (bit 0 "/log", bit 1 the serial-reply rule),
// then pieces, each a length byte followed by that many bytes. Two lengths
// are special: 0xFF brings 4096 bytes of the input, 0xFE a run of 65,536
// bytes of one value (the byte that follows) so that a single input can
// fill the receive buffer. Between pieces a length byte of 0 is one tick of
// the reply timer. With "/log" every piece, a run too, is cut to 64 bytes:
// every byte is a debug line, and long dumps would slow the search without
// reaching more.

#include "device_fixture.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr size_t InputPiece = 4096;
constexpr size_t FillingRun = 65536;   // more than the buffer holds: two notifications
constexpr size_t VerbosePiece = 64;

// The core over a fake port; what it reports goes nowhere, so that the
// fuzzer's time goes into the core's own work.
struct Target {
    FakeComPort* port = new FakeComPort();
    TDevice device{std::unique_ptr<TComPort>(port)};
};

Target& Fixture()
{
    static Target* target = new Target();
    return *target;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    Target& f = Fixture();
    f.device.SetVerboseLog(data[0] & 1);
    f.device.OpenPort(1);   // a fresh, empty buffer
    TDeviceTestAccess::State(f.device).ExpectIdentReply = data[0] & 2;
    size_t at = 1;
    while (at < size) {
        const uint8_t length = data[at++];
        if (length == 0) {
            f.device.SysTimerTimer();
            continue;
        }
        QByteArray bytes;
        if (length == 0xFE) {
            const char value = char(at < size ? data[at++] : 0x41);
            bytes = QByteArray(f.device.VerboseLog() ? VerbosePiece : FillingRun, value);
        } else {
            size_t piece = length == 0xFF ? InputPiece : length;
            if (f.device.VerboseLog())
                piece = std::min(piece, VerbosePiece);
            for (size_t i = 0; i < piece; ++i)
                bytes.append(char(at < size ? data[at++] : 0x41));
        }
        f.port->Receive(bytes);
    }
    f.port->writes.clear();
    return 0;
}
