#include "core/conversion/message_conversion.h"

#include "core/message/wav_check.h"
#include "platform/message_file.h"
#include "platform/number_text.h"
#include "platform/safe_file.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QIODevice>

#include <ebur128.h>
#include <mpg123.h>
#include <sndfile.h>
#include <soxr.h>

#include <dlfcn.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <numbers>
#include <optional>
#include <vector>

// libsndfile decodes MP3 through libmpg123, whose handles print their
// warnings and errors on stderr ("Giving up resync after 1024 bytes") unless
// they are told to be quiet, and libsndfile offers no way to tell them. So
// every handle is made quiet as it is made: this definition stands in front
// of the library's own, which it calls. What a damaged MP3 holds is told in
// this program's words from what the decoding gives.
extern "C" mpg123_handle* mpg123_new(const char* decoder, int* error)
{
    using TNew = mpg123_handle* (*)(const char*, int*);
    static const TNew libraryNew = reinterpret_cast<TNew>(dlsym(RTLD_NEXT, "mpg123_new"));
    if (!libraryNew) {
        if (error)
            *error = MPG123_ERR;
        return nullptr;
    }
    mpg123_handle* handle = libraryNew(decoder, error);
    if (handle)
        mpg123_param(handle, MPG123_ADD_FLAGS, MPG123_QUIET, 0.0);
    return handle;
}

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
// The level's block for trimming silences: 10 ms at 8000 Hz.
constexpr int LevelBlock = DeviceSound::SampleRate / 100;
// Averaged, the channels are this far (dB) below each channel's own level:
// they cancel (one is inverted), and one channel is used instead.
constexpr double CancellingDb = 20.0;
// Peaks this far (dB) above the ceiling after the gain: the limiter's work
// would hold the loudness down (speech synthesisers' peaks stand 20 dB above
// their loudness, and a click before quiet speech counts in the loudness
// measure far more than it is heard once limited), so the loudness is
// measured again as the limiter leaves it.
constexpr double HeavyLimitingDb = 2.0;
// Measured again at most this many times; closer than this (LU), it is there.
constexpr int LoudnessRounds = 3;
constexpr double LoudnessCloseEnough = 0.1;
// The largest data chunk a RIFF file can declare, with its header and pad.
constexpr qint64 LargestWavSound = 0xFFFFFFFFLL - DeviceSound::HeaderBytes;
// Float recordings may hold any value, NaN and infinities among them. Far
// beyond full scale is damage, not sound: bounded here, the filter's sums
// stay finite.
constexpr float LargestSample = 1.0e6f;

// Seconds for the operator's texts, as the language in force writes numbers.
QString Seconds(double seconds, const QLocale& locale = NumberLocale())
{
    return FixedNumberText(seconds, 1, locale);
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

// The names of containers and encodings are their own, the same in every
// language; what is said about them is translated.
QString ContainerName(int container)
{
    switch (container) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX: return QStringLiteral("WAV");
    case SF_FORMAT_W64: return QStringLiteral("Wave64");
    case SF_FORMAT_RF64: return QStringLiteral("RF64");
    case SF_FORMAT_AIFF: return QStringLiteral("AIFF");
    case SF_FORMAT_AU: return QStringLiteral("AU");
    case SF_FORMAT_CAF: return QStringLiteral("CAF");
    case SF_FORMAT_FLAC: return QStringLiteral("FLAC");
    case SF_FORMAT_OGG: return QStringLiteral("Ogg");
    case SF_FORMAT_MPEG: return QStringLiteral("MPEG");
    case SF_FORMAT_VOC: return QStringLiteral("VOC");
    case SF_FORMAT_IRCAM: return QStringLiteral("IRCAM");
    case SF_FORMAT_NIST: return QStringLiteral("NIST");
    case SF_FORMAT_PAF: return QStringLiteral("PAF");
    case SF_FORMAT_SVX: return QStringLiteral("8SVX");
    case SF_FORMAT_MAT4:
    case SF_FORMAT_MAT5: return QStringLiteral("MATLAB");
    default: break;
    }
    return {};
}

QString EncodingName(int encoding)
{
    switch (encoding) {
    case SF_FORMAT_ULAW: return QStringLiteral("μ-law");
    case SF_FORMAT_ALAW: return QStringLiteral("A-law");
    case SF_FORMAT_IMA_ADPCM: return QStringLiteral("IMA ADPCM");
    case SF_FORMAT_MS_ADPCM: return QStringLiteral("MS ADPCM");
    case SF_FORMAT_GSM610: return QStringLiteral("GSM 6.10");
    case SF_FORMAT_G721_32: return QStringLiteral("G.721");
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40: return QStringLiteral("G.723");
    case SF_FORMAT_VORBIS: return QStringLiteral("Vorbis");
    case SF_FORMAT_OPUS: return QStringLiteral("Opus");
    case SF_FORMAT_MPEG_LAYER_I: return QStringLiteral("MPEG Layer I");
    case SF_FORMAT_MPEG_LAYER_II: return QStringLiteral("MPEG Layer II");
    case SF_FORMAT_MPEG_LAYER_III: return QStringLiteral("MPEG Layer III");
    case SF_FORMAT_ALAC_16:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32: return QStringLiteral("ALAC");
    default: break;
    }
    return {};
}

// The bits of a sample for the integer and float encodings; 0 for others.
int SampleBits(int encoding)
{
    switch (encoding) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8: return 8;
    case SF_FORMAT_PCM_16: return 16;
    case SF_FORMAT_PCM_24: return 24;
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_FLOAT: return 32;
    case SF_FORMAT_DOUBLE: return 64;
    default: return 0;
    }
}

// One text of a format description: its Russian source (translated) and
// its fixed English (quillon-cli's words).
struct TFormatWords {
    const char* russian;
    const char* english;
};

constexpr TFormatWords kSignedPcm{QT_TRANSLATE_NOOP("MessageConversion", "PCM %1 бит со знаком"), "signed %1-bit PCM"};
constexpr TFormatWords kUnsignedPcm{QT_TRANSLATE_NOOP("MessageConversion", "PCM %1 бит без знака"), "unsigned %1-bit PCM"};
constexpr TFormatWords kFloat{QT_TRANSLATE_NOOP("MessageConversion", "%1 бит с плавающей точкой"), "%1-bit float"};
constexpr TFormatWords kLosslessBits{QT_TRANSLATE_NOOP("MessageConversion", "%1 бит"), "%1-bit"};
constexpr TFormatWords kOtherContainer{QT_TRANSLATE_NOOP("MessageConversion", "контейнер 0x%1"), "container 0x%1"};
constexpr TFormatWords kOtherEncoding{QT_TRANSLATE_NOOP("MessageConversion", "кодировка 0x%1"), "encoding 0x%1"};
constexpr TFormatWords kHertz{QT_TRANSLATE_NOOP("MessageConversion", "%1 Гц"), "%1 Hz"};
constexpr TFormatWords kMono{QT_TRANSLATE_NOOP("MessageConversion", "моно"), "mono"};
constexpr TFormatWords kStereo{QT_TRANSLATE_NOOP("MessageConversion", "стерео"), "stereo"};
constexpr TFormatWords kChannels{QT_TRANSLATE_NOOP("MessageConversion", "каналов: %1"), "%1 channels"};
constexpr TFormatWords kDeviceOwn{QT_TRANSLATE_NOOP("MessageConversion", "%1 (формат устройства)"),
                                  "%1 (the device's format)"};

QString Words(const TFormatWords& words, bool english)
{
    return english ? QString::fromUtf8(words.english)
                   : QCoreApplication::translate("MessageConversion", words.russian);
}

QString DescribeFormat(const TSoundFormat& format, bool english)
{
    QString container = ContainerName(format.Container);
    if (container.isEmpty())
        container = Words(kOtherContainer, english).arg(format.Container >> 16, 0, 16);
    QString encoding = EncodingName(format.Encoding);
    if (encoding.isEmpty()) {
        const int bits = SampleBits(format.Encoding);
        const bool lossless = format.Container == SF_FORMAT_FLAC;
        const TFormatWords& words = bits == 0                                                 ? kOtherEncoding
                                    : lossless                                                 ? kLosslessBits
                                    : format.Encoding == SF_FORMAT_PCM_U8                      ? kUnsignedPcm
                                    : format.Encoding == SF_FORMAT_FLOAT || format.Encoding == SF_FORMAT_DOUBLE ? kFloat
                                                                                               : kSignedPcm;
        encoding = bits == 0 ? Words(words, english).arg(format.Encoding, 0, 16) : Words(words, english).arg(bits);
    }
    // MPEG audio goes by its layer's name: "MP3".
    if (format.Container == SF_FORMAT_MPEG && format.Encoding >= SF_FORMAT_MPEG_LAYER_I &&
        format.Encoding <= SF_FORMAT_MPEG_LAYER_III) {
        container = QStringLiteral("MP%1").arg(format.Encoding - SF_FORMAT_MPEG_LAYER_I + 1);
        encoding.clear();
    }
    const QString channels = format.Channels == 1   ? Words(kMono, english)
                             : format.Channels == 2 ? Words(kStereo, english)
                                                    : Words(kChannels, english).arg(format.Channels);
    QStringList parts{container, encoding, Words(kHertz, english).arg(format.SampleRate), channels};
    parts.removeAll(QString());
    const QString text = parts.join(QStringLiteral(", "));
    return format.DeviceFormat ? Words(kDeviceOwn, english).arg(text) : text;
}

TSoundFormat FormatOf(const SF_INFO& info)
{
    return {info.format & SF_FORMAT_TYPEMASK, info.format & SF_FORMAT_SUBMASK, info.samplerate, info.channels, false};
}

const TSoundFormat DeviceFormat{SF_FORMAT_WAV, SF_FORMAT_PCM_U8, DeviceSound::SampleRate, 1, true};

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

// The most frames one byte of a recording can carry: FLAC's largest blocks of
// constant sound (65535 frames in about a dozen bytes, some 5500 a byte) come
// nearest; no container or codec libsndfile reads packs more. A header that
// claims more than its file's bytes could carry at this rate is damaged.
constexpr qint64 MostFramesPerByte = 8192;

// A healthy recording whose header only estimates its length (an MP3 without
// a length header) may end a little before the estimate; a recording that
// ends earlier than this short of its header's length is cut short.
sf_count_t LengthTolerance(sf_count_t headerFrames, int rate)
{
    return std::max<sf_count_t>(headerFrames / 100, rate / 10);
}

quint32 LittleEndian32(const char* bytes)
{
    return quint32(quint8(bytes[0])) | quint32(quint8(bytes[1])) << 8 | quint32(quint8(bytes[2])) << 16 |
           quint32(quint8(bytes[3])) << 24;
}

// A RIFF WAV's data chunk as its header declares it, found by walking the
// chunks: where its sound starts and how many bytes it declares. libsndfile
// quietly reads a data chunk cut short as if it were whole.
struct TDeclaredWavData {
    qint64 start = 0;
    qint64 bytes = 0;
};

std::optional<TDeclaredWavData> DeclaredWavData(QIODevice& input)
{
    char header[12];
    if (!input.seek(0) || input.read(header, 12) != 12 || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0)
        return std::nullopt;
    const qint64 size = input.size();
    for (qint64 position = 12; position + 8 <= size;) {
        char chunk[8];
        if (!input.seek(position) || input.read(chunk, 8) != 8)
            return std::nullopt;
        const quint32 bytes = LittleEndian32(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            // 0 and 0xFFFFFFFF: a recorder that streamed it did not know the length.
            if (bytes == 0 || bytes == 0xFFFFFFFFu)
                return std::nullopt;
            return TDeclaredWavData{position + 8, qint64(bytes)};
        }
        position += 8 + qint64(bytes) + (bytes % 2);
    }
    return std::nullopt;
}

// An input open in libsndfile, or why it is not.
struct TOpenedSound {
    TSndFile file;
    SF_INFO info{};
    TConversionOutcome failure = TConversionOutcome::NotAudio;
    QString reason;
    // The header's length when the file can hold it.
    std::optional<sf_count_t> headerFrames;
    // Damage seen in the header, before any sound is read.
    std::optional<TDamage> damage;
};

// Why libsndfile could not open a recording, in this program's words: its
// own texts speak of files and pipes where a decoder found nothing it could
// read at the start of the sound.
QString OpenFailureReason(int error)
{
    switch (error) {
    case SF_ERR_UNRECOGNISED_FORMAT: return QStringLiteral("no kind of recording quillon reads");
    case SF_ERR_MALFORMED_FILE: return QStringLiteral("its header is malformed");
    case SF_ERR_UNSUPPORTED_ENCODING: return QStringLiteral("its encoding cannot be decoded");
    case SF_ERR_SYSTEM: return QStringLiteral("the file could not be read");
    default: return QStringLiteral("the decoder found no sound it could read at its start");
    }
}

TOpenedSound OpenSound(QIODevice& input)
{
    static SF_VIRTUAL_IO io{DeviceLength, DeviceSeek, DeviceRead, DeviceWrite, DeviceTell};
    TOpenedSound sound;
    const std::optional<TDeclaredWavData> wavData = DeclaredWavData(input);
    if (!input.seek(0)) {
        sound.failure = TConversionOutcome::ReadFailed;
        sound.reason = input.errorString();
        return sound;
    }
    sound.file.reset(sf_open_virtual(&io, SFM_READ, &sound.info, &input));
    if (!sound.file) {
        sound.reason = OpenFailureReason(sf_error(nullptr));
        return sound;
    }
    const SF_INFO& info = sound.info;
    if (info.channels < 1 || info.samplerate < LowestRate || info.samplerate > HighestRate) {
        sound.reason = QStringLiteral("%1 Hz, %2 channels: not a recording's values").arg(info.samplerate).arg(info.channels);
        sound.file.reset();
        return sound;
    }
    if (info.frames == 0) {
        sound.failure = TConversionOutcome::NoSound;
        sound.reason = QStringLiteral("no samples");
        sound.file.reset();
        return sound;
    }
    sound.headerFrames = KnownFrames(info);
    if (sound.headerFrames && *sound.headerFrames / MostFramesPerByte > input.size()) {
        sound.damage = TDamage{TDamage::LengthBeyondFile, double(*sound.headerFrames) / info.samplerate, 0};
        sound.headerFrames.reset();
    }
    const int container = info.format & SF_FORMAT_TYPEMASK;
    const qint64 present = wavData ? input.size() - wavData->start : 0;
    if ((container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX) && wavData && present < wavData->bytes &&
        sound.headerFrames) {
        // libsndfile counts the frames that are there; the header declared more.
        const double readSeconds = double(*sound.headerFrames) / info.samplerate;
        const double headerSeconds = present > 0 ? readSeconds * double(wavData->bytes) / double(present) : 0.0;
        sound.damage = TDamage{TDamage::CutShort, headerSeconds, readSeconds};
    }
    return sound;
}

qint64 ResampledLength(sf_count_t frames, int rate)
{
    return qint64(std::llround(double(frames) * DeviceSound::SampleRate / rate));
}

// Takes a stretch of sound; false: nothing more is wanted.
using TSoundSink = std::function<bool(const float*, size_t)>;

struct TReading {
    sf_count_t frames = 0;
    bool stopped = false;         // the sink wanted no more
    bool decoderFailed = false;   // the decoder met damaged data
};

// How much each channel of a recording varies, and how much their average
// does: averaging channels that cancel (one inverted) leaves almost nothing.
struct TChannelSpread {
    std::vector<double> sums, squares;
    double mixSum = 0, mixSquares = 0;
    double frames = 0;

    static double Variance(double sum, double squares, double count)
    {
        return count > 0 ? std::max(0.0, squares / count - (sum / count) * (sum / count)) : 0.0;
    }
    double Mix() const { return Variance(mixSum, mixSquares, frames); }
    double Channel(size_t c) const { return Variance(sums[c], squares[c], frames); }
};

// Reads the recording from where it is, in blocks, each mixed into one
// channel (or only the channel asked for taken; a damaged float recording's
// non-finite samples made silence) and given to sink. spread, when given,
// learns how the channels and their average vary.
TReading ReadMono(const TOpenedSound& sound, const TSoundSink& sink, int channel = -1,
                  TChannelSpread* spread = nullptr)
{
    const int channels = sound.info.channels;
    const sf_count_t blockFrames = std::max(1, BlockSamples / channels);
    std::vector<float> block(size_t(blockFrames * channels));
    std::vector<float> mono(static_cast<size_t>(blockFrames));
    auto finite = [](float value) {
        return std::isfinite(value) ? std::clamp(value, -LargestSample, LargestSample) : 0.0f;
    };
    if (spread) {
        spread->sums.assign(size_t(channels), 0.0);
        spread->squares.assign(size_t(channels), 0.0);
    }
    TReading reading;
    for (;;) {
        const sf_count_t got = sf_readf_float(sound.file.get(), block.data(), blockFrames);
        if (got <= 0)
            break;
        reading.frames += got;
        const float* frame = block.data();
        for (sf_count_t i = 0; i < got; ++i, frame += channels) {
            if (channel >= 0) {
                mono[size_t(i)] = finite(frame[channel]);
                continue;
            }
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += frame[c];
            const float mixed = finite(sum / float(channels));
            mono[size_t(i)] = mixed;
            if (spread) {
                for (int c = 0; c < channels; ++c) {
                    const double value = finite(frame[c]);
                    spread->sums[size_t(c)] += value;
                    spread->squares[size_t(c)] += value * value;
                }
                spread->mixSum += mixed;
                spread->mixSquares += double(mixed) * mixed;
            }
        }
        if (spread)
            spread->frames += double(got);
        if (!sink(mono.data(), size_t(got))) {
            reading.stopped = true;
            return reading;
        }
    }
    reading.decoderFailed = sf_error(sound.file.get()) != SF_ERR_NO_ERROR;
    return reading;
}

// Whether a recording read to its end (or as far as its decoder could go)
// is damaged.
std::optional<TDamage> DamageFound(const TOpenedSound& sound, const TReading& reading)
{
    const int rate = sound.info.samplerate;
    const double readSeconds = double(reading.frames) / rate;
    const std::optional<double> headerSeconds =
        sound.headerFrames ? std::optional<double>(double(*sound.headerFrames) / rate) : std::nullopt;
    if (sound.damage) {
        TDamage damage = *sound.damage;
        damage.ReadSeconds = readSeconds;
        return damage;
    }
    if (reading.decoderFailed)
        return TDamage{TDamage::DecoderFailed, headerSeconds, readSeconds};
    if (sound.headerFrames && reading.frames < *sound.headerFrames - LengthTolerance(*sound.headerFrames, rate))
        return TDamage{TDamage::CutShort, headerSeconds, readSeconds};
    return std::nullopt;
}

// The resampler to 8000 Hz between the decoder and a sink; none for a
// recording at 8000 Hz already.
class TResampling {
public:
    // False with the reason when libsoxr refuses the rate.
    bool Start(int rate, QString* reason)
    {
        if (rate == DeviceSound::SampleRate)
            return true;
        soxr_error_t error = nullptr;
        const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
        const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
        resampler_.reset(soxr_create(rate, DeviceSound::SampleRate, 1, &error, &io, &quality, nullptr));
        if (error || !resampler_) {
            *reason = QString::fromUtf8(error ? error : "soxr");
            return false;
        }
        resampled_.resize(ResampledBlock);
        return true;
    }

    // Resamples count samples of in into sink; in == nullptr: the end of the
    // input, the filter's tail comes out. False when the sink wants no more
    // or the resampler failed (failed() tells).
    bool Feed(const float* in, size_t count, const TSoundSink& sink)
    {
        if (!resampler_)
            return in ? sink(in, count) : true;
        for (;;) {
            size_t used = 0;
            size_t made = 0;
            if (soxr_process(resampler_.get(), in, count, &used, resampled_.data(), resampled_.size(), &made) ||
                (in && used == 0 && made == 0)) {   // it takes nothing more: never wait on it
                failed_ = true;
                return false;
            }
            if (made > 0 && !sink(resampled_.data(), made))
                return false;
            if (in) {
                in += used;
                count -= used;
                if (count == 0)
                    return true;
            } else if (made == 0) {
                return true;
            }
        }
    }

    bool Failed() const { return failed_; }

private:
    TResampler resampler_;
    std::vector<float> resampled_;
    bool failed_ = false;
};

// The line's lower edge: a 4th-order Butterworth high-pass at 8000 Hz, two
// biquad sections in double, so that DC, hum and rumble, which the line
// does not carry and which take the 8-bit message's headroom, are gone.
class THighPass {
public:
    THighPass()
    {
        // The two sections' Q of a 4th-order Butterworth.
        const double qualities[2] = {0.54119610014619701, 1.3065629648763764};
        const double w0 = 2.0 * std::numbers::pi * MessageLevel::HighPassHz / DeviceSound::SampleRate;
        for (int i = 0; i < 2; ++i) {
            const double alpha = std::sin(w0) / (2.0 * qualities[i]);
            const double a0 = 1.0 + alpha;
            TSection& section = sections_[i];
            section.b0 = (1.0 + std::cos(w0)) / 2.0 / a0;
            section.b1 = -(1.0 + std::cos(w0)) / a0;
            section.b2 = section.b0;
            section.a1 = -2.0 * std::cos(w0) / a0;
            section.a2 = (1.0 - alpha) / a0;
        }
    }

    float Next(float sample)
    {
        double value = sample;
        for (TSection& section : sections_) {
            const double out = section.b0 * value + section.z1;
            section.z1 = section.b1 * value - section.a1 * out + section.z2;
            section.z2 = section.b2 * value - section.a2 * out;
            // A long digital silence would leave the state among the
            // denormals, which are slow to compute with.
            if (std::fabs(section.z1) < 1e-30)
                section.z1 = 0.0;
            if (std::fabs(section.z2) < 1e-30)
                section.z2 = 0.0;
            value = out;
        }
        return float(value);
    }

private:
    struct TSection {
        double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0;
        double z1 = 0, z2 = 0;
    };
    TSection sections_[2];
};

// A look-ahead peak limiter: each sample comes out LookAhead - 1 samples
// late, its gain brought down so that it stays under the ceiling. The gain
// a sample needs is the least of what the next LookAhead samples need
// (found with a monotonic queue), let back up towards 1 with the release's
// time constant, then averaged over LookAhead samples: the gain falls
// linearly over the look-ahead (no step, no click), and every average taken
// at a sample holds only gains at most what that sample needs, so nothing
// passes the ceiling. Fixed times, no state but the samples: deterministic.
class TLimiter {
public:
    static constexpr int LookAhead = int(MessageLevel::LimiterLookAheadSeconds * DeviceSound::SampleRate);
    static constexpr int Delay = LookAhead - 1;

    explicit TLimiter(double ceiling)
        : ceiling_(ceiling),
          release_(std::exp(-1.0 / (MessageLevel::LimiterReleaseSeconds * DeviceSound::SampleRate))),
          delayed_(LookAhead, 0.0f),
          gains_(LookAhead, 1.0),
          queue_(LookAhead + 1)
    {
    }

    float Next(float sample)
    {
        const double magnitude = std::fabs(sample);
        const double need = magnitude > ceiling_ ? ceiling_ / magnitude : 1.0;
        // The least need among the last LookAhead samples.
        while (queueSize_ > 0 && queue_[Slot(queueSize_ - 1)].need >= need)
            --queueSize_;
        queue_[Slot(queueSize_)] = {count_, need};
        ++queueSize_;
        while (queue_[queueFront_].at <= count_ - LookAhead) {
            queueFront_ = (queueFront_ + 1) % queue_.size();
            --queueSize_;
        }
        const double least = queue_[queueFront_].need;
        released_ = std::min(least, 1.0 - (1.0 - released_) * release_);
        const size_t slot = size_t(count_ % LookAhead);
        gainSum_ += released_ - gains_[slot];
        gains_[slot] = released_;
        delayed_[slot] = sample;
        ++count_;
        // The sample LookAhead - 1 before this one: the next slot.
        lastGain_ = gainSum_ / LookAhead;
        return float(delayed_[size_t(count_ % LookAhead)] * lastGain_);
    }

    // The gain of the sample Next gave last.
    double LastGain() const { return lastGain_; }

private:
    struct TNeed {
        qint64 at = 0;
        double need = 1.0;
    };
    size_t Slot(size_t fromFront) const { return (queueFront_ + fromFront) % queue_.size(); }

    double ceiling_;
    double release_;
    std::vector<float> delayed_;
    std::vector<double> gains_;
    double gainSum_ = LookAhead;
    double released_ = 1.0;
    double lastGain_ = 1.0;
    std::vector<TNeed> queue_;
    size_t queueFront_ = 0;
    size_t queueSize_ = 0;
    qint64 count_ = 0;
};

// How a reading makes the line's sound: the channel (-1: their average),
// the gain, and whether the limiter holds the peaks. For a measure of the
// loudness, what the limiter holds down hard (a click, a knock) may be left
// out: it is not what is heard of the message.
struct TLineShape {
    int channel = -1;
    double gain = 1.0;
    bool limit = false;
    bool leaveOutHeldDown = false;
};

// The limiter's gain under which a sample is held down hard (-6 dB): far
// more than speech's own peaks need (a synthesiser's, the most, 4 dB at
// the target).
constexpr double HeldDownGain = 0.5;

// One reading of the recording into the line's sound at 8000 Hz: mixed,
// resampled, high-passed, given its gain and limited. The sink gets the
// samples in order, the limiter's delay made up.
struct TLineReading {
    TReading reading;
    bool resamplerFailed = false;
    QString resamplerRefused;   // libsoxr's reason when it refused the rate
};

TLineReading ReadLine(const TOpenedSound& sound, const TLineShape& shape, const TSoundSink& sink,
                      TChannelSpread* spread = nullptr)
{
    TLineReading result;
    TResampling resampling;
    if (!resampling.Start(sound.info.samplerate, &result.resamplerRefused)) {
        result.resamplerFailed = true;
        return result;
    }
    THighPass highPass;
    std::optional<TLimiter> limiter;
    if (shape.limit)
        limiter.emplace(std::pow(10.0, MessageLevel::CeilingDbfs / 20.0));
    int delayLeft = limiter ? TLimiter::Delay : 0;   // the limiter's first outputs come before the sound
    const float gain = float(shape.gain);
    std::vector<float> line(std::max<size_t>(ResampledBlock, BlockSamples));
    const TSoundSink shaped = [&](const float* samples, size_t count) {
        size_t made = 0;
        for (size_t i = 0; i < count; ++i) {
            float value = highPass.Next(samples[i]) * gain;
            if (limiter) {
                value = limiter->Next(value);
                if (shape.leaveOutHeldDown && limiter->LastGain() < HeldDownGain)
                    value = 0.0f;
                if (delayLeft > 0) {
                    --delayLeft;
                    continue;
                }
            }
            line[made++] = value;
        }
        return made == 0 || sink(line.data(), made);
    };
    result.reading = ReadMono(sound, [&](const float* mono, size_t count) {
        return resampling.Feed(mono, count, shaped);
    }, shape.channel, spread);
    if (!result.reading.stopped && resampling.Feed(nullptr, 0, shaped) && limiter) {
        // The last samples still in the limiter.
        size_t made = 0;
        for (int i = 0; i < TLimiter::Delay; ++i) {
            const float value = limiter->Next(0.0f);
            if (delayLeft > 0)
                --delayLeft;
            else
                line[made++] = value;
        }
        if (made > 0)
            sink(line.data(), made);
    }
    result.resamplerFailed = resampling.Failed();
    return result;
}

struct TEbur128Deleter {
    void operator()(ebur128_state* state) const { ebur128_destroy(&state); }
};
using TLoudnessMeter = std::unique_ptr<ebur128_state, TEbur128Deleter>;

TLoudnessMeter NewLoudnessMeter()
{
    TLoudnessMeter meter(ebur128_init(1, DeviceSound::SampleRate, EBUR128_MODE_I));
    if (!meter)
        throw std::bad_alloc();
    return meter;
}

// The integrated loudness, or nothing when all of it is below the gate.
std::optional<double> Loudness(ebur128_state* meter)
{
    double loudness = 0;
    if (ebur128_loudness_global(meter, &loudness) != EBUR128_SUCCESS || !std::isfinite(loudness))
        return std::nullopt;
    return loudness;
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
    case TConversionOutcome::Damaged:
        return QCoreApplication::translate("MessageConversion", "Файл «%1» поврежден: %2!")
            .arg(name, result->Damage ? result->Damage->Text() : QString());
    case TConversionOutcome::OutOfMemory:
        return QCoreApplication::translate("MessageConversion", "Не хватает памяти, чтобы преобразовать файл «%1»!")
            .arg(name);
    case TConversionOutcome::TooQuiet:
        return QCoreApplication::translate("MessageConversion",
                                           "Запись в файле «%1» слишком тихая (%2 LUFS): ее пришлось бы усилить на "
                                           "%3 дБ, и вместе с речью был бы слышен шум. Запишите громче!")
            .arg(name, FixedNumberText(result->InputLoudness.value_or(0), 1, NumberLocale()),
                 FixedNumberText(result->GainDb, 1, NumberLocale()));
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

// The system's error of the last write that failed (a full disk's "No space
// left on device"): Qt's file devices may say only "Unknown error".
thread_local int lastWriteErrno = 0;

bool WriteAll(QIODevice& output, const char* data, qint64 size)
{
    errno = 0;
    const bool written = output.write(data, size) == size;
    lastWriteErrno = written ? 0 : errno;
    return written;
}

QString WriteError(QIODevice& output)
{
    return lastWriteErrno != 0 ? QString::fromLocal8Bit(std::strerror(lastWriteErrno)) : output.errorString();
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
    result.InputFormat = DeviceFormat;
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
            return Failed(result, TConversionOutcome::WriteFailed, name, WriteError(output));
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
            return Failed(result, TConversionOutcome::WriteFailed, name, WriteError(output));
        left -= got;
    }
    if (result.Cut && count % 2 != 0 && !WriteAll(output, "\0", 1))
        return Failed(result, TConversionOutcome::WriteFailed, name, WriteError(output));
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
try {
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
    const int rate = sound.info.samplerate;
    result.InputFormat = FormatOf(sound.info);
    if (sound.headerFrames)
        result.InputSeconds = double(*sound.headerFrames) / rate;
    // A header that is plainly wrong is refused before anything is read.
    if (sound.damage && !options.AcceptDamaged) {
        result.Damage = sound.damage;
        return Failed(result, TConversionOutcome::Damaged, name, sound.damage->EnglishText());
    }

    // The first reading: how long the message is, its loudness and peak in
    // the line's band, and the level of every 10 ms, which tells where the
    // silences end. Nothing of the sound is kept. Silences may be trimmed:
    // the reading goes on past the limit by as much again (at most a
    // minute), which they may take away.
    const bool trim = !options.KeepSilences;
    const qint64 readLimit = trim ? limit + std::min<qint64>(limit, 60 * DeviceSound::SampleRate) : limit;
    struct TMeasure {
        qint64 length = 0;   // samples at 8000 Hz, at most readLimit
        bool full = false;   // more than readLimit: nothing more was read
        float peak = 0.0f;
        std::optional<double> loudness;
        std::vector<float> levels;   // mean square of each LevelBlock
        TLineReading line;
    };
    const auto measureAll = [&](TOpenedSound& opened, const TLineShape& shape, bool levels,
                                TChannelSpread* spread) {
        TMeasure measured;
        TLoudnessMeter meter = NewLoudnessMeter();
        double blockSquares = 0;
        int blockFill = 0;
        const TSoundSink measure = [&](const float* samples, size_t count) {
            const size_t taken = std::min<size_t>(count, size_t(readLimit + 1 - measured.length));
            const size_t kept = std::min<size_t>(taken, size_t(readLimit - measured.length));
            for (size_t i = 0; i < kept; ++i) {
                const float value = samples[i];
                measured.peak = std::max(measured.peak, std::fabs(value));
                if (levels) {
                    blockSquares += double(value) * value;
                    if (++blockFill == LevelBlock) {
                        measured.levels.push_back(float(blockSquares / LevelBlock));
                        blockSquares = 0;
                        blockFill = 0;
                    }
                }
            }
            if (kept > 0 && ebur128_add_frames_float(meter.get(), samples, kept) != EBUR128_SUCCESS)
                throw std::bad_alloc();
            measured.length += qint64(taken);
            measured.full = measured.length > readLimit;
            return !measured.full;
        };
        measured.line = ReadLine(opened, shape, measure, spread);
        if (levels && blockFill > 0)
            measured.levels.push_back(float(blockSquares / blockFill));
        measured.length = std::min(measured.length, readLimit);
        measured.loudness = Loudness(meter.get());
        return measured;
    };
    TLineShape shape;
    TChannelSpread spread;
    TMeasure first = measureAll(sound, shape, trim, sound.info.channels > 1 ? &spread : nullptr);
    const TReading reading = first.line.reading;
    if (!first.line.resamplerRefused.isEmpty())
        return Failed(result, TConversionOutcome::NotAudio, name, first.line.resamplerRefused);
    if (first.line.resamplerFailed)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("resampler failed"));

    // A file cut, grown or replaced while it was read gives no message.
    if (input.size() != sizeAtStart)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));
    if (!first.full) {
        result.Damage = DamageFound(sound, reading);
        if (result.Damage && !options.AcceptDamaged)
            return Failed(result, TConversionOutcome::Damaged, name, result.Damage->EnglishText());
        if (result.Damage)
            result.InputSeconds = result.Damage->ReadSeconds;
    }
    if (reading.frames == 0)
        return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("no samples could be read"));
    if (first.full && !options.TakeFirstPart)
        return Failed(result, TConversionOutcome::TooLong, name, {});
    if (first.length == 0)
        return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("shorter than one sample at 8000 Hz"));

    // Channels that cancel when averaged: the loudest one alone, read again.
    if (sound.info.channels > 1) {
        double loudest = 0, channelsSum = 0;
        for (size_t c = 0; c < spread.sums.size(); ++c) {
            channelsSum += spread.Channel(c);
            if (spread.Channel(c) > loudest) {
                loudest = spread.Channel(c);
                shape.channel = int(c);
            }
        }
        const double channelsMean = channelsSum / double(spread.sums.size());
        if (loudest > 0 && spread.Mix() < channelsMean * std::pow(10.0, -CancellingDb / 10.0)) {
            TOpenedSound again = OpenSound(input);
            if (!again.file)
                return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));
            first = measureAll(again, shape, trim, nullptr);
            if (first.line.resamplerFailed || input.size() != sizeAtStart)
                return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));
            result.OneChannelUsed = true;
            result.ChannelUsed = shape.channel;
        } else {
            shape.channel = -1;
        }
    }
    result.InputLoudness = first.loudness;
    const qint64 length = first.length;

    // The level: the loudness brought to the line's target, the limiter
    // holding the peaks under the ceiling; or the level as recorded.
    double gainDb = 0;
    if (!options.KeepLevel) {
        // All of it below R128's gate (-70 LUFS): no sound to bring up.
        if (!first.loudness)
            return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("below the loudness gate (-70 LUFS)"));
        gainDb = MessageLevel::TargetLufs - *first.loudness;
        const double peakDb = 20.0 * std::log10(std::max(first.peak, 1e-10f));
        if (peakDb + gainDb > MessageLevel::CeilingDbfs + HeavyLimitingDb && gainDb <= MessageLevel::MostGainDb) {
            // Loud short peaks (a click, a knock) count in the measure but
            // are limited: measured again as the limiter leaves the sound,
            // what it holds down hard left out, the gain found by the secant
            // through the last two measures (the limiter takes more of each
            // added dB).
            std::optional<std::pair<double, double>> before;   // a gain and how far it fell short
            double closest = HUGE_VAL;     // the least shortfall measured
            double closestGain = gainDb;   // at this gain
            double chosen = gainDb;
            for (int round = 0; round < LoudnessRounds; ++round) {
                TOpenedSound again = OpenSound(input);
                if (!again.file)
                    return Failed(result, TConversionOutcome::ReadFailed, name,
                                  QStringLiteral("the file changed while it was read"));
                const TMeasure limited =
                    measureAll(again, {shape.channel, std::pow(10.0, gainDb / 20.0), true, true}, false, nullptr);
                if (limited.line.resamplerFailed || input.size() != sizeAtStart)
                    return Failed(result, TConversionOutcome::ReadFailed, name,
                                  QStringLiteral("the file changed while it was read"));
                if (!limited.loudness) {
                    chosen = closestGain;
                    break;
                }
                const double off = MessageLevel::TargetLufs - *limited.loudness;
                if (std::fabs(off) >= closest) {
                    // A sound that is mostly peaks (no speech) gets no
                    // closer when raised: the closest measure stands.
                    chosen = closestGain;
                    break;
                }
                closest = std::fabs(off);
                closestGain = gainDb;
                if (closest < LoudnessCloseEnough) {
                    chosen = gainDb;
                    break;
                }
                // Each dB added adds at most a dB of loudness: short, the
                // gain needs at least off more; the secant's step is kept
                // within three times that (and back towards the last gain
                // when it went too far).
                double next = gainDb + off;
                if (before && off != before->second)
                    next = gainDb - off * (gainDb - before->first) / (off - before->second);
                next = off > 0 ? std::clamp(next, gainDb + off, gainDb + 3 * off)
                               : std::clamp(next, std::min(gainDb + off, before ? before->first : gainDb), gainDb);
                chosen = next;
                if (next > MessageLevel::MostGainDb)
                    break;
                before = {gainDb, off};
                gainDb = next;
            }
            gainDb = chosen;
        }
        result.GainDb = gainDb;
        // The input's loudness as the gain sees it: its limited peaks discounted.
        result.InputLoudness = MessageLevel::TargetLufs - gainDb;
        if (gainDb > MessageLevel::MostGainDb)
            return Failed(result, TConversionOutcome::TooQuiet, name,
                          QStringLiteral("%1 LUFS would need %2 dB").arg(*result.InputLoudness, 0, 'f', 1).arg(gainDb, 0, 'f', 1));
    }

    // The silences: 10 ms blocks further below the speech's loudness than
    // SilenceBelowSpeechDb, before the first louder block and after the last,
    // less a margin. The speech's loudness is the input's own: a click that
    // the measure above discounts does not move it.
    qint64 start = 0;
    qint64 end = length;
    if (trim && first.loudness) {
        const double speech = options.KeepLevel ? *first.loudness : MessageLevel::TargetLufs - gainDb;
        const float threshold = float(std::pow(10.0, (speech - MessageLevel::SilenceBelowSpeechDb) / 10.0));
        const auto loud = [&](float level) { return level >= threshold; };
        const auto firstLoud = std::find_if(first.levels.begin(), first.levels.end(), loud);
        if (firstLoud != first.levels.end()) {
            const qint64 margin = qint64(std::llround(MessageLevel::MarginSeconds * DeviceSound::SampleRate));
            const auto lastLoud = std::find_if(first.levels.rbegin(), first.levels.rend(), loud);
            start = std::max<qint64>(0, qint64(firstLoud - first.levels.begin()) * LevelBlock - margin);
            // Read to its end only when not full: the rest is not known.
            if (!first.full)
                end = std::min<qint64>(length, qint64(first.levels.rend() - lastLoud) * LevelBlock + margin);
        }
    }
    qint64 messageBytes = end - start;
    if (messageBytes > limit || first.full) {
        if (!options.TakeFirstPart)
            return Failed(result, TConversionOutcome::TooLong, name, {});
        end = std::min(end, start + limit);
        messageBytes = end - start;
        result.Cut = true;
    }
    if (messageBytes <= 0)
        return Failed(result, TConversionOutcome::NoSound, name, QStringLiteral("nothing but silence"));
    result.TrimmedLeadSeconds = double(start) / DeviceSound::SampleRate;
    result.TrimmedTailSeconds = result.Cut ? 0.0 : double(length - end) / DeviceSound::SampleRate;

    // The second reading makes the message: the same samples again, brought
    // to the level, from the end of the leading silence to the start of the
    // trailing one, dithered into 8 bits.
    TDither dither(options.DitherSeed);
    QByteArray message;
    message.reserve(qsizetype(messageBytes));
    qint64 position = 0;
    const TSoundSink quantize = [&](const float* samples, size_t count) {
        for (size_t i = 0; i < count && position < end; ++i, ++position) {
            if (position < start)
                continue;
            const float value = std::floor(samples[i] * 128.0f + 128.0f + dither.Next() + 0.5f);
            message.append(char(quint8(std::clamp(value, 0.0f, 255.0f))));
        }
        return position < end;
    };
    TOpenedSound again = OpenSound(input);
    if (!again.file)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));
    const TLineReading second =
        ReadLine(again, {shape.channel, std::pow(10.0, gainDb / 20.0), !options.KeepLevel}, quantize);
    if (second.resamplerFailed)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("resampler failed"));
    if (message.size() != messageBytes || input.size() != sizeAtStart)
        return Failed(result, TConversionOutcome::ReadFailed, name, QStringLiteral("the file changed while it was read"));

    const QByteArray header = DeviceWavHeader(quint32(messageBytes));
    if (!WriteAll(output, header.constData(), header.size()) ||
        !WriteAll(output, message.constData(), message.size()) ||
        (messageBytes % 2 != 0 && !WriteAll(output, "\0", 1)))
        return Failed(result, TConversionOutcome::WriteFailed, name, WriteError(output));

    result.Outcome = TConversionOutcome::Converted;
    result.SoundBytes = messageBytes;
    return result;
} catch (const std::bad_alloc&) {
    // A message larger than the memory there is: said, never an abort.
    TConversionResult result;
    result.LimitBytes = options.LimitBytes;
    return Failed(result, TConversionOutcome::OutOfMemory, name, QStringLiteral("out of memory"));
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
        info.Format = DeviceFormat;
        info.SampleRate = DeviceSound::SampleRate;
        info.Channels = 1;
        info.Seconds = double(check.DataSize) / DeviceSound::SampleRate;
        info.MessageBytes = check.DataSize;
        return info;
    }
    const qint64 sizeAtStart = input.size();
    const TOpenedSound sound = OpenSound(input);
    TConversionResult failed;
    if (!sound.file) {
        info.Outcome = sound.failure;
        info.Error = ErrorText(sound.failure, name, &failed);
        info.Reason = sound.reason;
        return info;
    }
    const int rate = sound.info.samplerate;
    // Read to the end: only the decoder knows whether the sound is all there.
    const TReading reading = ReadMono(sound, [](const float*, size_t) { return true; });
    if (input.size() != sizeAtStart) {
        info.Outcome = TConversionOutcome::ReadFailed;
        info.Error = ErrorText(info.Outcome, name, &failed);
        info.Reason = QStringLiteral("the file changed while it was read");
        return info;
    }
    info.Readable = true;
    info.Format = FormatOf(sound.info);
    info.SampleRate = rate;
    info.Channels = sound.info.channels;
    info.Damage = DamageFound(sound, reading);
    const std::optional<sf_count_t> frames =
        !info.Damage && sound.headerFrames ? sound.headerFrames : std::optional<sf_count_t>(reading.frames);
    info.Seconds = double(*frames) / rate;
    info.MessageBytes = ResampledLength(*frames, rate);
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

QString TSoundFormat::Text() const
{
    return DescribeFormat(*this, false);
}

QString TSoundFormat::EnglishText() const
{
    return DescribeFormat(*this, true);
}

namespace {
struct TDamageWords {
    TFormatWords cutShort;
    TFormatWords beyondFile;
    TFormatWords decoderFailed;
};

constexpr TDamageWords kDamageWords{
    {QT_TRANSLATE_NOOP("MessageConversion", "в заголовке %1 с, а в файле только %2 с"),
     "the header says %1 s, the file holds %2 s"},
    {QT_TRANSLATE_NOOP("MessageConversion", "в заголовке %1 с, больше, чем может уместиться в файле"),
     "the header says %1 s, more than the file can hold"},
    {QT_TRANSLATE_NOOP("MessageConversion", "звук поврежден после %1 с"), "the sound is damaged after %1 s"},
};

QString DamageText(const TDamage& damage, bool english)
{
    // The fixed English words (for scripts) write numbers as scripts read them.
    const QLocale locale = english ? NumberLocale(TWording::AsWritten) : NumberLocale();
    const QString header = damage.HeaderSeconds ? Seconds(*damage.HeaderSeconds, locale) : QStringLiteral("?");
    switch (damage.What) {
    case TDamage::CutShort:
        return Words(kDamageWords.cutShort, english).arg(header, Seconds(damage.ReadSeconds, locale));
    case TDamage::LengthBeyondFile: return Words(kDamageWords.beyondFile, english).arg(header);
    case TDamage::DecoderFailed:
        return Words(kDamageWords.decoderFailed, english).arg(Seconds(damage.ReadSeconds, locale));
    }
    return {};
}
}  // namespace

QString TDamage::Text() const
{
    return DamageText(*this, false);
}

QString TDamage::EnglishText() const
{
    return DamageText(*this, true);
}
