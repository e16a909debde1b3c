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
// Memory: the input is read in blocks and only the converted sound is kept,
// never more than the limit allows; reading stops as soon as the converted
// message cannot fit (TooLong), or, when the first part is asked for, once
// it is full.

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

struct TConversionOptions {
    // The most bytes of sound the message may have (the device's flash).
    qint64 LimitBytes = DeviceSound::DefaultLimitBytes;
    // Keep the first LimitBytes of sound of a longer recording instead of
    // refusing it.
    bool TakeFirstPart = false;
    // The level as recorded (clipped at full scale) instead of a -1 dBFS peak.
    bool KeepLevel = false;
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
};

struct TConversionResult {
    TConversionOutcome Outcome = TConversionOutcome::NotReadable;
    // One line for the operator (in the operator's language, as the window's
    // texts), naming the input or output file; empty on success.
    QString Error;
    // Why, in libsndfile's or the system's words (for logs), when known.
    QString Reason;
    // The input, as libsndfile names it: "WAV (Microsoft), Signed 16 bit
    // PCM, 44100 Hz, 2 channels".
    QString InputFormat;
    // The input's length, when its header tells it.
    std::optional<double> InputSeconds;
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

// What a recording is, without converting it.
struct TSoundInfo {
    bool Readable = false;
    // As TConversionResult's, when not readable (NotReadable, NotAudio or
    // NoSound) with Error and Reason.
    TConversionOutcome Outcome = TConversionOutcome::NotReadable;
    QString Error;
    QString Reason;
    QString Format;
    bool DeviceFormat = false;   // passes the message check: uploaded as it is
    int SampleRate = 0;
    int Channels = 0;
    std::optional<double> Seconds;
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
