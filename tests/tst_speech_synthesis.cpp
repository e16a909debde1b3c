// A greeting from typed text: what eSpeak NG says becomes the device's
// message; texts it cannot or must not say are refused with nothing
// written; the limit of the flash; markup is spoken, never obeyed.

#include "core/conversion/speech_synthesis.h"

#include <QBuffer>
#include <QtEndian>
#include <QtTest>

#include <cmath>
#include <ebur128.h>

namespace {
struct TSpoken {
    TSpeechResult result;
    QByteArray written;   // what reached the output
};

TSpoken Speak(const QString& text, TSpeechVoice voice = TSpeechVoice::Russian, int rate = SpeechRate::Default,
              qint64 limitBytes = DeviceSound::DefaultLimitBytes, bool takeFirstPart = false, int volume = 100)
{
    TSpoken spoken;
    QBuffer output(&spoken.written);
    output.open(QIODevice::WriteOnly);
    TSpeechRequest request;
    request.Text = text;
    request.Voice = voice;
    request.WordsPerMinute = rate;
    request.Volume = volume;
    TConversionOptions options;
    options.LimitBytes = limitBytes;
    options.TakeFirstPart = takeFirstPart;
    spoken.result = ConvertSpeech(request, output, options);
    return spoken;
}

// The message's samples (8-bit unsigned) of a device WAV.
QByteArray SoundOf(const QByteArray& wav)
{
    if (wav.size() < DeviceSound::HeaderBytes)
        return {};
    return wav.mid(DeviceSound::HeaderBytes, qFromLittleEndian<quint32>(wav.constData() + 40));
}

// The share of 20 ms stretches whose level stands well above the 8-bit
// dither's (well under one step): the share of the message that is voice.
double VoicedShare(const QByteArray& sound)
{
    constexpr int Stretch = DeviceSound::SampleRate / 50;
    int stretches = 0;
    int voiced = 0;
    for (qsizetype start = 0; start + Stretch <= sound.size(); start += Stretch) {
        double energy = 0;
        for (qsizetype i = start; i < start + Stretch; ++i) {
            const double value = double(quint8(sound[i])) - 128.0;
            energy += value * value;
        }
        ++stretches;
        voiced += std::sqrt(energy / Stretch) > 3.0;
    }
    return stretches ? double(voiced) / stretches : 0.0;
}

// The loudness (LUFS, EBU R128) of a message's 8-bit samples.
double Lufs(const QByteArray& sound)
{
    std::vector<double> samples;
    samples.reserve(size_t(sound.size()));
    for (const char byte : sound)
        samples.push_back((double(quint8(byte)) - 128.0) / 128.0);
    ebur128_state* meter = ebur128_init(1, DeviceSound::SampleRate, EBUR128_MODE_I);
    ebur128_add_frames_double(meter, samples.data(), samples.size());
    double loudness = -HUGE_VAL;
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    return loudness;
}

const QString Greeting = QStringLiteral("Здравствуйте, вы позвонили в компанию, оставайтесь на линии.");
}  // namespace

class TestSpeechSynthesis : public QObject {
    Q_OBJECT

private slots:
    void speaksInEitherVoice_data();
    void speaksInEitherVoice();
    void rateChangesTheLength();
    void refusedTexts_data();
    void refusedTexts();
    void markupIsSpokenNotObeyed();
    void quietAndLoudVoicesEndAlike();
    void longerThanTheFlash();
    void lengthOfAVeryLongTextIsEstimated();
};

void TestSpeechSynthesis::speaksInEitherVoice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("voice");
    QTest::newRow("Russian") << Greeting << int(TSpeechVoice::Russian);
    QTest::newRow("English") << QStringLiteral("Hello, you have reached us. Please hold the line.")
                             << int(TSpeechVoice::English);
    // The Russian voice says a Latin name in English rather than refusing it.
    QTest::newRow("Russian with a Latin name") << QStringLiteral("Вы позвонили в Quillon.") << int(TSpeechVoice::Russian);
}

void TestSpeechSynthesis::speaksInEitherVoice()
{
    QFETCH(QString, text);
    QFETCH(int, voice);
    const TSpoken spoken = Speak(text, TSpeechVoice(voice));
    QVERIFY2(spoken.result.Succeeded(), qPrintable(spoken.result.EnglishError));
    QVERIFY(spoken.result.Error.isEmpty());
    const QByteArray sound = SoundOf(spoken.written);
    QCOMPARE(qint64(sound.size()), spoken.result.Conversion.SoundBytes);
    // A sentence takes seconds, and most of it is voice, not silence.
    QVERIFY2(sound.size() > DeviceSound::SampleRate, qPrintable(QString::number(sound.size())));
    QVERIFY2(VoicedShare(sound) > 0.5, qPrintable(QString::number(VoicedShare(sound))));
    QVERIFY(spoken.result.SpokenSeconds > 1.0);
    QVERIFY(!spoken.result.SpokenSecondsEstimated);
}

void TestSpeechSynthesis::rateChangesTheLength()
{
    const TSpoken slow = Speak(Greeting, TSpeechVoice::Russian, SpeechRate::Slowest);
    const TSpoken fast = Speak(Greeting, TSpeechVoice::Russian, SpeechRate::Fastest);
    QVERIFY(slow.result.Succeeded() && fast.result.Succeeded());
    // 80 against 450 words a minute: pauses stretch less than words, but the
    // slow greeting is still far longer.
    QVERIFY2(slow.result.Conversion.SoundBytes > 2 * fast.result.Conversion.SoundBytes,
             qPrintable(QStringLiteral("%1 vs %2")
                            .arg(slow.result.Conversion.SoundBytes)
                            .arg(fast.result.Conversion.SoundBytes)));
}

void TestSpeechSynthesis::refusedTexts_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("voice");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("english");   // in the fixed English words
    QTest::newRow("empty") << QString() << int(TSpeechVoice::Russian) << int(TSpeechProblem::EmptyText)
                           << "the text is empty";
    QTest::newRow("spaces and line ends") << QStringLiteral(" \n\t ") << int(TSpeechVoice::English)
                                          << int(TSpeechProblem::EmptyText) << "the text is empty";
    QTest::newRow("only punctuation") << QStringLiteral("!!! ...") << int(TSpeechVoice::Russian)
                                      << int(TSpeechProblem::NothingSpoken) << "the voice says nothing of this text";
    QTest::newRow("Chinese for the Russian voice")
        << QStringLiteral("Привет 你好 你") << int(TSpeechVoice::Russian) << int(TSpeechProblem::UnknownLetters)
        << "the Russian voice cannot read the letters \"你好\"";
    QTest::newRow("Cyrillic for the English voice")
        << QStringLiteral("Hello Да") << int(TSpeechVoice::English) << int(TSpeechProblem::UnknownLetters)
        << "the English voice cannot read the letters \"Да\"";
    QTest::newRow("more characters than any flash speaks")
        << QString(LongestSpeechText + 1, u'а') << int(TSpeechVoice::Russian) << int(TSpeechProblem::TooManyCharacters)
        << QStringLiteral("the text is longer than %1 characters").arg(LongestSpeechText);
}

void TestSpeechSynthesis::refusedTexts()
{
    QFETCH(QString, text);
    QFETCH(int, voice);
    QFETCH(int, problem);
    QFETCH(QString, english);
    const TSpoken spoken = Speak(text, TSpeechVoice(voice));
    QCOMPARE(int(spoken.result.Problem), problem);
    QVERIFY(!spoken.result.Succeeded());
    QVERIFY2(spoken.result.EnglishError.startsWith(english), qPrintable(spoken.result.EnglishError));
    QVERIFY(!spoken.result.Error.isEmpty());
    QVERIFY2(spoken.written.isEmpty(), "nothing is written for a refused text");
}

// A typed text is plain text: a pause in SSML would make the voice say
// nothing, and eSpeak would hand an <audio> element's file name to the
// program; read as text, the markup is said aloud.
void TestSpeechSynthesis::markupIsSpokenNotObeyed()
{
    const TSpoken pause = Speak(QStringLiteral("<speak><break time=\"3s\"/></speak>"), TSpeechVoice::English);
    QVERIFY2(pause.result.Succeeded(), qPrintable(pause.result.EnglishError));
    const QByteArray sound = SoundOf(pause.written);
    QVERIFY2(VoicedShare(sound) > 0.5, "the markup's words are heard");

    // A NUL inside the text does not end it: what follows is spoken too.
    const TSpoken whole = Speak(QStringLiteral("Здравствуйте") + QChar(0) + QStringLiteral(" и до свидания"));
    const TSpoken first = Speak(QStringLiteral("Здравствуйте"));
    QVERIFY(whole.result.Succeeded() && first.result.Succeeded());
    QVERIFY(whole.result.Conversion.SoundBytes > first.result.Conversion.SoundBytes * 3 / 2);
}

// The same greeting spoken quietly and loudly comes out at one loudness,
// with nothing clipped and no more than the margin of silence at its ends.
void TestSpeechSynthesis::quietAndLoudVoicesEndAlike()
{
    const TSpoken quiet = Speak(Greeting, TSpeechVoice::Russian, SpeechRate::Default, DeviceSound::DefaultLimitBytes,
                                false, 10);
    const TSpoken loud = Speak(Greeting, TSpeechVoice::Russian, SpeechRate::Default, DeviceSound::DefaultLimitBytes,
                               false, 200);
    QVERIFY2(quiet.result.Succeeded(), qPrintable(quiet.result.EnglishError));
    QVERIFY2(loud.result.Succeeded(), qPrintable(loud.result.EnglishError));
    // Spoken ten times more quietly, and raised to the line's loudness.
    QVERIFY2(quiet.result.Conversion.GainDb > loud.result.Conversion.GainDb + 10,
             qPrintable(QStringLiteral("%1 / %2 dB").arg(quiet.result.Conversion.GainDb).arg(loud.result.Conversion.GainDb)));
    const double quietLufs = Lufs(SoundOf(quiet.written));
    const double loudLufs = Lufs(SoundOf(loud.written));
    QVERIFY2(std::abs(quietLufs - loudLufs) <= 1.0, qPrintable(QStringLiteral("%1 / %2 LUFS").arg(quietLufs).arg(loudLufs)));
    QVERIFY2(std::abs(loudLufs - MessageLevel::TargetLufs) <= 1.0, qPrintable(QString::number(loudLufs)));
    for (const TSpoken* spoken : {&quiet, &loud}) {
        const QByteArray sound = SoundOf(spoken->written);
        QVERIFY(!sound.contains(char(0)) && !sound.contains(char(255)));
        // What is left of the pauses at either end is no longer than the margin.
        const int margin = int(MessageLevel::MarginSeconds * DeviceSound::SampleRate) + DeviceSound::SampleRate / 50;
        auto quietRun = [&](auto begin, auto end) {
            int run = 0;
            for (auto it = begin; it != end && std::abs(int(quint8(*it)) - 128) <= 4; ++it)
                ++run;
            return run;
        };
        QVERIFY2(quietRun(sound.begin(), sound.end()) <= margin, "silence before the voice");
        QVERIFY2(quietRun(sound.rbegin(), sound.rend()) <= margin, "silence after the voice");
    }
}

// A text longer than the flash: refused with both lengths, or its first
// part kept when asked.
void TestSpeechSynthesis::longerThanTheFlash()
{
    const qint64 oneSecond = DeviceSound::SampleRate;
    const TSpoken refused = Speak(Greeting + Greeting, TSpeechVoice::Russian, SpeechRate::Default, oneSecond);
    QCOMPARE(refused.result.Problem, TSpeechProblem::TooLong);
    QVERIFY(refused.written.isEmpty());
    QVERIFY(refused.result.SpokenSeconds > 5.0);
    QVERIFY2(refused.result.EnglishError.contains(QStringLiteral("the flash holds 1.0 s")),
             qPrintable(refused.result.EnglishError));
    QVERIFY2(refused.result.EnglishError.contains(QString::number(refused.result.SpokenSeconds, 'f', 1)),
             qPrintable(refused.result.EnglishError));

    const TSpoken cut = Speak(Greeting + Greeting, TSpeechVoice::Russian, SpeechRate::Default, oneSecond, true);
    QVERIFY2(cut.result.Succeeded(), qPrintable(cut.result.EnglishError));
    QVERIFY(cut.result.Conversion.Cut);
    QCOMPARE(SoundOf(cut.written).size(), oneSecond);
}

// Speaking stops once the speech cannot fit; the whole text's length is
// then told from how far the voice had come, close to the real one.
void TestSpeechSynthesis::lengthOfAVeryLongTextIsEstimated()
{
    QString text;
    for (int i = 0; i < 40; ++i)
        text += Greeting + u' ';
    const TSpoken whole = Speak(text);
    QVERIFY2(whole.result.Succeeded(), qPrintable(whole.result.EnglishError));
    QVERIFY(!whole.result.SpokenSecondsEstimated);
    const TSpoken stopped = Speak(text, TSpeechVoice::Russian, SpeechRate::Default, 2 * DeviceSound::SampleRate);
    QCOMPARE(stopped.result.Problem, TSpeechProblem::TooLong);
    QVERIFY(stopped.result.SpokenSecondsEstimated);
    QVERIFY2(stopped.result.EnglishError.startsWith(QStringLiteral("the text takes about ")),
             qPrintable(stopped.result.EnglishError));
    const double ratio = stopped.result.SpokenSeconds / whole.result.SpokenSeconds;
    QVERIFY2(ratio > 0.8 && ratio < 1.25, qPrintable(QStringLiteral("estimated %1 s of %2 s")
                                                         .arg(stopped.result.SpokenSeconds)
                                                         .arg(whole.result.SpokenSeconds)));
}

QTEST_GUILESS_MAIN(TestSpeechSynthesis)
#include "tst_speech_synthesis.moc"
