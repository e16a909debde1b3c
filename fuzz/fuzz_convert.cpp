// Whatever bytes a file holds, the conversion stays inside its buffers and
// within the limit, and says what it did: a message in the device's format
// (its 44-byte header and exactly the sound it declares, or the input
// itself, byte for byte, when that was already the device's), or an error
// naming the file and nothing written.
//
// Input: the file's contents, converted in memory with a small limit (eight
// seconds of message), so that no input costs more than a moment.

#include "core/conversion/message_conversion.h"

#include <QBuffer>
#include <QtGlobal>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {
constexpr qint64 LimitBytes = 8 * DeviceSound::SampleRate;

[[noreturn]] void Fail(const char* what)
{
    std::fprintf(stderr, "fuzz_convert: %s\n", what);
    std::abort();
}
}

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray contents(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString name = QStringLiteral("fuzz.wav");

    QBuffer input;
    input.setData(contents);
    input.open(QIODevice::ReadOnly);
    QByteArray wav;
    QBuffer output(&wav);
    output.open(QIODevice::WriteOnly);
    TConversionOptions options;
    options.LimitBytes = LimitBytes;
    // Odd lengths keep the whole of the limit or cut it: both ways count.
    options.TakeFirstPart = size % 2 != 0;
    // A damaged recording's readable sound, for a third of the inputs.
    options.AcceptDamaged = size % 3 == 0;
    const TConversionResult result = ConvertMessage(input, name, output, options);

    if (!result.Succeeded()) {
        if (!wav.isEmpty())
            Fail("a failed conversion wrote something");
        if (!result.Error.contains(name))
            Fail("an error that does not name the file");
        if (result.Outcome == TConversionOutcome::TooLong && options.TakeFirstPart)
            Fail("too long although the first part was asked for");
        if (result.Outcome == TConversionOutcome::Damaged && (options.AcceptDamaged || !result.Damage))
            Fail("refused as damaged although accepted, or without saying how");
    } else if (result.Outcome == TConversionOutcome::PassedThrough) {
        if (wav != contents)
            Fail("the device's own file was changed");
        if (result.SoundBytes > LimitBytes)
            Fail("a message longer than the limit passed");
    } else {
        if (result.Damage && !options.AcceptDamaged)
            Fail("a damaged recording converted without being accepted");
        if (result.SoundBytes < 1 || result.SoundBytes > LimitBytes)
            Fail("a message outside the limit");
        if (wav.size() != DeviceSound::HeaderBytes + result.SoundBytes + result.SoundBytes % 2)
            Fail("a message of another length than it declares");
        if (wav.left(DeviceSound::HeaderBytes) != DeviceWavHeader(quint32(result.SoundBytes)))
            Fail("a message without the device's header");
    }

    input.seek(0);
    const TSoundInfo info = ProbeSound(input, name);
    if (info.Readable == !info.Error.isEmpty())
        Fail("a probe that reads the file and gives an error, or neither");
    if (result.Outcome == TConversionOutcome::PassedThrough && !info.DeviceFormat)
        Fail("a file passed through that the probe does not see as the device's");
    return 0;
}
