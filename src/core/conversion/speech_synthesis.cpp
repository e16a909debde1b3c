/*
 * Speaks a text with eSpeak NG into memory, wraps the samples as a 16-bit WAV and hands that to
 * ConvertMessage, which makes the device's message. The text is checked first, then the voice,
 * rate and volume are set, and the callback gathers blocks while espeak_Synth runs; a thread-local
 * pointer links the two. The synthesis reports only a problem code, and ConvertSpeech turns it
 * into one text for the operator and one in English. The file variant wraps the same path in a
 * writer that is committed only after success.
 */
#include "core/conversion/speech_synthesis.h"

#include "platform/language.h"
#include "platform/number_text.h"
#include "platform/safe_file.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QSet>

#include <espeak-ng/speak_lib.h>

#include <algorithm>
#include <cmath>

namespace {
// Speech beyond the message's limit that is still kept: the conversion trims
// the pauses before and after, so a text whose raw speech is a little longer
// than the limit may still fit.
constexpr double SpokenSlackSeconds = 5.0;
// Below this peak (of 32767) the synthesiser made silence, not speech.
constexpr int SilentPeak = 64;

// eSpeak NG is started once for the process; its sample rate, or 0 when it
// could not start (no library data).
int SynthesizerRate()
{
    // The static is initialised by the first call, and concurrent first calls wait for it. A
    // failed start is remembered too: the 0 stays for the life of the process and every later
    // synthesis reports NoSynthesizer.
    static const int rate = [] {
        // Without DONT_EXIT a missing voice data folder ends the program.
        const int got = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 500, nullptr, espeakINITIALIZE_DONT_EXIT);
        // A failed start returns a negative error code; it is folded into 0 so that callers have
        // one value to test.
        return got > 0 ? got : 0;
    }();
    return rate;
}

// What one synthesis collects through eSpeak's callback.
struct TSpeechCapture {
    // Mono samples at the rate SynthesizerRate() returned, never more than keepSamples of them.
    std::vector<qint16> samples;
    qint64 totalSamples = 0;    // spoken, kept or not
    qint64 keepSamples = 0;     // the most kept; speaking stops beyond them
    int textPosition = 0;       // how far into the text the voice has come (characters)
    bool stopped = false;       // stopped at keepSamples
};

// The synthesis under way. Not taken from the events' user data: a block of
// sound may come with no event at all.
thread_local TSpeechCapture* currentCapture = nullptr;

// eSpeak calls this for each block during espeak_Synth; returning 0 asks for more and 1 ends the
// synthesis. With synchronous output it runs on the thread that called espeak_Synth, which is why
// a thread-local pointer reaches it.
int CaptureSamples(short* samples, int count, espeak_EVENT* events)
{
    TSpeechCapture* capture = currentCapture;
    if (!capture)
        return 1;
    // The list has no count, only a terminating event, so the terminator must be tested before an
    // event is used.
    for (espeak_EVENT* event = events; event && event->type != espeakEVENT_LIST_TERMINATED; ++event) {
        if (event->type == espeakEVENT_WORD || event->type == espeakEVENT_SENTENCE)
            capture->textPosition = std::max(capture->textPosition, event->text_position);
    }
    if (samples && count > 0) {
        // Only what still fits is stored, but the whole block is counted. With keepSamples 100, 90
        // stored and a block of 30, 10 are stored, the total becomes 120 and the speech stops.
        const qint64 room = std::max<qint64>(0, capture->keepSamples - qint64(capture->samples.size()));
        capture->samples.insert(capture->samples.end(), samples, samples + std::min<qint64>(count, room));
        capture->totalSamples += count;
        // Strictly more: speech that fills keepSamples exactly is complete and is not marked as
        // stopped.
        if (capture->totalSamples > capture->keepSamples) {
            capture->stopped = true;
            return 1;   // no more: the speech is longer than the message may be
        }
    }
    return 0;
}

const char* VoiceName(TSpeechVoice voice)
{
    return voice == TSpeechVoice::English ? "en" : "ru";
}

// Whether the voice reads letters of this script: Russian reads Cyrillic and
// says Latin words in English; English reads Latin.
bool VoiceReads(TSpeechVoice voice, QChar::Script script)
{
    // Common and Inherited hold characters shared between scripts, so they are accepted for either
    // voice. A script not named here counts as unreadable.
    switch (script) {
    case QChar::Script_Common:
    case QChar::Script_Inherited:
    case QChar::Script_Latin: return true;
    case QChar::Script_Cyrillic: return voice == TSpeechVoice::Russian;
    default: return false;
    }
}

// The text as it is spoken: control characters (a NUL would end it early)
// become spaces.
QString SpokenText(const QString& text)
{
    // Each replacement is one character for one, so the length and the positions eSpeak reports
    // still match the text. Newlines stay as they are.
    QString spoken = text;
    for (QChar& c : spoken)
        if (c.category() == QChar::Other_Control && c != u'\n')
            c = u' ';
    return spoken;
}

// The distinct letters the voice cannot read, in order of first appearance; empty means that the
// text may be spoken. Digits, signs and spaces are not letters and never appear here. Upper and
// lower case count as two letters.
QString LettersNotRead(const QString& text, TSpeechVoice voice)
{
    QString letters;
    QSet<char32_t> seen;
    // Whole code points, so that a letter stored as a surrogate pair is tested and shown as one.
    for (const char32_t code : text.toUcs4()) {
        if (!QChar::isLetter(code) || VoiceReads(voice, QChar::script(code)) || seen.contains(code))
            continue;
        seen.insert(code);
        // The size already includes this letter: the eighth is still shown, while a ninth only
        // makes the ellipsis appear.
        if (seen.size() <= 8)
            letters += QString::fromUcs4(&code, 1);
    }
    if (seen.size() > 8)
        letters += QStringLiteral("…");
    return letters;
}

// A canonical WAV with a 44-byte header. Numbers are written byte by byte, low byte first, so the
// result does not depend on the machine's byte order.
QByteArray WavOf(const std::vector<qint16>& samples, int rate)
{
    const quint32 dataBytes = quint32(samples.size() * sizeof(qint16));
    QByteArray wav;
    wav.reserve(int(44 + dataBytes));
    auto le16 = [&](quint16 v) {
        wav.append(char(v & 0xFF));
        wav.append(char(v >> 8));
    };
    auto le32 = [&](quint32 v) {
        le16(quint16(v & 0xFFFF));
        le16(quint16(v >> 16));
    };
    wav.append("RIFF");
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data header make 36, plus the sound.
    le32(36 + dataBytes);
    wav.append("WAVEfmt ");
    le32(16);
    le16(1);   // PCM
    le16(1);   // mono
    le32(quint32(rate));
    // Bytes per second, then bytes per frame, then bits per sample; all three must agree with one
    // channel of 16 bits, or a decoder misreads the sound.
    le32(quint32(rate) * 2);
    le16(2);
    le16(16);
    wav.append("data");
    le32(dataBytes);
    for (const qint16 sample : samples)
        le16(quint16(sample));
    return wav;
}

// With any problem set, wav is empty and seconds is 0. When estimated is true, wav holds only the
// first part of the speech while seconds is a guess for the whole text.
struct TSynthesis {
    TSpeechProblem problem = TSpeechProblem::None;
    QString unknownLetters;
    QByteArray wav;
    double seconds = 0;
    bool estimated = false;
};

// limitBytes counts bytes of the finished device message, not of the speech made here. The text
// checks come before the library is touched, so a bad text is reported as such even where eSpeak
// is missing.
TSynthesis Synthesize(const TSpeechRequest& request, qint64 limitBytes)
{
    TSynthesis synthesis;
    const QString text = SpokenText(request.Text);
    // Tested after the control characters became spaces, so a text made only of them counts as
    // empty.
    if (text.trimmed().isEmpty()) {
        synthesis.problem = TSpeechProblem::EmptyText;
        return synthesis;
    }
    if (text.size() > LongestSpeechText) {
        synthesis.problem = TSpeechProblem::TooManyCharacters;
        return synthesis;
    }
    synthesis.unknownLetters = LettersNotRead(text, request.Voice);
    if (!synthesis.unknownLetters.isEmpty()) {
        synthesis.problem = TSpeechProblem::UnknownLetters;
        return synthesis;
    }
    const int rate = SynthesizerRate();
    // The rate is tested first because no voice may be selected in a library that did not start.
    if (rate == 0 || espeak_SetVoiceByName(VoiceName(request.Voice)) != EE_OK) {
        synthesis.problem = TSpeechProblem::NoSynthesizer;
        return synthesis;
    }
    // The final 0 makes the value absolute rather than relative to the current one. These settings
    // belong to the library, not to a request, so they are set anew for every synthesis.
    espeak_SetParameter(espeakRATE, std::clamp(request.WordsPerMinute, SpeechRate::Slowest, SpeechRate::Fastest), 0);
    espeak_SetParameter(espeakVOLUME, std::clamp(request.Volume, 0, 200), 0);
    espeak_SetSynthCallback(CaptureSamples);

    TSpeechCapture capture;
    // For a limit of 80000 bytes this is 10 s plus 5 s of slack; at 22050 Hz that keeps 330750
    // samples.
    const double keepSeconds = double(limitBytes) / DeviceSound::SampleRate + SpokenSlackSeconds;
    capture.keepSamples = qint64(std::ceil(keepSeconds * rate));
    const QByteArray utf8 = text.toUtf8();
    // Plain text: neither SSML nor phoneme codes are obeyed.
    currentCapture = &capture;
    // The size includes the terminating NUL. The call returns only after the last callback, so the
    // local capture and the UTF-8 bytes outlive their use.
    const espeak_ERROR error =
        espeak_Synth(utf8.constData(), size_t(utf8.size()) + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, nullptr);
    // Cleared at once, so that no pointer to a local that is about to go remains.
    currentCapture = nullptr;
    // A stop requested by the callback is a normal end here, whatever status it leaves behind.
    if (error != EE_OK && !capture.stopped) {
        synthesis.problem = TSpeechProblem::NoSynthesizer;
        return synthesis;
    }
    // Widened to int before the absolute value, as 32768 does not fit 16 bits.
    const auto loudest = std::max_element(capture.samples.begin(), capture.samples.end(),
                                          [](qint16 a, qint16 b) { return std::abs(int(a)) < std::abs(int(b)); });
    // The empty test must come first: max_element then returns the end, which may not be read.
    if (capture.samples.empty() || std::abs(int(*loudest)) < SilentPeak) {
        synthesis.problem = TSpeechProblem::NothingSpoken;
        return synthesis;
    }
    synthesis.seconds = double(capture.totalSamples) / rate;
    if (capture.stopped) {
        // The voice had come this far into the text: the rest takes as long
        // again in proportion.
        const qsizetype characters = text.toUcs4().size();
        // At least 1, as the voice may be stopped before any word or sentence event, and this
        // divides below.
        const int spokenCharacters = std::max(1, capture.textPosition);
        // Stopped after 15 s at character 300 of 1200, the text is taken to last 60 s. The maximum
        // keeps the guess from falling below what was already spoken.
        synthesis.seconds = std::max(synthesis.seconds, synthesis.seconds * double(characters) / spokenCharacters);
        synthesis.estimated = true;
    }
    synthesis.wav = WavOf(capture.samples, rate);
    return synthesis;
}

QString Seconds(double seconds, const QLocale& locale)
{
    return FixedNumberText(seconds, 1, locale);
}

// One message in two forms: the Russian one is also the key for the translation lookup, the
// English one is used as it stands. Both are UTF-8.
struct TSpeechWords {
    const char* russian;
    const char* english;
};

constexpr TSpeechWords kEmptyText{QT_TRANSLATE_NOOP("SpeechSynthesis", "Текст сообщения пуст!"), "the text is empty"};
constexpr TSpeechWords kTooManyCharacters{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "Текст длиннее %1 знаков: столько не поместится на FLASH!"),
    "the text is longer than %1 characters: that much does not fit any flash"};
constexpr TSpeechWords kUnknownLetters{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "Голос «%1» не может прочесть буквы «%2»!"),
    "the %1 voice cannot read the letters \"%2\""};
constexpr TSpeechWords kNothingSpoken{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "В тексте нет ничего, что голос мог бы произнести!"),
    "the voice says nothing of this text"};
constexpr TSpeechWords kTooLong{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "Текст звучит %1 с, а на FLASH помещается %2 с!"),
    "the text takes %1 s to say, the flash holds %2 s"};
constexpr TSpeechWords kTooLongEstimated{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "Текст звучит около %1 с, а на FLASH помещается %2 с!"),
    "the text takes about %1 s to say, the flash holds %2 s"};
constexpr TSpeechWords kNoSynthesizer{
    QT_TRANSLATE_NOOP("SpeechSynthesis", "Синтезатор речи eSpeak NG или его голос «%1» не установлен!"),
    "the speech synthesiser eSpeak NG or its %1 voice is not installed"};

// The context must equal the one in QT_TRANSLATE_NOOP above, or the lookup finds nothing and the
// Russian text is returned.
QString Translated(const TSpeechWords& words)
{
    return QCoreApplication::translate("SpeechSynthesis", words.russian);
}

// Arguments are filled in one at a time, each replacing the lowest-numbered placeholder left, so
// their order must follow the numbering. An argument containing a placeholder itself would be
// filled by the next one.
void Fail(TSpeechResult& result, TSpeechProblem problem, const TSpeechWords& words, const QStringList& russianArgs,
          const QStringList& englishArgs)
{
    result.Problem = problem;
    result.Error = Translated(words);
    result.EnglishError = QString::fromUtf8(words.english);
    for (const QString& arg : russianArgs)
        result.Error = result.Error.arg(arg);
    for (const QString& arg : englishArgs)
        result.EnglishError = result.EnglishError.arg(arg);
}

// For the English messages only; SpeechVoiceName gives each voice's name in its own language
// instead.
QString EnglishVoiceName(TSpeechVoice voice)
{
    return voice == TSpeechVoice::English ? QStringLiteral("English") : QStringLiteral("Russian");
}

// SpokenSeconds and SpokenSecondsEstimated must already be set in result: they supply the figure
// and choose between the exact and the "about" wording.
void FailTooLong(TSpeechResult& result, double limitSeconds)
{
    const QLocale english = NumberLocale(TWording::AsWritten);
    const TSpeechWords& words = result.SpokenSecondsEstimated ? kTooLongEstimated : kTooLong;
    Fail(result, TSpeechProblem::TooLong, words,
         {Seconds(result.SpokenSeconds, NumberLocale()), Seconds(limitSeconds, NumberLocale())},
         {Seconds(result.SpokenSeconds, english), Seconds(limitSeconds, english)});
}
}  // namespace

// Every installed language other than English gives the Russian voice.
TSpeechVoice DefaultSpeechVoice()
{
    return InstalledLanguage() == TLanguage::English ? TSpeechVoice::English : TSpeechVoice::Russian;
}

QString SpeechVoiceCode(TSpeechVoice voice)
{
    return QString::fromLatin1(VoiceName(voice));
}

QString SpeechVoiceName(TSpeechVoice voice)
{
    return voice == TSpeechVoice::English ? QStringLiteral("English") : QStringLiteral("Русский");
}

// The raw speech at the synthesiser's own rate, not the device's format; empty when problem is not
// None. A text that runs past the default limit and its slack comes back as its first part, with
// None.
QByteArray SynthesizeSpeechWav(const TSpeechRequest& request, TSpeechProblem* problem)
{
    const TSynthesis synthesis = Synthesize(request, DeviceSound::DefaultLimitBytes);
    if (problem)
        *problem = synthesis.problem;
    return synthesis.wav;
}

// Problems found before the conversion return early with nothing written to output. The spoken
// length is filled in before the problem is examined, as the TooLong texts need it.
TSpeechResult ConvertSpeech(const TSpeechRequest& request, QIODevice& output, const TConversionOptions& options)
{
    TSpeechResult result;
    const qint64 limit = std::max<qint64>(0, options.LimitBytes);
    const double limitSeconds = double(limit) / DeviceSound::SampleRate;
    const TSynthesis synthesis = Synthesize(request, limit);
    result.SpokenSeconds = synthesis.seconds;
    result.SpokenSecondsEstimated = synthesis.estimated;
    result.Conversion.LimitBytes = limit;
    switch (synthesis.problem) {
    case TSpeechProblem::None: break;
    case TSpeechProblem::EmptyText: Fail(result, synthesis.problem, kEmptyText, {}, {}); return result;
    case TSpeechProblem::TooManyCharacters:
        Fail(result, synthesis.problem, kTooManyCharacters, {QString::number(LongestSpeechText)},
             {QString::number(LongestSpeechText)});
        return result;
    case TSpeechProblem::UnknownLetters:
        result.UnknownLetters = synthesis.unknownLetters;
        Fail(result, synthesis.problem, kUnknownLetters, {SpeechVoiceName(request.Voice), synthesis.unknownLetters},
             {EnglishVoiceName(request.Voice), synthesis.unknownLetters});
        return result;
    case TSpeechProblem::NothingSpoken: Fail(result, synthesis.problem, kNothingSpoken, {}, {}); return result;
    case TSpeechProblem::NoSynthesizer:
    default:
        Fail(result, TSpeechProblem::NoSynthesizer, kNoSynthesizer, {SpeechVoiceName(request.Voice)},
             {EnglishVoiceName(request.Voice)});
        return result;
    }
    // An estimate means that the speech passed even the slack. With a limit of 10 s, 16 s of
    // speech is refused here, while 12 s goes on and may fit once its silences are trimmed. When
    // the first part is wanted, the kept samples already exceed the limit, so they suffice.
    if (synthesis.estimated && !options.TakeFirstPart) {
        FailTooLong(result, limitSeconds);
        return result;
    }

    // QBuffer needs a modifiable array that outlives it, and synthesis is const, hence this copy.
    QByteArray wav = synthesis.wav;
    QBuffer input(&wav);
    input.open(QIODevice::ReadOnly);
    // Replaces the whole Conversion, including the limit set above for the early returns.
    result.Conversion = ConvertMessage(input, QStringLiteral("speech"), output, options);
    switch (result.Conversion.Outcome) {
    case TConversionOutcome::Converted:
    case TConversionOutcome::PassedThrough: break;
    case TConversionOutcome::TooLong: FailTooLong(result, limitSeconds); break;
    case TConversionOutcome::NoSound: Fail(result, TSpeechProblem::NothingSpoken, kNothingSpoken, {}, {}); break;
    default:
        // A write or memory failure: the conversion's own words, which name
        // the output (or nothing of the input, which is ours).
        result.Problem = TSpeechProblem::ConversionFailed;
        result.Error = result.Conversion.Error;
        result.EnglishError = result.Conversion.Reason;
        break;
    }
    return result;
}

namespace {
// The output file could not be written: said with its name.
void OutputFailed(TSpeechResult& result, const QString& outputPath, const QString& reason)
{
    result.Problem = TSpeechProblem::ConversionFailed;
    result.Conversion.Outcome = TConversionOutcome::WriteFailed;
    // The caller may pass this very field as reason; assigning it to itself leaves it intact, so
    // it is still valid for the text below.
    result.Conversion.Reason = reason;
    result.Error = QCoreApplication::translate("MessageConversion", "Не удалось записать файл «%1»!").arg(outputPath);
    result.EnglishError = QStringLiteral("%1: cannot be written (%2)").arg(outputPath, reason);
}
}  // namespace

// Opens the output, converts into it, then commits. A failure on the way cancels the writer, so
// only a complete message is ever committed.
TSpeechResult ConvertSpeechFile(const TSpeechRequest& request, const QString& outputPath,
                                const TConversionOptions& options)
{
    // Never into a device node, a FIFO or through a link at the output's
    // name: refused before anything is spoken.
    TSafeFileWriter output(outputPath);
    TSpeechResult result;
    if (!output.Open()) {
        OutputFailed(result, outputPath, output.ErrorString());
        return result;
    }
    result = ConvertSpeech(request, output.Device(), options);
    if (!result.Succeeded()) {
        output.Cancel();
        // ConvertSpeech knows no path, so a write failure gets its texts again, now with the
        // output's name. Other failures keep their own.
        if (result.Conversion.Outcome == TConversionOutcome::WriteFailed)
            OutputFailed(result, outputPath, result.Conversion.Reason);
        return result;
    }
    // A commit can still fail after a good conversion; the result then becomes a write failure, so
    // success is reported only for a file in place.
    if (!output.Commit())
        OutputFailed(result, outputPath, output.ErrorString());
    return result;
}
