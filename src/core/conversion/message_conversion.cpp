#include "core/conversion/message_conversion.h"

#include "core/message/wav_check.h"
#include "platform/message_file.h"
#include "platform/safe_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIODevice>

#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

namespace {
// Input frames per block: a block of all channels stays at 64 K samples
// however many channels the file has.
constexpr int BlockSamples = 65536;
// Output samples per call of the resampler: an input rate far below 8000
// makes many output samples of few input ones, and this bounds them.
constexpr size_t ResampledBlock = 65536;
// Rates outside this range are not recordings but damaged headers; the
// resampler's filters are not made for ratios beyond them.
constexpr int LowestRate = 1000;
constexpr int HighestRate = 768000;
// -1 dBFS.
const double TargetPeak = std::pow(10.0, -1.0 / 20.0);
// A peak below about -96 dBFS is silence, not a quiet recording: it is left
// as it is rather than lifted into audible noise.
constexpr double SilencePeak = 1.0 / 65536.0;
// The largest data chunk a RIFF file can declare, with its header and pad.
constexpr qint64 LargestWavSound = 0xFFFFFFFFLL - DeviceSound::HeaderBytes;
// Float recordings may hold any value, NaN and infinities among them. Far
// beyond full scale is damage, not sound: bounded here, the filter's sums
// stay finite.
constexpr float LargestSample = 1.0e6f;

QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

// libsndfile reads through these from any QIODevice (a file, a buffer).
sf_count_t DeviceLength(void* device)
{
    return static_cast<QIODevice*>(device)->size();
}

sf_count_t DeviceSeek(sf_count_t offset, int whence, void* user)
{
    auto* device = static_cast<QIODevice*>(user);
    qint64 position = offset;
    if (whence == SEEK_CUR)
        position += device->pos();
    else if (whence == SEEK_END)
        position += device->size();
    if (position < 0 || !device->seek(position))
        return -1;
    return device->pos();
}

sf_count_t DeviceRead(void* buffer, sf_count_t count, void* user)
{
    const qint64 got = static_cast<QIODevice*>(user)->read(static_cast<char*>(buffer), count);
    return got < 0 ? 0 : got;
}

sf_count_t DeviceWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t DeviceTell(void* device)
{
    return static_cast<QIODevice*>(device)->pos();
}

struct TSndFileCloser {
    void operator()(SNDFILE* file) const { sf_close(file); }
};
using TSndFile = std::unique_ptr<SNDFILE, TSndFileCloser>;

struct TSoxrDeleter {
    void operator()(soxr_t resampler) const { soxr_delete(resampler); }
};
using TResampler = std::unique_ptr<std::remove_pointer_t<soxr_t>, TSoxrDeleter>;

QString FormatName(int format)
{
    SF_FORMAT_INFO info{};
    info.format = format;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &info, sizeof info) != 0 || !info.name)
        return QStringLiteral("format 0x%1").arg(format, 0, 16);
    return QString::fromUtf8(info.name);
}

QString Describe(const SF_INFO& info)
{
    const QString channels = info.channels == 1   ? QStringLiteral("mono")
                             : info.channels == 2 ? QStringLiteral("stereo")
                                                  : QStringLiteral("%1 channels").arg(info.channels);
    return QStringLiteral("%1, %2, %3 Hz, %4")
        .arg(FormatName(info.format & SF_FORMAT_TYPEMASK), FormatName(info.format & SF_FORMAT_SUBMASK))
        .arg(info.samplerate)
        .arg(channels);
}

const QString DeviceFormatName = QStringLiteral("WAV, Unsigned 8 bit PCM, 8000 Hz, mono (the device's format)");

// The operator's texts that more than one failure shows, the file's name in
// place of %1.
constexpr const char* kFileNotFound = QT_TRANSLATE_NOOP("MessageConversion", "Файл «%1» не найден!");
constexpr const char* kFileHeldElsewhere = QT_TRANSLATE_NOOP("MessageConversion", "Файл «%1» занят другим приложением!");
constexpr const char* kFileNotOpened = QT_TRANSLATE_NOOP("MessageConversion", "Файл «%1» не удалось открыть!");

QString FileText(const char* text, const QString& name)
{
    return QCoreApplication::translate("MessageConversion", text).arg(name);
}

// The length in frames when the header tells it.
std::optional<sf_count_t> KnownFrames(const SF_INFO& info)
{
    if (info.frames <= 0 || info.frames >= SF_COUNT_MAX)
        return std::nullopt;
    return info.frames;
}

// An input open in libsndfile, or why it is not.
struct TOpenedSound {
    TSndFile file;
    SF_INFO info{};
    TConversionOutcome failure = TConversionOutcome::NotAudio;
    QString reason;
};

TOpenedSound OpenSound(QIODevice& input)
{
    static SF_VIRTUAL_IO io{DeviceLength, DeviceSeek, DeviceRead, DeviceWrite, DeviceTell};
    TOpenedSound sound;
    if (!input.seek(0)) {
        sound.failure = TConversionOutcome::ReadFailed;
        sound.reason = input.errorString();
        return sound;
    }
    sound.file.reset(sf_open_virtual(&io, SFM_READ, &sound.info, &input));
    if (!sound.file) {
        sound.reason = QString::fromUtf8(sf_strerror(nullptr));
        return sound;
    }
    if (sound.info.channels < 1 || sound.info.samplerate < LowestRate || sound.info.samplerate > HighestRate) {
        sound.reason = QStringLiteral("%1 Hz, %2 channels: not a recording's values")
                           .arg(sound.info.samplerate)
                           .arg(sound.info.channels);
        sound.file.reset();
        return sound;
    }
    if (sound.info.frames == 0) {
        sound.failure = TConversionOutcome::NoSound;
        sound.reason = QStringLiteral("no samples");
        sound.file.reset();
    }
    return sound;
}

qint64 ResampledLength(sf_count_t frames, int rate)
{
    return qint64(std::llround(double(frames) * DeviceSound::SampleRate / rate));
}

QString ErrorText(TConversionOutcome outcome, const QString& name, const TConversionResult* result)
{
    switch (outcome) {
    case TConversionOutcome::Converted:
    case TConversionOutcome::PassedThrough:
        return {};
    case TConversionOutcome::TooLong:
        if (result->InputSeconds)
            return QCoreApplication::translate("MessageConversion",
                                               "Сообщение из файла «%1» длится %2 с, а на FLASH помещается %3 с!")
                .arg(name, Seconds(*result->InputSeconds), Seconds(result->LimitSeconds()));
        return QCoreApplication::translate("MessageConversion", "Сообщение из файла «%1» длиннее %2 с, помещающихся на FLASH!")
            .arg(name, Seconds(result->LimitSeconds()));
    case TConversionOutcome::NotReadable:
        return FileText(kFileNotOpened, name);
    case TConversionOutcome::NotAudio:
        return QCoreApplication::translate("MessageConversion", "Файл «%1» поврежден или не является звукозаписью!")
            .arg(name);
    case TConversionOutcome::NoSound:
        return QCoreApplication::translate("MessageConversion", "В файле «%1» нет звука!").arg(name);
    case TConversionOutcome::ReadFailed:
        return QCoreApplication::translate("MessageConversion",
                                           "Ошибка чтения файла «%1»: файл поврежден или изменился во время чтения!")
            .arg(name);
    case TConversionOutcome::WriteFailed:
        return QCoreApplication::translate("MessageConversion", "Не удалось записать файл «%1»!").arg(name);
    }
    return {};
}

TConversionResult Failed(TConversionResult result, TConversionOutcome outcome, const QString& name,
                         const QString& reason)
{
    result.Outcome = outcome;
    result.Reason = reason;
    result.SoundBytes = 0;
    result.Error = ErrorText(outcome, name, &result);
    return result;
}

bool WriteAll(QIODevice& output, const char* data, qint64 size)
{
    return output.write(data, size) == size;
}

// Triangular dither of one step's width either way: the sum of two uniform
// values. xorshift32: fast, and the same sequence from the same seed.
class TDither {
public:
    explicit TDither(quint32 seed) : state_(seed ? seed : 1u) {}
    float Next() { return Uniform() + Uniform() - 1.0f; }

private:
    float Uniform()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 17;
        state_ ^= state_ << 5;
        return float(state_ >> 8) * (1.0f / 16777216.0f);
    }
    quint32 state_;
};

// The device's format as it is, or its first limit bytes of sound under a
// new header.
TConversionResult PassThrough(QIODevice& input, const TWavCheckResult& check, const QString& name,
                              QIODevice& output, const TConversionOptions& options, qint64 limit)
{
    TConversionResult result;
    result.InputFormat = DeviceFormatName;
    result.InputSeconds = double(check.DataSize) / DeviceSound::SampleRate;
    result.LimitBytes = limit;
    const qint64 sound = check.DataSize;
    qint64 from = 0;
    qint64 count = input.size();
    if (sound > limit) {
        if (!options.TakeFirstPart)
            return Failed(result, TConversionOutcome::TooLong, name, {});
        const QByteArray header = DeviceWavHeader(quint32(limit));
        if (!WriteAll(output, header.constData(), header.size()))
            return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());
        from = check.DataPosition;
        count = limit;
        result.Cut = true;
    }
    if (!input.seek(from))
        return Failed(result, TConversionOutcome::ReadFailed, name, input.errorString());
    QByteArray block(BlockSamples, Qt::Uninitialized);
    for (qint64 left = count; left > 0;) {
        const qint64 got = input.read(block.data(), std::min<qint64>(left, block.size()));
        if (got <= 0)
            return Failed(result, TConversionOutcome::ReadFailed, name, input.errorString());
        if (!WriteAll(output, block.constData(), got))
            return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());
        left -= got;
    }
    if (result.Cut && count % 2 != 0 && !WriteAll(output, "\0", 1))
        return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());
    result.Outcome = result.Cut ? TConversionOutcome::Converted : TConversionOutcome::PassedThrough;
    result.SoundBytes = result.Cut ? limit : sound;
    return result;
}
}  // namespace

QByteArray DeviceWavHeader(quint32 soundBytes)
{
    QByteArray header;
    header.reserve(DeviceSound::HeaderBytes);
    auto le16 = [&](quint16 v) {
        header.append(char(v & 0xFF));
        header.append(char(v >> 8));
    };
    auto le32 = [&](quint32 v) {
        le16(quint16(v & 0xFFFF));
        le16(quint16(v >> 16));
    };
    // An odd data chunk is followed by a pad byte, which the RIFF size counts.
    const quint32 pad = soundBytes % 2;
    header.append("RIFF");
    le32(36 + soundBytes + pad);
    header.append("WAVEfmt ");
    le32(16);
    le16(1);   // PCM
    le16(1);   // mono
    le32(DeviceSound::SampleRate);
    le32(DeviceSound::SampleRate);   // bytes per second: one byte a sample
    le16(1);                         // block alignment
    le16(8);                         // bits per sample
    header.append("data");
    le32(soundBytes);
    return header;
}

TConversionResult ConvertMessage(QIODevice& input, const QString& name, QIODevice& output,
                                 const TConversionOptions& options)
{
    const qint64 limit = std::clamp<qint64>(options.LimitBytes, 0, LargestWavSound);
    const qint64 sizeAtStart = input.size();

    const TWavCheckResult check = CheckWavFile(input, false);
    if (check.Passed())
        return PassThrough(input, check, name, output, options, limit);

    TConversionResult result;
    result.LimitBytes = limit;
    TOpenedSound sound = OpenSound(input);
    if (!sound.file)
        return Failed(result, sound.failure, name, sound.reason);
    const SF_INFO& info = sound.info;
    result.InputFormat = Describe(info);
    if (const std::optional<sf_count_t> frames = KnownFrames(info))
        result.InputSeconds = double(*frames) / info.samplerate;

    TResampler resampler;
    if (info.samplerate != DeviceSound::SampleRate) {
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler.reset(soxr_create(info.samplerate, DeviceSound::SampleRate, 1, &error, &io, &quality, nullptr));
        if (error || !resampler)
            return Failed(result, TConversionOutcome::NotAudio, name, QString::fromUtf8(error ? error : "soxr"));
    }

    // The converted sound, at most one block past the limit.
    std::vector<float> message;
    const qint64 expected = result.InputSeconds ? ResampledLength(info.frames, info.samplerate) : 0;
    message.reserve(size_t(std::min(expected, limit) + 1));
    bool full = false;   // the limit is reached: nothing more is read
    auto keep = [&](const float* samples, size_t count) {
        const size_t room = size_t(limit + 1) - message.size();
        message.insert(message.end(), samples, samples + std::min(count, room));
        full = qint64(message.size()) > limit;
    };

    const int channels = info.channels;
    const sf_count_t blockFrames = std::max(1, BlockSamples / channels);
    std::vector<float> block(size_t(blockFrames * channels));
    std::vector<float> mono(static_cast<size_t>(blockFrames));
    std::vector<float> resampled(ResampledBlock);
    auto resample = [&](const float* in, size_t count) -> bool {
        if (!resampler) {
            keep(in, count);
            return true;
        }
        // in == nullptr: the end of the input, the filter's tail comes out.
        do {
            size_t used = 0;
            size_t made = 0;
            if (soxr_process(resampler.get(), in, count, &used, resampled.data(), resampled.size(), &made))
                return false;
            if (in && used == 0 && made == 0)
                return false;   // the resampler takes nothing more: never wait on it
            keep(resampled.data(), made);
            if (in) {
                in += used;
                count -= used;
            }
            if (!in && made == 0)
                break;
        } while (!full && (in ? count > 0 : true));
        return true;
    };

    sf_count_t framesRead = 0;
    while (!full) {
        const sf_count_t got = sf_readf_float(sound.file.get(), block.data(), blockFrames);
        if (got <= 0)
            break;
        framesRead += got;
        const float* frame = block.data();
        for (sf_count_t i = 0; i < got; ++i, frame += channels) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            const float mixed = sum / float(channels);
            mono[size_t(i)] = std::isfinite(mixed) ? std::clamp(mixed, -LargestSample, LargestSample) : 0.0f;
        }
        if (!resample(mono.data(), size_t(got)))
            return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("resampler failed"));
    }
    if (!full && !resample(nullptr, 0))
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("resampler failed"));

    // A file cut, grown or replaced while it was read gives no message.
    if (sf_error(sound.file.get()) != SF_ERR_NO_ERROR)
        return Failed(result, TConversionOutcome::ReadFailed, name, QString::fromUtf8(sf_strerror(sound.file.get())));
    if (input.size() != sizeAtStart)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));
    if (framesRead == 0)
        return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("no samples could be read"));

    if (full) {
        if (!options.TakeFirstPart)
            return Failed(result, TConversionOutcome::TooLong, name, {});
        message.resize(size_t(limit));
        result.Cut = true;
    }
    if (message.empty())
        return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("shorter than one sample at 8000 Hz"));

    float peak = 0.0f;
    for (const float sample : message)
        peak = std::max(peak, std::fabs(sample));
    const double gain = options.KeepLevel || peak < SilencePeak ? 1.0 : TargetPeak / peak;
    const float scale = float(gain * 128.0);

    const qint64 soundBytes = qint64(message.size());
    const QByteArray header = DeviceWavHeader(quint32(soundBytes));
    if (!WriteAll(output, header.constData(), header.size()))
        return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());
    TDither dither(options.DitherSeed);
    QByteArray bytes(BlockSamples, Qt::Uninitialized);
    for (size_t start = 0; start < message.size(); start += size_t(bytes.size())) {
        const size_t count = std::min(message.size() - start, size_t(bytes.size()));
        for (size_t i = 0; i < count; ++i) {
            const float value = std::floor(message[start + i] * scale + 128.0f + dither.Next() + 0.5f);
            bytes[qsizetype(i)] = char(quint8(std::clamp(value, 0.0f, 255.0f)));
        }
        if (!WriteAll(output, bytes.constData(), qint64(count)))
            return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());
    }
    if (soundBytes % 2 != 0 && !WriteAll(output, "\0", 1))
        return Failed(result, TConversionOutcome::WriteFailed, name, output.errorString());

    result.Outcome = TConversionOutcome::Converted;
    result.SoundBytes = soundBytes;
    return result;
}

TConversionResult ConvertMessageFile(const QString& inputPath, const QString& outputPath,
                                     const TConversionOptions& options)
{
    TConversionResult result;
    result.LimitBytes = options.LimitBytes;
    TMessageFileOpen opened = OpenMessageFile(inputPath);
    if (!opened.file) {
        TConversionResult failed = Failed(result, TConversionOutcome::NotReadable, inputPath, opened.reason);
        if (!QFileInfo::exists(inputPath))
            failed.Error = FileText(kFileNotFound, inputPath);
        else if (opened.status == TMessageFileOpen::HeldElsewhere)
            failed.Error = FileText(kFileHeldElsewhere, inputPath);
        return failed;
    }
    // Never into a device node, a FIFO or through a link at the output's
    // name: those are refused before anything is converted.
    TSafeFileWriter output(outputPath);
    if (!output.Open())
        return Failed(result, TConversionOutcome::WriteFailed, outputPath, output.ErrorString());
    result = ConvertMessage(*opened.file, inputPath, output.Device(), options);
    if (!result.Succeeded()) {
        output.Cancel();
        if (result.Outcome == TConversionOutcome::WriteFailed)
            result.Error = ErrorText(TConversionOutcome::WriteFailed, outputPath, &result);
        return result;
    }
    if (!output.Commit())
        return Failed(result, TConversionOutcome::WriteFailed, outputPath, output.ErrorString());
    return result;
}

TSoundInfo ProbeSound(QIODevice& input, const QString& name)
{
    TSoundInfo info;
    const TWavCheckResult check = CheckWavFile(input, false);
    if (check.Passed()) {
        info.Readable = true;
        info.DeviceFormat = true;
        info.Format = DeviceFormatName;
        info.SampleRate = DeviceSound::SampleRate;
        info.Channels = 1;
        info.Seconds = double(check.DataSize) / DeviceSound::SampleRate;
        info.MessageBytes = check.DataSize;
        return info;
    }
    const TOpenedSound sound = OpenSound(input);
    if (!sound.file) {
        TConversionResult failed;
        info.Outcome = sound.failure;
        info.Error = ErrorText(sound.failure, name, &failed);
        info.Reason = sound.reason;
        return info;
    }
    info.Readable = true;
    info.Format = Describe(sound.info);
    info.SampleRate = sound.info.samplerate;
    info.Channels = sound.info.channels;
    if (const std::optional<sf_count_t> frames = KnownFrames(sound.info)) {
        info.Seconds = double(*frames) / sound.info.samplerate;
        info.MessageBytes = ResampledLength(*frames, sound.info.samplerate);
    }
    return info;
}

TSoundInfo ProbeSoundFile(const QString& path)
{
    TMessageFileOpen opened = OpenMessageFile(path);
    if (!opened.file) {
        TSoundInfo info;
        info.Reason = opened.reason;
        info.Error = FileText(!QFileInfo::exists(path)                           ? kFileNotFound
                              : opened.status == TMessageFileOpen::HeldElsewhere ? kFileHeldElsewhere
                                                                                 : kFileNotOpened,
                              path);
        return info;
    }
    return ProbeSound(*opened.file, path);
}
