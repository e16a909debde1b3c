// Any recording made into the device's message: generated recordings of
// every kind libsndfile writes, the sound that comes out (its band, its
// loudness, its silences), the device's own files passing untouched, the
// limit, and bad input.

#include "core/conversion/message_conversion.h"
#include "sound_builder.h"
#include "wav_builder.h"

#include <ebur128.h>

#include <QBuffer>
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <unistd.h>

namespace {
// At 8000 samples a second this tone repeats every 8 samples, and half a second holds 500 whole
// periods of it, which several checks below count on.
constexpr double ToneHz = 1000.0;
// Half of full scale: 64 of the 128 steps on either side of the device's middle.
constexpr double ToneAmplitude = 0.5;

// A file that cannot be opened reads as empty, just like a file of no bytes, so the tests go on to
// compare the size, the header or the samples.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Replaces whatever the file held. A write that takes fewer bytes than were given counts as a
// failure.
bool WriteBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The stretch of the message's middle half a second: away from the
// resampler's edges and any encoder's delay.
std::vector<double> Middle(const std::vector<double>& samples)
{
    // 4000 samples at 8 kHz. A message of 8000 samples gives indexes 2000 to 5999. Half a second
    // holds whole periods of both tones measured here (500 of 1 kHz, 25 of 50 Hz), so neither one
    // leaks into a measurement of the other or of the mean.
    const size_t half = DeviceSound::SampleRate / 2;
    // A shorter message is returned whole; the subtraction below is unsigned and would wrap
    // around.
    if (samples.size() < half)
        return samples;
    const size_t start = (samples.size() - half) / 2;
    return {samples.begin() + qsizetype(start), samples.begin() + qsizetype(start + half)};
}

// The loudness (LUFS) of the message's samples (in steps) from index from.
double Lufs(const std::vector<double>& steps, size_t from = 0)
{
    // One channel, integrated loudness. The state belongs to this function and has to be destroyed
    // before it returns.
    ebur128_state* meter = ebur128_init(1, DeviceSound::SampleRate, EBUR128_MODE_I);
    std::vector<double> samples;
    // A from at or past the end leaves nothing to measure.
    for (size_t i = from; i < steps.size(); ++i)
        samples.push_back(steps[i] / 128.0);
    // The meter takes full scale as 1.0, hence the division of the steps by 128 above.
    ebur128_add_frames_double(meter, samples.data(), samples.size());
    // Stays at minus infinity if the meter gives no value, so a comparison with the target fails
    // instead of passing by chance.
    double loudness = -HUGE_VAL;
    // Integrated loudness is gated: blocks under -70 LUFS, and those far below the rest, are left
    // out. The silent margins of a message therefore do not pull its loudness down.
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    return loudness;
}

// The sound of a message: anything at least this many steps from the
// middle (the dither and its rounding stay within one step).
constexpr double SoundSteps = 3.0;

// Where the message's sound starts and ends (the index of its first and of
// its last sample that is sound).
std::pair<size_t, size_t> SoundSpan(const std::vector<double>& steps)
{
    // With no sound at all the result is {size, 0}, first after last. A caller has to check first
    // < last before it uses either index.
    size_t first = steps.size(), last = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        // Three steps of 128 are about -32.6 dBFS, so the span shows the sound well after the gain
        // has been applied, but would miss a message left very quiet.
        if (std::abs(steps[i]) >= SoundSteps) {
            first = std::min(first, i);
            last = i;
        }
    }
    return {first, last};
}

// silence, then sound, then silence.
std::vector<float> Padded(double leadSeconds, const std::vector<float>& sound, double tailSeconds, int rate)
{
    // Counts samples, not frames, so it suits one channel. The lengths are cut down to whole
    // samples: 1.0 s at 44100 Hz is 44100 zeros.
    std::vector<float> samples(size_t(leadSeconds * rate), 0.0f);
    samples.insert(samples.end(), sound.begin(), sound.end());
    // The resize keeps what is there and adds zeros behind it.
    samples.resize(samples.size() + size_t(tailSeconds * rate), 0.0f);
    return samples;
}

// For amplitudes, not powers: 0.5 gives about -6.02 dB, and zero gives minus infinity, which still
// passes a check of "less than".
double Db(double value)
{
    return 20 * std::log10(value);
}

// The inverse of Db: -40 dB gives 0.01, and -3 dB gives about 0.708.
double FromDb(double db)
{
    return std::pow(10.0, db / 20.0);
}

// A buffer that counts what is read from it.
class TCountingBuffer : public QBuffer {
public:
    // The sum over all reads, so a stretch that is read twice after a seek counts twice.
    qint64 bytesRead = 0;

protected:
    // QIODevice's public read calls end up here, so the count needs no help from the code that
    // reads.
    qint64 readData(char* data, qint64 size) override
    {
        const qint64 got = QBuffer::readData(data, size);
        // A failed read returns -1, which must not lower the count.
        bytesRead += std::max<qint64>(got, 0);
        return got;
    }
};

// A file that another program cuts short once a quarter of it has been read.
class TShrinkingFile : public QFile {
public:
    using QFile::QFile;
    // Zero means no cut. It is set after construction and before the reading starts.
    qint64 cutAt = 0;

protected:
    qint64 readData(char* data, qint64 size) override
    {
        // The cut comes before the read, so the read that reaches cutAt is the first to find the
        // rest gone. With cutAt at 1000, a read from 900 still gets its bytes, and the next one
        // from 1000 or beyond meets the new end.
        if (pos() >= cutAt && cutAt > 0) {
            // Shortened by name, not through this object, as another program would do it while the
            // handle here stays open. The system call takes the name in the file system's own
            // encoding.
            if (::truncate(QFile::encodeName(fileName()).constData(), cutAt) != 0)
                return -1;
            // Cleared so that the cut happens once; later reads go straight to the file.
            cutAt = 0;
        }
        return QFile::readData(data, size);
    }
};

// A format of libsndfile, and whether it keeps every sample as it was.
struct TInputKind {
    const char* suffix;
    int format;
    // Decides how strictly the length is checked: within one sample if true, within a tenth if
    // false.
    bool lossless;
};
}

// QtTest stores the columns of a data table by meta type, so both types must be declared to Qt
// before addColumn and QFETCH use them, and outside the unnamed namespace.
Q_DECLARE_METATYPE(TConversionOutcome)
Q_DECLARE_METATYPE(TInputKind)

class TestMessageConversion : public QObject {
    Q_OBJECT
private slots:
    // QtTest finds these slots by name: one that ends in _data fills the table, and its partner
    // then runs once for each row. A renamed pair has to keep the same stem.
    void convertsRecordings_data();
    void convertsRecordings();
    void noAliasAbove4kHz_data();
    void noAliasAbove4kHz();
    void levelAndDither_data();
    void levelAndDither();
    void loudnessForTheLine_data();
    void loudnessForTheLine();
    void onlyTheLinesBand_data();
    void onlyTheLinesBand();
    void cancellingChannels_data();
    void cancellingChannels();
    void quietRecordings_data();
    void quietRecordings();
    void silencesKeptWhenAsked();
    void nonFiniteSamplesAreSilence();
    void deviceFormatPassesUntouched();
    void tooLongIsRefusedOrCut_data();
    void tooLongIsRefusedOrCut();
    void readingStopsAtTheLimit();
    void badInputs_data();
    void badInputs();
    void fileCutWhileRead();
    void damagedRecordings_data();
    void damagedRecordings();
    void headerBeyondTheFile();
    void formatTexts();

private:
    // Shared by the tests and removed with the object. Inputs that differ by row carry the row's
    // name or rate in the file name; tests that check what a folder holds make a folder of their
    // own.
    QTemporaryDir dir_;
};

void TestMessageConversion::convertsRecordings_data()
{
    QTest::addColumn<TInputKind>("kind");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");

    const TInputKind pcm16{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, true};
    // 8000 Hz needs no change of rate, 48000 is a plain 6 to 1, and the others are awkward ratios:
    // 44100 to 8000 is 441 to 80.
    for (const int rate : {8000, 11025, 22050, 44100, 48000}) {
        QTest::addRow("wav16 %d mono", rate) << pcm16 << rate << 1;
        QTest::addRow("wav16 %d stereo", rate) << pcm16 << rate << 2;
    }
    QTest::addRow("wav8 22050 mono") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true} << 22050 << 1;
    // The device's own rate and sample size but two channels: near enough to be mistaken for a
    // device file, and it still has to be converted.
    QTest::addRow("wav8 8000 stereo") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8, true} << 8000 << 2;
    QTest::addRow("wav24 48000 stereo") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true} << 48000 << 2;
    QTest::addRow("wav24 11025 mono") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, true} << 11025 << 1;
    QTest::addRow("float 44100 stereo") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true} << 44100 << 2;
    QTest::addRow("float 8000 mono") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_FLOAT, true} << 8000 << 1;
    // A-law and u-law round the values but keep one code for each sample, so the length is exact
    // and they count as lossless here.
    QTest::addRow("a-law 8000 mono") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_ALAW, true} << 8000 << 1;
    QTest::addRow("u-law 22050 stereo") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_ULAW, true} << 22050 << 2;
    // IMA ADPCM is stored in whole blocks, so its length may grow past what was written.
    QTest::addRow("ima-adpcm 22050 mono") << TInputKind{"wav", SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM, false} << 22050 << 1;
    QTest::addRow("flac 44100 stereo") << TInputKind{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, true} << 44100 << 2;
    QTest::addRow("flac 11025 mono") << TInputKind{"flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, true} << 11025 << 1;
    QTest::addRow("ogg vorbis 44100 stereo") << TInputKind{"ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, false} << 44100 << 2;
    QTest::addRow("ogg opus 48000 mono") << TInputKind{"opus", SF_FORMAT_OGG | SF_FORMAT_OPUS, false} << 48000 << 1;
    QTest::addRow("mp3 44100 stereo") << TInputKind{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false} << 44100 << 2;
    QTest::addRow("mp3 22050 mono") << TInputKind{"mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, false} << 22050 << 1;
}

void TestMessageConversion::convertsRecordings()
{
    QFETCH(TInputKind, kind);
    QFETCH(int, rate);
    QFETCH(int, channels);
    // What can be written depends on how libsndfile was built (MP3 and Opus above all), so such a
    // row is skipped and not failed.
    if (!sound::CanWrite(kind.format, rate, channels))
        QSKIP("libsndfile cannot write this format here");

    // Integer arithmetic: 11025 Hz gives 16537 frames, not 16537.5. The exact length below is
    // worked out from this rounded number.
    const qint64 frames = rate * 3 / 2;   // a second and a half
    const QString input = dir_.filePath(QStringLiteral("%1.%2").arg(QTest::currentDataTag(), kind.suffix));
    const QString output = dir_.filePath(QStringLiteral("%1.out.wav").arg(QTest::currentDataTag()));
    QVERIFY(sound::Write(input, kind.format, rate, channels,
                         sound::Tone(ToneHz, rate, channels, frames, ToneAmplitude)));

    // The probe looks at the same file before the conversion, so its forecast of the length can be
    // compared with the result further down.
    const TSoundInfo info = ProbeSoundFile(input);
    QVERIFY2(info.Readable, qPrintable(info.Reason));
    QVERIFY(!info.DeviceFormat);
    QCOMPARE(info.SampleRate, rate);
    QCOMPARE(info.Channels, channels);

    // Default options: the silences are trimmed and the loudness is brought to the target. The
    // tone has no silence at its ends, so its length is kept.
    const TConversionResult result = ConvertMessageFile(input, output, {});
    QVERIFY2(result.Outcome == TConversionOutcome::Converted, qPrintable(result.Error + " " + result.Reason));
    QVERIFY(result.Error.isEmpty());
    QVERIFY(!result.Cut);

    const QByteArray wav = ReadAll(output);
    QCOMPARE(wav.left(DeviceSound::HeaderBytes), DeviceWavHeader(quint32(result.SoundBytes)));
    // RIFF pads a chunk of odd length with one byte that the chunk's size does not count: 11999
    // samples take 12000 bytes after the header.
    QCOMPARE(wav.size(), DeviceSound::HeaderBytes + result.SoundBytes + result.SoundBytes % 2);

    // 16537 frames at 11025 Hz come to 11999.64 samples, so 11999 and 12000 are both right, and
    // the check allows one sample either way.
    const double exact = double(frames) * DeviceSound::SampleRate / rate;
    if (kind.lossless) {
        QVERIFY2(std::abs(double(result.SoundBytes) - exact) <= 1.0,
                 qPrintable(QStringLiteral("%1 samples, %2 exact").arg(result.SoundBytes).arg(exact)));
        // The length and the duration are optional, so they are tested before they are read.
        QVERIFY(info.MessageBytes);
        QVERIFY(std::abs(*info.MessageBytes - result.SoundBytes) <= 1);
        QVERIFY(info.Seconds && std::abs(*info.Seconds - double(frames) / rate) < 1e-9);
    } else {
        // Encoders add a delay and pad to whole blocks.
        QVERIFY2(std::abs(double(result.SoundBytes) - exact) <= 0.1 * exact, qPrintable(QString::number(result.SoundBytes)));
    }

    // The pad byte, if there is one, is left off before the samples are taken.
    const std::vector<double> middle = Middle(sound::DeviceSamples(wav.left(DeviceSound::HeaderBytes + result.SoundBytes)));
    // A search in two passes: steps of 10 Hz over the whole band, then steps of 0.5 Hz around the
    // best. That is about 430 frequencies to try in place of 7800.
    const double coarse = sound::PeakFrequency(middle, DeviceSound::SampleRate, 50, 3950, 10);
    const double peak = sound::PeakFrequency(middle, DeviceSound::SampleRate, coarse - 10, coarse + 10, 0.5);
    QVERIFY2(std::abs(peak - ToneHz) <= 0.01 * ToneHz, qPrintable(QStringLiteral("peak at %1 Hz").arg(peak)));
    // The loudness brought to the line's target.
    const std::vector<double> all = sound::DeviceSamples(wav.left(DeviceSound::HeaderBytes + result.SoundBytes));
    const double loudness = Lufs(all);
    QVERIFY2(std::abs(loudness - MessageLevel::TargetLufs) <= 0.5, qPrintable(QStringLiteral("%1 LUFS").arg(loudness)));
    QVERIFY(result.InputLoudness);
    // The gain has to be exactly what lifts the measured loudness to the target. The output is
    // measured separately above, so a right sum with a wrongly applied gain would still fail.
    QVERIFY2(std::abs(*result.InputLoudness + result.GainDb - MessageLevel::TargetLufs) < 0.01,
             qPrintable(QStringLiteral("%1 LUFS, %2 dB").arg(*result.InputLoudness).arg(result.GainDb)));
}

void TestMessageConversion::noAliasAbove4kHz_data()
{
    QTest::addColumn<int>("rate");
    // 8000 Hz is left out, since a recording at that rate cannot hold a tone of 5 kHz.
    for (const int rate : {11025, 22050, 44100, 48000})
        QTest::addRow("%d", rate) << rate;
}

void TestMessageConversion::noAliasAbove4kHz()
{
    QFETCH(int, rate);
    const QString input = dir_.filePath(QStringLiteral("5khz-%1.wav").arg(rate));
    const QString output = dir_.filePath(QStringLiteral("5khz-%1.out.wav").arg(rate));
    // Taken down to 8 kHz without a filter, 5000 Hz would fold back to 8000 - 5000 = 3000 Hz,
    // inside the band searched below.
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, sound::Tone(5000, rate, 1, rate, ToneAmplitude)));
    TConversionOptions options;
    options.KeepLevel = true;   // the level of what is left, not lifted to -1 dBFS
    const TConversionResult result = ConvertMessageFile(input, output, options);
    QCOMPARE(result.Outcome, TConversionOutcome::Converted);

    const std::vector<double> middle = Middle(sound::DeviceSamples(ReadAll(output)));
    // 64 steps. The 40 dB asked for below leave at most 0.64 of a step for the strongest
    // component.
    const double toneSteps = ToneAmplitude * 128;
    const double coarse = sound::PeakFrequency(middle, DeviceSound::SampleRate, 50, 3950, 10);
    // The amplitude is taken at the refined frequency, since a component that lies between two
    // steps of the coarse pass would measure too low.
    const double strongest = sound::Amplitude(middle, sound::PeakFrequency(middle, DeviceSound::SampleRate, coarse - 10,
                                                                          coarse + 10, 0.5),
                                              DeviceSound::SampleRate);
    const double db = 20 * std::log10(strongest / toneSteps);
    QVERIFY2(db <= -40.0, qPrintable(QStringLiteral("strongest component %1 dB at %2 Hz").arg(db).arg(coarse)));
}

void TestMessageConversion::levelAndDither_data()
{
    QTest::addColumn<bool>("keepLevel");
    QTest::addColumn<double>("amplitude");   // in steps of the 8-bit output
    // A sine's loudness is its peak's level less 3.01 dB (R128's 1 kHz).
    QTest::newRow("loudness target") << false << FromDb(MessageLevel::TargetLufs + 3.01) * 128;
    // 32 steps: the amplitude of the input tone, unchanged.
    QTest::newRow("level kept") << true << 0.25 * 128;
}

void TestMessageConversion::levelAndDither()
{
    QFETCH(bool, keepLevel);
    QFETCH(double, amplitude);
    const QString input = dir_.filePath(QStringLiteral("quiet.wav"));
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 16000, 1, sound::Tone(ToneHz, 16000, 1, 16000, 0.25)));
    TConversionOptions options;
    options.KeepLevel = keepLevel;

    // Two conversions of the same recording, made in memory, to compare byte by byte.
    QByteArray outputs[2];
    for (QByteArray& wav : outputs) {
        // A fresh file object for each run, so the second starts at the beginning like the first.
        QFile file(input);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // The buffer writes into the array of the loop, which is why the loop takes it by
        // reference.
        QBuffer out(&wav);
        out.open(QIODevice::WriteOnly);
        QCOMPARE(ConvertMessage(file, input, out, options).Outcome, TConversionOutcome::Converted);
    }
    QCOMPARE(outputs[0], outputs[1]);   // the dither's seed is fixed

    const std::vector<double> samples = sound::DeviceSamples(outputs[0]);
    // Measured at the tone's own frequency, so the dither, spread over the whole band, adds
    // little.
    const double measured = sound::Amplitude(Middle(samples), ToneHz, DeviceSound::SampleRate);
    QVERIFY2(std::abs(measured - amplitude) < 1.5, qPrintable(QString::number(measured)));
    // Dither, not a plain rounding: the same sine gives other steps at other
    // periods (a 1 kHz tone at 8 kHz repeats every 8 samples).
    int differing = 0;
    // 3992 pairs, one period apart. Plain rounding of a steady tone would make nearly all of them
    // equal; over a thousand, a quarter, have to differ.
    for (size_t i = 1000; i + 8 < 5000; ++i)
        differing += samples[i] != samples[i + 8];
    QVERIFY(differing > 1000);
}

void TestMessageConversion::loudnessForTheLine_data()
{
    QTest::addColumn<double>("speechDb");   // the speech's peak
    QTest::addColumn<bool>("click");        // a full-scale knock 0.4 s before it
    // A peak of -40 dB is 0.01 of full scale, or 1.28 steps of the output: without gain hardly
    // anything of this speech would be left.
    QTest::newRow("quiet speech") << -40.0 << false;
    QTest::newRow("loud speech") << -3.0 << false;
    // The knock is already at full scale, so a gain chosen by the highest peak would leave the
    // speech as quiet as it was.
    QTest::newRow("click before quiet speech") << -40.0 << true;
}

void TestMessageConversion::loudnessForTheLine()
{
    // The same speech, 1 s of silence before it and 1.5 s after, 44.1 kHz.
    QFETCH(double, speechDb);
    QFETCH(bool, click);
    constexpr int rate = 44100;
    constexpr double lead = 1.0;
    std::vector<float> sound;
    // The knock goes in first, then 0.4 s of silence, then the speech, so that the knock lies
    // apart from the speech in time.
    if (click) {
        // 3 ms of a full-scale square wave: a knock on the microphone.
        for (int i = 0; i < rate * 3 / 1000; ++i)
            sound.push_back(std::sin(2 * std::numbers::pi * 1000.0 * i / rate) >= 0 ? 1.0f : -1.0f);
        sound.resize(sound.size() + size_t(0.4 * rate), 0.0f);
    }
    // Three seconds of speech whose peak is speechDb, put after the knock if there is one.
    const std::vector<float> speech = sound::Speech(rate, 3.0, FromDb(speechDb));
    sound.insert(sound.end(), speech.begin(), speech.end());
    const QString input = dir_.filePath(QStringLiteral("speech-%1.wav").arg(QTest::currentDataTag()));
    const QString output = dir_.filePath(QStringLiteral("speech-%1.out.wav").arg(QTest::currentDataTag()));
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, Padded(lead, sound, 1.5, rate)));

    const TConversionResult result = ConvertMessageFile(input, output, {});
    QVERIFY2(result.Outcome == TConversionOutcome::Converted, qPrintable(result.Error + " " + result.Reason));
    const std::vector<double> steps = sound::DeviceSamples(ReadAll(output));
    // One byte for each sample, so the two counts must agree.
    QCOMPARE(qint64(steps.size()), result.SoundBytes);

    // Nothing clipped: no sample at either end, every peak under the ceiling
    // (the dither adds a step at most).
    double peak = 0;
    for (const double sample : steps)
        peak = std::max(peak, std::abs(sample));
    QVERIFY2(peak <= FromDb(MessageLevel::CeilingDbfs) * 128 + 1.5, qPrintable(QString::number(peak)));
    // -128 and 127 are the two ends of the 8-bit range, where a clipped sample would end up.
    QVERIFY(std::count(steps.begin(), steps.end(), -128.0) == 0 && std::count(steps.begin(), steps.end(), 127.0) == 0);

    // The silences trimmed to the margin, give or take a block of the
    // level's and the envelope's first steps.
    const auto [first, last] = SoundSpan(steps);
    // Also catches a message with no sound in it, for which SoundSpan gives first after last and
    // the two lengths below would mean nothing.
    QVERIFY(first < last);
    const double leadLeft = double(first) / DeviceSound::SampleRate;
    // The samples after the last one that is sound: with 24000 samples and last at 23199, 800 of
    // them, or 0.1 s.
    const double tailLeft = double(steps.size() - 1 - last) / DeviceSound::SampleRate;
    QVERIFY2(leadLeft <= MessageLevel::MarginSeconds + 0.02 && leadLeft >= MessageLevel::MarginSeconds - 0.02,
             qPrintable(QStringLiteral("%1 s before").arg(leadLeft)));
    QVERIFY2(tailLeft <= MessageLevel::MarginSeconds + 0.02 && tailLeft >= MessageLevel::MarginSeconds - 0.1,
             qPrintable(QStringLiteral("%1 s after").arg(tailLeft)));
    // What was cut and what is left must add up to the second of silence that was put in. With a
    // knock the lead ends at the knock, which counts as sound.
    QVERIFY(std::abs(result.TrimmedLeadSeconds + leadLeft - lead) < 0.03);
    QVERIFY(result.TrimmedTailSeconds > 1.0);

    // The speech at the target, the knock or not: its loudness from the
    // speech on (after the knock and the silence behind it).
    const size_t speechFrom = click ? first + size_t(0.3 * DeviceSound::SampleRate) : 0;
    const double loudness = Lufs(steps, speechFrom);
    QVERIFY2(std::abs(loudness - MessageLevel::TargetLufs) <= 0.5, qPrintable(QStringLiteral("%1 LUFS").arg(loudness)));
}

void TestMessageConversion::onlyTheLinesBand_data()
{
    QTest::addColumn<double>("offset");   // DC, of full scale
    QTest::addColumn<double>("hum");      // a 50 Hz amplitude
    QTest::addColumn<bool>("keepLevel");
    QTest::newRow("dc offset") << 0.1 << 0.0 << false;
    QTest::newRow("dc offset, level kept") << 0.1 << 0.0 << true;
    // The hum has the same amplitude as the tone; together they reach 0.5 of full scale and do not
    // clip in the input.
    QTest::newRow("50 Hz hum") << 0.0 << 0.25 << false;
    QTest::newRow("50 Hz hum, level kept") << 0.0 << 0.25 << true;
}

void TestMessageConversion::onlyTheLinesBand()
{
    QFETCH(double, offset);
    QFETCH(double, hum);
    QFETCH(bool, keepLevel);
    constexpr int rate = 16000;
    std::vector<float> samples = sound::Tone(ToneHz, rate, 1, 2 * rate, 0.25);
    // The offset and the hum are added to the finished tone, in phase from the first sample.
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] += float(offset + hum * std::sin(2 * std::numbers::pi * 50.0 * double(i) / rate));
    const QString input = dir_.filePath(QStringLiteral("band-%1.wav").arg(QTest::currentDataTag()));
    const QString output = dir_.filePath(QStringLiteral("band-%1.out.wav").arg(QTest::currentDataTag()));
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, samples));
    TConversionOptions options;
    options.KeepLevel = keepLevel;
    QCOMPARE(ConvertMessageFile(input, output, options).Outcome, TConversionOutcome::Converted);

    const std::vector<double> middle = Middle(sound::DeviceSamples(ReadAll(output)));
    // The stretch holds whole periods of the tone and the hum, so both average to zero and what
    // remains is the DC.
    double mean = 0;
    for (const double sample : middle)
        mean += sample;
    mean /= double(middle.size());
    const double tone = sound::Amplitude(middle, ToneHz, DeviceSound::SampleRate);
    // The same measurement at 50 Hz. As a ratio to the tone it does not depend on the gain, so one
    // limit serves the rows with and without a kept level.
    const double humLeft = sound::Amplitude(middle, 50.0, DeviceSound::SampleRate);
    // The DC gone within the dither's average (26 steps of it would stay).
    QVERIFY2(std::abs(mean) < 0.2, qPrintable(QStringLiteral("DC %1 steps").arg(mean)));
    // The hum (as loud as the tone) at least 50 dB under the tone.
    QVERIFY2(Db(humLeft / tone) < -50.0, qPrintable(QStringLiteral("hum %1 dB under the tone").arg(Db(humLeft / tone))));
    // 32 steps, known in advance when no gain is applied. Otherwise the loudness target sets the
    // tone's amplitude.
    if (keepLevel)
        QVERIFY2(std::abs(tone - 0.25 * 128) < 1.0, qPrintable(QString::number(tone)));
}

void TestMessageConversion::cancellingChannels_data()
{
    QTest::addColumn<double>("right");   // the right channel: the left times this
    QTest::addColumn<bool>("oneUsed");
    // The average of the two channels is zero at every sample: a plain mix would leave the dither
    // and no speech.
    QTest::newRow("right inverted") << -1.0 << true;
    QTest::newRow("the same on both") << 1.0 << false;
    QTest::newRow("right silent") << 0.0 << false;
    // The average is (1 - 0.5) / 2 = 0.25 of the left channel, 12 dB lower but still speech, so
    // the mix is kept and the gain makes up for it.
    QTest::newRow("right inverted at half") << -0.5 << false;
}

void TestMessageConversion::cancellingChannels()
{
    QFETCH(double, right);
    QFETCH(bool, oneUsed);
    constexpr int rate = 22050;
    const std::vector<float> speech = sound::Speech(rate, 2.0, 0.5);
    // libsndfile takes the channels interleaved: left and right of one frame, then the next frame.
    std::vector<float> stereo;
    for (const float sample : speech) {
        stereo.push_back(sample);
        stereo.push_back(float(sample * right));
    }
    const QString input = dir_.filePath(QStringLiteral("stereo-%1.wav").arg(QTest::currentDataTag()));
    const QString output = dir_.filePath(QStringLiteral("stereo-%1.out.wav").arg(QTest::currentDataTag()));
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 2, stereo));

    const TConversionResult result = ConvertMessageFile(input, output, {});
    QVERIFY2(result.Outcome == TConversionOutcome::Converted, qPrintable(result.Error + " " + result.Reason));
    QCOMPARE(result.OneChannelUsed, oneUsed);
    // The channel is counted from zero, so 0 is the left one; -1 stands for a mix of both.
    QCOMPARE(result.ChannelUsed, oneUsed ? 0 : -1);
    // Speech, at the target, not the dither alone.
    const double loudness = Lufs(sound::DeviceSamples(ReadAll(output)));
    QVERIFY2(std::abs(loudness - MessageLevel::TargetLufs) <= 0.5, qPrintable(QStringLiteral("%1 LUFS").arg(loudness)));
}

void TestMessageConversion::quietRecordings_data()
{
    QTest::addColumn<double>("speechDb");   // the speech's peak
    QTest::addColumn<bool>("keepLevel");
    QTest::addColumn<TConversionOutcome>("outcome");
    // Below R128's gate: no sound, not hiss.
    QTest::newRow("-96 dBFS") << -96.0 << false << TConversionOutcome::NoSound;
    // Above the gate, but it would need more than the most gain.
    QTest::newRow("-52 dBFS") << -52.0 << false << TConversionOutcome::TooQuiet;
    // Raised by less than the most gain.
    QTest::newRow("-38 dBFS") << -38.0 << false << TConversionOutcome::Converted;
    // As it is recorded, when the operator wants it so.
    QTest::newRow("-96 dBFS, level kept") << -96.0 << true << TConversionOutcome::Converted;
    QTest::newRow("-52 dBFS, level kept") << -52.0 << true << TConversionOutcome::Converted;
}

// The two refusals differ in what they can report: a recording that is too quiet has a loudness
// and a gain it would need, one without sound is not asked for either.
void TestMessageConversion::quietRecordings()
{
    QFETCH(double, speechDb);
    QFETCH(bool, keepLevel);
    QFETCH(TConversionOutcome, outcome);
    constexpr int rate = 8000;
    QTemporaryDir folder;
    const QString input = folder.filePath("quiet.wav");
    const QString output = folder.filePath("message.wav");
    // Float: 16 bits would not hold -96 dBFS.
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, rate, 1, sound::Speech(rate, 2.0, FromDb(speechDb))));
    TConversionOptions options;
    options.KeepLevel = keepLevel;
    const TConversionResult result = ConvertMessageFile(input, output, options);
    QCOMPARE(result.Outcome, outcome);
    // A refusal names the input in its text and leaves no output file behind.
    if (outcome != TConversionOutcome::Converted) {
        QVERIFY2(result.Error.contains(input), qPrintable(result.Error));
        QVERIFY(!QFile::exists(output));
        if (outcome == TConversionOutcome::TooQuiet) {
            // The gain reported is the one the recording would need, which is more than is
            // allowed; it has not been applied to anything.
            QVERIFY(result.InputLoudness && result.GainDb > MessageLevel::MostGainDb);
            QVERIFY2(result.Error.contains("LUFS"), qPrintable(result.Error));
        }
        return;
    }
    const std::vector<double> steps = sound::DeviceSamples(ReadAll(output));
    double peak = 0;
    for (const double sample : steps)
        peak = std::max(peak, std::abs(sample));
    if (keepLevel) {
        // As recorded: under a step of speech stays the dither's.
        QVERIFY2(peak <= std::max(1.0, FromDb(speechDb) * 128 + 1.5), qPrintable(QString::number(peak)));
        QCOMPARE(result.GainDb, 0.0);
    } else {
        QVERIFY(result.GainDb > 0 && result.GainDb <= MessageLevel::MostGainDb);
        QVERIFY2(std::abs(Lufs(steps) - MessageLevel::TargetLufs) <= 0.5, qPrintable(QString::number(Lufs(steps))));
    }
}

void TestMessageConversion::silencesKeptWhenAsked()
{
    constexpr int rate = 8000;
    const QString input = dir_.filePath("padded.wav");
    const QString output = dir_.filePath("padded.out.wav");
    // 1 s of silence, 2 s of speech and 1.5 s of silence: 4.5 s, already at the device's rate, so
    // the kept message must have exactly as many samples as the input.
    const std::vector<float> samples = Padded(1.0, sound::Speech(rate, 2.0, 0.3), 1.5, rate);
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, rate, 1, samples));
    TConversionOptions options;
    options.KeepSilences = true;
    const TConversionResult kept = ConvertMessageFile(input, output, options);
    QCOMPARE(kept.Outcome, TConversionOutcome::Converted);
    QCOMPARE(kept.SoundBytes, qint64(samples.size()));
    QCOMPARE(kept.TrimmedLeadSeconds, 0.0);
    QCOMPARE(kept.TrimmedTailSeconds, 0.0);

    const TConversionResult trimmed = ConvertMessageFile(input, output, {});
    QCOMPARE(trimmed.Outcome, TConversionOutcome::Converted);
    // The speech and a margin on each side of it.
    const double expected = 2.0 + 2 * MessageLevel::MarginSeconds;
    QVERIFY2(std::abs(trimmed.SoundSeconds() - expected) < 0.1, qPrintable(QString::number(trimmed.SoundSeconds())));
    // A flash that holds the trimmed message but not the recording: it fits.
    options.KeepSilences = false;
    // The limit equals the trimmed size to the byte, so this also shows that a message as long as
    // the limit still fits.
    options.LimitBytes = trimmed.SoundBytes;
    QCOMPARE(ConvertMessageFile(input, output, options).Outcome, TConversionOutcome::Converted);
    // The same limit with nothing trimmed: 36000 samples are too many, so the limit is held
    // against what would be written.
    options.KeepSilences = true;
    QCOMPARE(ConvertMessageFile(input, output, options).Outcome, TConversionOutcome::TooLong);
}

void TestMessageConversion::nonFiniteSamplesAreSilence()
{
    // A damaged float recording: a few NaN and infinite samples in a tone.
    std::vector<float> samples = sound::Tone(ToneHz, 22050, 1, 22050);
    // One on its own, two in a row and one later on. A sum with a NaN in it is NaN, so one sample
    // let through could spoil the loudness and with it the gain of the whole message.
    for (const size_t at : {100, 5000, 5001, 12000})
        samples[at] = std::numeric_limits<float>::quiet_NaN();
    samples[7000] = std::numeric_limits<float>::infinity();
    samples[9000] = -std::numeric_limits<float>::infinity();
    const QString input = dir_.filePath("non-finite.wav");
    const QString output = dir_.filePath("non-finite.out.wav");
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 1, samples));
    QCOMPARE(ConvertMessageFile(input, output, {}).Outcome, TConversionOutcome::Converted);

    const std::vector<double> converted = sound::DeviceSamples(ReadAll(output));
    const double loudness = Lufs(converted);
    QVERIFY2(std::abs(loudness - MessageLevel::TargetLufs) <= 0.5, qPrintable(QString::number(loudness)));
    // The 10 Hz steps from 900 land on 1000 exactly, so the result can be compared for equality.
    QCOMPARE(sound::PeakFrequency(Middle(converted), DeviceSound::SampleRate, 900, 1100, 10), ToneHz);
}

void TestMessageConversion::deviceFormatPassesUntouched()
{
    // A trailing LIST chunk and an odd size: all of it is the device's file.
    const QByteArray device = MonoWav(Sound(8001), "\x80" + Chunk("LIST", "INFOISFT\4\0\0\0abc\0"));
    const QString input = dir_.filePath("device.wav");
    const QString output = dir_.filePath("device.out.wav");
    QVERIFY(WriteBytes(input, device));

    const TConversionResult result = ConvertMessageFile(input, output, {});
    QCOMPARE(result.Outcome, TConversionOutcome::PassedThrough);
    QCOMPARE(result.SoundBytes, 8001);
    // Every byte is compared, so the header, the pad byte and the chunk after the sound all have
    // to survive.
    QCOMPARE(ReadAll(output), device);

    const TSoundInfo info = ProbeSoundFile(input);
    QVERIFY(info.DeviceFormat);
    QCOMPARE(info.MessageBytes, std::optional<qint64>(8001));
    // The limit is inclusive: 8001 bytes fit in 8001 and not in 8000.
    QCOMPARE(info.Fits(8001), std::optional<bool>(true));
    QCOMPARE(info.Fits(8000), std::optional<bool>(false));
}

void TestMessageConversion::tooLongIsRefusedOrCut_data()
{
    QTest::addColumn<bool>("deviceFormat");
    QTest::addColumn<bool>("takeFirstPart");
    QTest::newRow("44.1 kHz refused") << false << false;
    QTest::newRow("44.1 kHz first part") << false << true;
    QTest::newRow("device format refused") << true << false;
    QTest::newRow("device format first part") << true << true;
}

void TestMessageConversion::tooLongIsRefusedOrCut()
{
    QFETCH(bool, deviceFormat);
    QFETCH(bool, takeFirstPart);
    QTemporaryDir folder;
    const QString input = folder.filePath("three-seconds.wav");
    const QString output = folder.filePath("message.wav");
    // 24000 samples, three seconds at the device's rate, kept at hand to compare with the part
    // that is cut out.
    const QByteArray sound = Sound(3 * 8000);
    if (deviceFormat)
        QVERIFY(WriteBytes(input, MonoWav(sound)));
    else
        QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, sound::Tone(ToneHz, 44100, 2, 3 * 44100)));

    TConversionOptions options;
    options.LimitBytes = 8001;   // an odd limit: the cut's pad byte
    options.TakeFirstPart = takeFirstPart;
    const TConversionResult result = ConvertMessageFile(input, output, options);
    // The length of the whole recording is reported both when it is refused and when it is cut.
    QVERIFY(result.InputSeconds && std::abs(*result.InputSeconds - 3.0) < 1e-9);
    if (!takeFirstPart) {
        QCOMPARE(result.Outcome, TConversionOutcome::TooLong);
        // Written as the Russian texts write numbers.
        QVERIFY2(result.Error.contains(input) && result.Error.contains("3,0 с") && result.Error.contains("1,0 с"),
                 qPrintable(result.Error));
        // The input alone is left in the folder: neither an output nor a temporary file.
        QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"three-seconds.wav"});
        return;
    }
    // A shortened device file counts as converted, not as passed through, since it gets a new
    // header and a new length.
    QCOMPARE(result.Outcome, TConversionOutcome::Converted);
    QVERIFY(result.Cut);
    QCOMPARE(result.SoundBytes, 8001);
    const QByteArray wav = ReadAll(output);
    // The limit counts bytes of sound. The header and the pad byte come on top of it: 8001 become
    // 8002 after the header.
    QCOMPARE(wav.size(), DeviceSound::HeaderBytes + 8002);
    QCOMPARE(wav.left(DeviceSound::HeaderBytes), DeviceWavHeader(8001));
    // The sound of a device file is copied and not processed, so its first 8001 bytes come out
    // unchanged.
    if (deviceFormat)
        QCOMPARE(wav.mid(DeviceSound::HeaderBytes, 8001), sound.left(8001));
}

void TestMessageConversion::readingStopsAtTheLimit()
{
    // Two minutes of 48 kHz stereo, a flash of one second: the input is
    // read only as far as it takes to know that.
    const qint64 frames = 2 * 60 * 48000;
    QByteArray recording;
    {
        const QString path = dir_.filePath("two-minutes.wav");
        QVERIFY(sound::Write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, std::vector<float>(size_t(frames * 2))));
        recording = ReadAll(path);
    }
    // The recording is converted from memory through a device that counts, so the count shows what
    // the conversion itself asked for.
    TCountingBuffer input;
    input.setData(recording);
    input.open(QIODevice::ReadOnly);
    QByteArray wav;
    QBuffer output(&wav);
    output.open(QIODevice::WriteOnly);
    TConversionOptions options;
    options.LimitBytes = DeviceSound::SampleRate;
    const TConversionResult result = ConvertMessage(input, "two-minutes.wav", output, options);
    QCOMPARE(result.Outcome, TConversionOutcome::TooLong);
    // The full two minutes are known although little was read: the length follows from the header.
    QVERIFY(result.InputSeconds && std::abs(*result.InputSeconds - 120.0) < 1e-9);
    QVERIFY(wav.isEmpty());
    // A twentieth is about 1.15 MB, or 6 s of this recording, against the 192,000 bytes that one
    // second takes.
    QVERIFY2(input.bytesRead < recording.size() / 20, qPrintable(QString::number(input.bytesRead)));
}

void TestMessageConversion::badInputs_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<TConversionOutcome>("outcome");

    QByteArray flac;
    {
        const QString path = dir_.filePath("whole.flac");
        QVERIFY(sound::Write(path, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, sound::Tone(ToneHz, 44100, 1, 44100)));
        flac = ReadAll(path);
    }
    QByteArray noSamples;
    {
        const QString path = dir_.filePath("no-samples.wav");
        QVERIFY(sound::Write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, {}));
        noSamples = ReadAll(path);
    }
    QTest::newRow("zero bytes") << QByteArray() << TConversionOutcome::NotAudio;
    QTest::newRow("text") << QByteArray("Здравствуйте! This is a greeting, typed.\n") << TConversionOutcome::NotAudio;
    QTest::newRow("noise bytes") << QByteArray(4096, '\x5A') << TConversionOutcome::NotAudio;
    QTest::newRow("riff header only") << Riff({}) << TConversionOutcome::NotAudio;
    // A sound file in good order that holds no samples: it is audio, so the outcome differs from
    // that of the rows around it.
    QTest::newRow("no samples") << noSamples << TConversionOutcome::NoSound;
    // The rate divides the number of frames to give the length, so a rate of zero has to be turned
    // down before that.
    QTest::newRow("zero rate") << Riff(Chunk("fmt ", Format(2, 0, 16)) + Chunk("data", Sound(400)))
                               << TConversionOutcome::NotAudio;
    // The marker and the stream information of a FLAC take its first 42 bytes, so these are whole
    // and describe a sound that is not there.
    QTest::newRow("flac, its header only") << flac.left(60) << TConversionOutcome::NotAudio;
}

void TestMessageConversion::badInputs()
{
    QFETCH(QByteArray, contents);
    QFETCH(TConversionOutcome, outcome);
    QTemporaryDir folder;
    // The name ends in .wav whatever the contents are, so the outcome has to come from the bytes.
    const QString input = folder.filePath("greeting.wav");
    const QString output = folder.filePath("message.wav");
    QVERIFY(WriteBytes(input, contents));

    const TConversionResult result = ConvertMessageFile(input, output, {});
    QCOMPARE(result.Outcome, outcome);
    QVERIFY2(result.Error.contains(input), qPrintable(result.Error));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"greeting.wav"});

    const TSoundInfo info = ProbeSoundFile(input);
    QVERIFY(!info.Readable);
    // The probe has to reach the same verdict as the conversion, so that a file is not shown as
    // good and then refused.
    QCOMPARE(info.Outcome, outcome);
    QVERIFY2(info.Error.contains(input), qPrintable(info.Error));
}

void TestMessageConversion::fileCutWhileRead()
{
    const QString input = dir_.filePath("vanishing.wav");
    QVERIFY(sound::Write(input, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, sound::Tone(ToneHz, 44100, 2, 5 * 44100)));
    TShrinkingFile file(input);
    // About 220,000 bytes, or 1.25 s of the five: well past the header, so the reading has begun
    // when the file shrinks.
    file.cutAt = QFileInfo(input).size() / 4;
    // Unbuffered, so that each read reaches readData with the file's true position and Qt does not
    // read ahead past the cut.
    QVERIFY(file.open(QIODevice::ReadOnly | QIODevice::Unbuffered));
    QByteArray wav;
    QBuffer output(&wav);
    output.open(QIODevice::WriteOnly);
    const TConversionResult result = ConvertMessage(file, input, output, {});
    // A failed read and not damage: the header and the size agreed when the file was opened.
    QCOMPARE(result.Outcome, TConversionOutcome::ReadFailed);
    QVERIFY(result.Error.contains(input));
    // More than a second had been read by then, and still nothing was written: the output must
    // wait until the input has been read to its end.
    QVERIFY(wav.isEmpty());
}

void TestMessageConversion::damagedRecordings_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<double>("headerSeconds");   // what the header claims
    QTest::addColumn<double>("readSeconds");     // about what can be read

    // Ten seconds of each, cut to half: a copy or a download that stopped.
    auto written = [&](const char* suffix, int format, int rate, int channels) {
        const QString path = dir_.filePath(QStringLiteral("whole-%1.%2").arg(format).arg(suffix));
        return sound::Write(path, format, rate, channels, sound::Tone(ToneHz, rate, channels, 10 * rate))
                   ? ReadAll(path)
                   : QByteArray();
    };
    const QByteArray flac = written("flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2);
    const QByteArray wav = written("wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2);
    // The header still says ten seconds. A compressed frame that was cut through cannot be
    // decoded, so slightly less than half can be read.
    QTest::newRow("flac cut to half") << flac.left(flac.size() / 2) << "flac" << 10.0 << 4.9;
    QTest::newRow("wav cut to half") << wav.left(wav.size() / 2) << "wav" << 10.0 << 5.0;
    // 40022 is half of 80044, that is 80000 samples and 44 bytes before them. 39978 samples are
    // left, about 5.0 s.
    QTest::newRow("device wav cut to half") << MonoWav(Sound(80000)).left(40022) << "wav" << 10.0 << 5.0;
    if (sound::CanWrite(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2)) {
        const QByteArray mp3 = written("mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2);
        QTest::newRow("mp3 cut to half") << mp3.left(mp3.size() / 2) << "mp3" << 10.0 << 4.9;
    }
}

void TestMessageConversion::damagedRecordings()
{
    QFETCH(QByteArray, contents);
    QFETCH(QString, suffix);
    QFETCH(double, headerSeconds);
    QFETCH(double, readSeconds);
    QVERIFY(!contents.isEmpty());
    QTemporaryDir folder;
    const QString input = folder.filePath("greeting." + suffix);
    const QString output = folder.filePath("message.wav");
    QVERIFY(WriteBytes(input, contents));

    // info: damaged, and the length is what can be read, not the header's.
    const TSoundInfo info = ProbeSoundFile(input);
    QVERIFY2(info.Readable, qPrintable(info.Error));
    QVERIFY(info.Damage);
    QCOMPARE(info.Damage->What, TDamage::CutShort);
    // What the header claims is kept beside the length that can be read, so both can be shown.
    QVERIFY(info.Damage->HeaderSeconds && std::abs(*info.Damage->HeaderSeconds - headerSeconds) < 0.05);
    QVERIFY2(info.Seconds && std::abs(*info.Seconds - readSeconds) < 0.15, qPrintable(QString::number(*info.Seconds)));

    // Refused, nothing written...
    const TConversionResult refused = ConvertMessageFile(input, output, {});
    QCOMPARE(refused.Outcome, TConversionOutcome::Damaged);
    QVERIFY2(refused.Error.contains(input)
                 && refused.Error.contains(QString::number(headerSeconds, 'f', 1).replace('.', ',') + " с"),
             qPrintable(refused.Error));
    QCOMPARE(QDir(folder.path()).entryList(QDir::Files), QStringList{"greeting." + suffix});

    // ...unless accepted: the sound that can be read.
    TConversionOptions options;
    // The same file and the same output path as in the refusal; this option alone makes the
    // difference.
    options.AcceptDamaged = true;
    const TConversionResult accepted = ConvertMessageFile(input, output, options);
    QVERIFY2(accepted.Outcome == TConversionOutcome::Converted, qPrintable(accepted.Error + " " + accepted.Reason));
    QVERIFY(accepted.Damage);
    QVERIFY2(std::abs(accepted.SoundSeconds() - readSeconds) < 0.15, qPrintable(QString::number(accepted.SoundSeconds())));
    const QByteArray wav = ReadAll(output);
    // The header has to state the length of the sound that was written, not the ten seconds that
    // the damaged file claimed.
    QCOMPARE(wav.left(DeviceSound::HeaderBytes), DeviceWavHeader(quint32(accepted.SoundBytes)));
}

void TestMessageConversion::headerBeyondTheFile()
{
    // A FLAC of a second whose header claims 2^36 - 1 samples: more than its
    // bytes can hold. Not believed, not reserved for, refused; accepted, a
    // flash of 4 GB costs only the second there is.
    const QString whole = dir_.filePath("second.flac");
    QVERIFY(sound::Write(whole, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 8000, 1, sound::Tone(ToneHz, 8000, 1, 8000)));
    const QString input = dir_.filePath("claims-too-much.flac");
    // FLAC keeps the number of samples in 36 bits, so this is the largest claim the header can
    // make.
    QVERIFY(WriteBytes(input, sound::FlacClaiming(ReadAll(whole), (quint64(1) << 36) - 1)));
    const QString output = dir_.filePath("claims-too-much.out.wav");

    const TSoundInfo info = ProbeSoundFile(input);
    QVERIFY(info.Readable && info.Damage);
    QCOMPARE(info.Damage->What, TDamage::LengthBeyondFile);
    QVERIFY(info.Seconds && std::abs(*info.Seconds - 1.0) < 0.01);
    // The answer comes from the second that is there: by the header's number the message would not
    // fit.
    QCOMPARE(info.Fits(8000), std::optional<bool>(true));

    TConversionOptions options;
    options.LimitBytes = 0xFFFFFFFFLL;
    const TConversionResult refused = ConvertMessageFile(input, output, options);
    // The claim of some 68.7 thousand million samples is beyond even this limit, yet the outcome
    // is damage and not a message too long: a length that is not believed is not held against the
    // limit.
    QCOMPARE(refused.Outcome, TConversionOutcome::Damaged);
    QVERIFY(!refused.InputSeconds);   // not the header's 8589934.6 s
    QVERIFY(!QFile::exists(output));

    options.AcceptDamaged = true;
    const TConversionResult accepted = ConvertMessageFile(input, output, options);
    QVERIFY2(accepted.Succeeded(), qPrintable(accepted.Error + " " + accepted.Reason));
    // The input is at the device's rate, so its 8000 samples give 8000 bytes exactly.
    QCOMPARE(accepted.SoundBytes, 8000);
}

void TestMessageConversion::formatTexts()
{
    // Built from the format's properties: the operator's language (Russian,
    // the source, here without a translator) and quillon-cli's fixed English.
    const TSoundFormat stereo{SF_FORMAT_WAV, SF_FORMAT_PCM_U8, 8000, 2, false};
    QCOMPARE(stereo.Text(), QString("WAV, PCM 8 бит без знака, 8000 Гц, стерео"));
    QCOMPARE(stereo.EnglishText(), QString("WAV, unsigned 8-bit PCM, 8000 Hz, stereo"));
    // MP3 has no fixed sample size, so its text goes from the format straight to the rate.
    const TSoundFormat mp3{SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III, 44100, 1, false};
    QCOMPARE(mp3.EnglishText(), QString("MP3, 44100 Hz, mono"));
    const TSoundFormat flac{SF_FORMAT_FLAC, SF_FORMAT_PCM_24, 48000, 6, false};
    // The Russian text puts the number after the noun, a form that suits any count of channels.
    QCOMPARE(flac.Text(), QString("FLAC, 24 бит, 48000 Гц, каналов: 6"));
    QCOMPARE(flac.EnglishText(), QString("FLAC, 24-bit, 48000 Hz, 6 channels"));
}

// Runs on a QCoreApplication, so no display is needed. The class is defined in this source file,
// so the code moc makes for it has to be included after it.
QTEST_GUILESS_MAIN(TestMessageConversion)
#include "tst_message_conversion.moc"
