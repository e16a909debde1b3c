#pragma once
// Any recording the operator has, made into the one sound the device plays:
// a WAV of 8000 samples per second, 8 bits unsigned, one channel.
//
// The way there: libsndfile decodes the input (WAV of every width, rate and
// encoding, FLAC, OGG/Vorbis, Opus, MP3, ...) in blocks; the channels are
// averaged into one; libsoxr (high quality) resamples to 8000 Hz, its
// low-pass taking away what 8 kHz cannot carry; the level is brought to a
// peak of -1 dBFS (unless it is to stay as recorded); the samples become
// 8-bit unsigned with triangular (TPDF) dither from a fixed seed, so that
// the same input always gives the same bytes.
//
// A file the message check already accepts (WAV, 8000 Hz, 8 bits, mono,
// PCM) is the device's own: it goes through untouched, byte for byte.
//
// Memory: the input is read in blocks, twice: the first reading finds the
// converted sound's length and peak (and whether the recording is whole),
// the second makes the 8-bit message, the only sound kept, never more than
// the limit allows. Reading stops as soon as the converted message cannot
// fit (TooLong), or, when the first part is asked for, once it is full.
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
    // The level as recorded (clipped at full scale) instead of a -1 dBFS peak.
    bool KeepLevel = false;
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
    // length is known (for the device's format: its data chunk).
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
