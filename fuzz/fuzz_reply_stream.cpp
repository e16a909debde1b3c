// Whatever bytes come from the line, in whatever pieces: the receive buffer,
// the frame scan, the reply dispatcher and every reply handler of the device
// core must stay inside their buffers and never crash, with a voice message
// on its way too. The core runs alone: no application object, no window.
//
// Input: one byte of switches, then pieces, each a length byte followed by
// that many bytes. Switches:
//   bit 0  "/log" (detailed debug lines and dumps)
//   bit 1  an identification reply is expected
//   bit 2  an upload of a small WAV file is started first, so that the
//          replies of the message transfer find the file open
//   bit 3  that upload is followed by the wait and a Refresh
//   bit 4  COM1 is selected (otherwise Auto: a time-out moves the search on)
// Two lengths are special: 0xFF brings 4096 bytes of the input, 0xFE a run
// of 65,536 bytes of one value (the byte that follows) so that a single
// input can fill the receive buffer. Between pieces a length byte of 0 is
// one tick of the reply timer. With "/log" every piece, a run too, is cut to
// 64 bytes: every byte is a debug line, and long dumps would slow the search
// without reaching more.

#include "fuzz_support.h"
#include "platform/app_errors.h"

#include <algorithm>
#include <cstdint>

namespace {
constexpr size_t InputPiece = 4096;
constexpr size_t FillingRun = 65536;   // more than the buffer holds: two notifications
constexpr size_t VerbosePiece = 64;
constexpr int MessageSound = 400;      // a start packet and four data packets

// The message the uploads send, written once.
const QString& MessageFile()
{
    static const QString path = [] {
        const QString file = fuzz::ScratchDir() + QStringLiteral("/message.wav");
        fuzz::WriteFileOrDie(file, MonoWav(Sound(MessageSound)));
        return file;
    }();
    return path;
}

// A tick as the timer gives it: an error escaping the step is the core's
// report, not a fault.
void Tick(FakeTickSource& ticks)
{
    try {
        ticks.Tick();
    } catch (const EAppError&) {
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const QString& message = MessageFile();
    fuzz::Core f;
    const uint8_t switches = data[0];
    f.device.SetVerboseLog(switches & 1);
    f.device.SelectPort(switches & 16 ? 1 : 0);
    TDeviceTestAccess::OpenPort(f.device, 1);
    if (switches & 4) {
        // The flash's size as a parameter record gives it, so that the
        // upload's packets are what the line answers.
        f.port->Receive(Frame(fuzz::Reply(0xFF, 0x0A, QByteArray(19, '\0') + QByteArray::fromHex("00080001" "0000"))));
        f.port->TakeSentPayloads();
        f.device.UploadMessage(message, switches & 8);
    }
    TDeviceTestAccess::SetExpectIdentReply(f.device, switches & 2);
    size_t at = 1;
    while (at < size) {
        const uint8_t length = data[at++];
        if (length == 0) {
            Tick(*f.ticks);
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
            const size_t taken = std::min(piece, size - at);
            bytes = QByteArray(reinterpret_cast<const char*>(data + at), qsizetype(taken));
            bytes.append(QByteArray(qsizetype(piece - taken), char(0x41)));
            at += taken;
        }
        f.port->Receive(bytes);
    }
    return 0;
}
