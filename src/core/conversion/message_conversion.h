#pragma once
// Any recording the operator has, made into the one sound the device plays:
// a WAV of 8000 samples per second, 8 bits unsigned, one channel.
//
// The way there: libsndfile decodes the input (WAV of every width, rate and
// encoding, FLAC, OGG/Vorbis, Opus, MP3, ...) in blocks; the channels are
// averaged into one (or, when averaging cancels them, one channel is
// used); libsoxr (high quality) resamples to 8000 Hz, its low-pass taking
// away what 8 kHz cannot carry; a high-pass at 300 Hz takes away DC, hum
// and what lies below the telephone line's band; the silence before and
// after the sound is trimmed to a short margin; the loudness (EBU R128) is
// brought to one target for the line, a look-ahead limiter keeping every
// peak under a ceiling (unless the level is to stay as recorded); the
// samples become 8-bit unsigned with triangular (TPDF) dither from a fixed
// seed, so that the same input always gives the same bytes.
//
// A file the message check already accepts (WAV, 8000 Hz, 8 bits, mono,
// PCM) is the device's own: it goes through untouched, byte for byte.
//
// Memory: the input is read in blocks, twice: the first reading finds the
// converted sound's length, loudness and where its silences end (and
// whether the recording is whole), the second makes the 8-bit message, the
// only sound kept, never more than the limit allows; beside it, one level
// a 10 ms (a 1/80 of the message's bytes, in floats). A recording whose
// loud clicks would hold its loudness measure down, or whose channels
// cancel, is read once or twice more. Reading stops as soon as the
// converted message cannot fit even with its silences trimmed (TooLong),
// or, when the first part is asked for, once it is full.
// A length from a header is believed only when the file's bytes could hold
// it, and nothing is reserved from a header.
//
// Damage: a recording that holds less sound than its header says (cut off
// in a copy or a download), or whose decoder meets damaged data, is
// refused (Damaged) unless the operator accepts it; then the sound that can
// be read is converted.

#include <QString>
#include <QtGlobal>
#include <optional>

class QIODevice;

namespace DeviceSound {
constexpr int SampleRate = 8000;   // one byte of sound per sample: bytes per second too
constexpr int HeaderBytes = 44;    // RIFF, "fmt " of 16 bytes, "data" header
// The message limit when no device says its flash size: far above the
// largest flash of the device family (4 MB), and a bound on memory all the
// same (about 35 minutes of sound).
constexpr qint64 DefaultLimitBytes = 16 * 1024 * 1024;
}

// The level a message is brought to, and the silence it keeps.
namespace MessageLevel {
// Integrated loudness (EBU R128) of the message, in LUFS.
constexpr double TargetLufs = -18.0;
// No sample above this (dBFS): with the dither's step it stays off full scale.
constexpr double CeilingDbfs = -1.0;
// The most a recording is raised (dB): more would lift even a clean 16-bit
// recording's own floor (-96 dBFS RMS with dither) above the 8-bit
// message's (-48 dBFS RMS), so that only hiss is gained; such a recording
// is refused (TooQuiet). Under R128's gate (-70 LUFS) there is no sound.
constexpr double MostGainDb = 48.0;
// Silence kept before and after the sound when the rest is trimmed (s).
constexpr double MarginSeconds = 0.25;
// Below the speech's loudness by this much (dB, 10 ms blocks), it is silence.
constexpr double SilenceBelowSpeechDb = 30.0;
// The limiter: it looks this far ahead and its gain falls over that time,
// then comes back with this time constant.
constexpr double LimiterLookAheadSeconds = 0.005;
constexpr double LimiterReleaseSeconds = 0.1;
// The high-pass: 4th-order Butterworth.
constexpr double HighPassHz = 300.0;
}

// What a recording is, from its header: its container and encoding (as
// libsndfile numbers them), rate and channels.
struct TSoundFormat {
    int Container = 0;   // SF_FORMAT_WAV, SF_FORMAT_FLAC, ...
    int Encoding = 0;    // SF_FORMAT_PCM_16, SF_FORMAT_VORBIS, ...
    int SampleRate = 0;
    int Channels = 0;
    bool DeviceFormat = false;   // the device's own: passes the message check

    // "WAV, PCM 16 бит со знаком, 44100 Гц, стерео", in the operator's
    // language (the window's texts).
    QString Text() const;
    // The same in fixed English words, for quillon-cli's lines and its JSON,
    // which read the same in every language.
    QString EnglishText() const;
};

// Why a recording is damaged.
struct TDamage {
    enum Kind {
        CutShort,          // less sound than the header says
        LengthBeyondFile,  // the header claims more than the file's bytes can hold
        DecoderFailed,     // the decoder met damaged data
    };
    Kind What = CutShort;
    std::optional<double> HeaderSeconds;   // the length the header claims
    double ReadSeconds = 0;                // the sound that can be read

    QString Text() const;          // in the operator's language
    QString EnglishText() const;   // quillon-cli's lines, logs
};

struct TConversionOptions {
    // The most bytes of sound the message may have (the device's flash).
    qint64 LimitBytes = DeviceSound::DefaultLimitBytes;
    // Keep the first LimitBytes of sound of a longer recording instead of
    // refusing it.
    bool TakeFirstPart = false;
    // The level as recorded (clipped at full scale) instead of the loudness
    // target with its limiter.
    bool KeepLevel = false;
    // Keep the silences before and after the sound instead of trimming them.
    bool KeepSilences = false;
    // Convert what can be read of a damaged recording instead of refusing it.
    bool AcceptDamaged = false;
    // The dither's seed: one seed, one result.
    quint32 DitherSeed = 0x51A7E5u;
};

enum class TConversionOutcome {
    Converted,      // a new device WAV was written
    PassedThrough,  // the input was the device's format: copied byte for byte
    TooLong,        // the converted sound would not fit the limit; nothing written
    NotReadable,    // missing, not a regular file, busy, unreadable
    NotAudio,       // no format libsndfile knows, or damaged beyond reading
    NoSound,        // a recording of no samples
    ReadFailed,     // the file failed or changed (cut, replaced) while it was read
    WriteFailed,    // the output could not be written
    Damaged,        // cut short or damaged inside (Damage says how); nothing written
    OutOfMemory,    // the message did not fit in memory; nothing written
    TooQuiet,       // it would need more than MessageLevel::MostGainDb; nothing written
};

struct TConversionResult {
    TConversionOutcome Outcome = TConversionOutcome::NotReadable;
    // One line for the operator (in the operator's language, as the window's
    // texts), naming the input or output file; empty on success.
    QString Error;
    // Why, in libsndfile's or the system's words (for logs), when known.
    QString Reason;
    // What the input is.
    TSoundFormat InputFormat;
    // The input's length, when its header tells it believably (or, for a
    // damaged recording read to its end, the sound that could be read).
    std::optional<double> InputSeconds;
    // Set when the recording is damaged: with the outcome Damaged, or with
    // a conversion of what could be read when the operator accepted it.
    std::optional<TDamage> Damage;
    // Bytes of sound in the output (the data chunk), and the limit's bytes.
    qint64 SoundBytes = 0;
    qint64 LimitBytes = 0;
    // The first part was kept: the recording was longer than the limit.
    bool Cut = false;
    // The channels cancelled when averaged (one inverted): only the channel
    // ChannelUsed (from 0) was converted.
    bool OneChannelUsed = false;
    int ChannelUsed = -1;
    // The input's loudness in the line's band (LUFS), when it has sound
    // above the R128 gate (short peaks that the limiter holds, such as a
    // click, discounted: InputLoudness + GainDb is the target); the gain it
    // was given (dB; 0 when the level is kept); the silence trimmed before
    // and after it (s).
    std::optional<double> InputLoudness;
    double GainDb = 0;
    double TrimmedLeadSeconds = 0;
    double TrimmedTailSeconds = 0;

    bool Succeeded() const
    {
        return Outcome == TConversionOutcome::Converted || Outcome == TConversionOutcome::PassedThrough;
    }
    double SoundSeconds() const { return double(SoundBytes) / DeviceSound::SampleRate; }
    double LimitSeconds() const { return double(LimitBytes) / DeviceSound::SampleRate; }
};

// Converts input (open for reading, seekable) into the device's WAV, which is
// written to output (open for writing, seekable) only when the conversion
// succeeds. name is the input's name for the texts.
TConversionResult ConvertMessage(QIODevice& input, const QString& name, QIODevice& output,
                                 const TConversionOptions& options);

// The same from one file into another. The output is written to a
// temporary file in its folder and renamed into place only when whole: a
// failure leaves nothing beside it, and an existing file as it was.
TConversionResult ConvertMessageFile(const QString& inputPath, const QString& outputPath,
                                     const TConversionOptions& options);

// What a recording is, without converting it. The whole recording is
// decoded to learn whether it is damaged.
struct TSoundInfo {
    bool Readable = false;
    // As TConversionResult's, when not readable (NotReadable, NotAudio or
    // NoSound) with Error and Reason.
    TConversionOutcome Outcome = TConversionOutcome::NotReadable;
    QString Error;
    QString Reason;
    TSoundFormat Format;
    bool DeviceFormat = false;   // passes the message check: uploaded as it is
    int SampleRate = 0;
    int Channels = 0;
    // The length: the header's when the recording is whole, else the sound
    // that can be read.
    std::optional<double> Seconds;
    // Set when the recording is damaged (it stays readable).
    std::optional<TDamage> Damage;
    // The bytes of sound of the device's message made from it, when the
    // length is known (for the device's format: its data chunk). For a
    // conversion, the length before its silences are trimmed: the most it
    // can be.
    std::optional<qint64> MessageBytes;

    // Whether the message fits a flash of flashBytes; empty when the length
    // is not known.
    std::optional<bool> Fits(qint64 flashBytes) const
    {
        if (!MessageBytes)
            return std::nullopt;
        return *MessageBytes <= flashBytes;
    }
};

TSoundInfo ProbeSound(QIODevice& input, const QString& name);
TSoundInfo ProbeSoundFile(const QString& path);

// The 44 bytes in front of soundBytes of the device's sound.
QByteArray DeviceWavHeader(quint32 soundBytes);
