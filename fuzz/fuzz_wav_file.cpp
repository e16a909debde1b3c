// Whatever a file holds, the WAV check and the start of the upload stay
// inside their buffers, and what goes to the device is exactly the sound the
// check found: the bytes after the data chunk header, as many as it declares
// (a file that passes holds them all: one cut short is refused), in order,
// none twice.
//
// Input: the file's contents. The check runs once on them in memory (with
// the detailed lines), then the operator's upload takes the same bytes as a
// file on disk and the device answers every packet until the stop.

#include "fuzz_support.h"
#include "core/message/wav_check.h"

#include <QBuffer>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr int MaxReplies = 1000;   // far more packets than an input of max_len makes

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_wav_file: %s\n", what);
    std::abort();
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray contents(reinterpret_cast<const char*>(data), qsizetype(size));

    QBuffer memory;
    memory.setData(contents);
    memory.open(QIODevice::ReadOnly);
    const TWavCheckResult check = CheckWavFile(memory, true);
    if (check.Passed()) {
        if (check.DataPosition < 8 || check.DataPosition > contents.size())
            Fail("the sound starts outside the file");
        if (memory.pos() != check.DataPosition)
            Fail("a passed check leaves the file away from the sound");
        if (qint64(check.DataSize) > contents.size() - check.DataPosition)
            Fail("a passed check declares more sound than the file holds");
    } else if (check.DataSize != 0 || check.DataPosition != -1) {
        Fail("a failed check gives a data chunk");
    }

    static const QString path = fuzz::ScratchDir() + QStringLiteral("/upload.wav");
    fuzz::WriteFileOrDie(path, contents);
    fuzz::Core f;
    TDeviceTestAccess::OpenPort(f.device, 1);
    // The device's parameter record: a flash far larger than any input, so
    // that only the check decides.
    f.port->Receive(Frame(fuzz::Reply(0xFF, 0x0A, QByteArray(19, '\0') + QByteArray::fromHex("FFFFFFFF0000"))));
    f.port->TakeSentPayloads();
    f.device.UploadMessage(path, false);
    if (!f.device.TransferRunning()) {
        if (check.Passed())
            Fail("a file that passed the check was not sent");
        if (!f.port->writes.isEmpty())
            Fail("a file that failed the check was sent");
        return 0;
    }
    if (!check.Passed())
        Fail("a file that failed the check is being sent");

    QByteArray sent;
    QList<QByteArray> payloads = f.port->TakeSentPayloads();
    for (int replies = 0; replies < MaxReplies && !payloads.isEmpty(); ++replies) {
        if (payloads.size() != 1)
            Fail("more than one packet for one reply");
        const QByteArray packet = payloads.takeFirst();
        const quint8 code = quint8(packet.at(0));
        if (code == 0x22) {
            if (packet.size() != 100)
                Fail("a start packet not of 100 bytes");
            quint32 declared = 0;
            for (int i = 0; i < 4; ++i)
                declared |= quint32(quint8(packet.at(3 + i))) << (8 * i);
            if (declared != check.DataSize)
                Fail("the start packet declares another size");
            sent += packet.mid(7, qMin<qint64>(93, check.DataSize));
        } else if (code == 0x20 || code == 0x23) {
            sent += packet.mid(1);
        } else if (code != 0x24) {
            break;   // the reset after the stop
        }
        f.port->Receive(Frame(fuzz::Reply(0xFF, code)));
        payloads = f.port->TakeSentPayloads();
    }
    if (f.device.TransferRunning())
        Fail("the upload did not end");
    const QByteArray sound = contents.mid(check.DataPosition, check.DataSize);
    if (sent != sound)
        Fail("the sound sent is not the sound of the file");
    return 0;
}
