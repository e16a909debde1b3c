/*
 * Runs the convert, speak and info commands and turns their results into English text or one line
 * of JSON, plus an exit status. RunConversionCommand picks the command; the work on sound is done
 * by ConvertMessageFile, ConvertSpeechFile and ProbeSoundFile, and the code here fills in their
 * options and words what they give back. Refusals and warnings go to err and results to out, so
 * the output of --json can be piped while warnings still show. The functions outside the unnamed
 * namespaces also serve the upload command, which words levels, warnings and speech requests the
 * same way. No state is kept here between calls.
 */
#include "cli/conversion_commands.h"

#include "platform/last_flash.h"
#include "platform/safe_file.h"

#include "cli/cli_session.h"
#include "core/conversion/message_conversion.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

namespace {
QString Seconds(double seconds)
{
    return QString::number(seconds, 'f', 1);
}

// An empty value becomes JSON null, so the key stays in the object and a reader can tell an
// unknown length from 0 seconds.
QJsonValue OptionalSeconds(const std::optional<double>& seconds)
{
    return seconds ? QJsonValue(*seconds) : QJsonValue();
}

// A number brings its own minus but no plus, so the plus is added here: 9 gives "+9.0", 0 gives
// "+0.0" and -3.5 gives "-3.5".
QString Signed(double value)
{
    return (value >= 0 ? QStringLiteral("+") : QString()) + QString::number(value, 'f', 1);
}

QJsonValue OptionalNumber(const std::optional<double>& value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

// The English line for a recording that could not be read.
QString ReadFailure(TConversionOutcome outcome, const QString& path, const QString& reason)
{
    // Carries its own leading space and brackets, so a text ending in %2 closes neatly when there
    // is no reason to give.
    const QString why = reason.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(reason);
    switch (outcome) {
    case TConversionOutcome::NotAudio:
        return QStringLiteral("%1: damaged, or not a recording quillon-cli can read%2").arg(path, why);
    case TConversionOutcome::NoSound:
        return QStringLiteral("%1: the recording holds no sound").arg(path);
    case TConversionOutcome::ReadFailed:
        return QStringLiteral("%1: reading failed: the file is damaged or changed while it was read%2").arg(path, why);
    // The reason is part of the sentence here, not an addition in brackets, so it is used without
    // the wrapping done for why.
    case TConversionOutcome::Damaged:
        return QStringLiteral("%1: damaged: %2; nothing was written (--accept-damaged converts the sound that "
                              "can be read)")
            .arg(path, reason);
    case TConversionOutcome::OutOfMemory:
        return QStringLiteral("%1: the message does not fit in memory; nothing was written").arg(path);
    // Also takes each outcome not named above. RunConvert sorts out success, length, loudness and
    // write errors before it calls, so those do not end up worded as a file that cannot be opened.
    default:
        return QStringLiteral("%1: cannot be opened%2").arg(path, why);
    }
}
}

QString ConversionLevelText(const TConversionResult& result, bool keepLevel, bool keepSilences)
{
    // No loudness means that none could be measured above the gate, which is reported in words
    // instead of as a made-up number.
    const QString loudness = result.InputLoudness ? QStringLiteral("%1 LUFS").arg(result.InputLoudness.value(), 0, 'f', 1)
                                                  : QStringLiteral("below the loudness gate");
    const QString level = keepLevel ? QStringLiteral("level kept as recorded (%1)").arg(loudness)
                                    : QStringLiteral("level %1 brought to %2 LUFS (%3 dB)")
                                          .arg(loudness, QString::number(MessageLevel::TargetLufs, 'f', 1),
                                               Signed(result.GainDb));
    // The trimmed seconds are shown only when trimming was allowed; 0.0 s then means that there
    // was nothing to cut at that end.
    const QString silences = keepSilences ? QStringLiteral("silences kept")
                                          : QStringLiteral("silence trimmed: %1 s before, %2 s after")
                                                .arg(Seconds(result.TrimmedLeadSeconds), Seconds(result.TrimmedTailSeconds));
    return QStringLiteral("%1; %2").arg(level, silences);
}

QString OneChannelWarning(const QString& path, const TConversionResult& result)
{
    // The empty string is the sign for nothing to warn about; callers test it with isEmpty()
    // before they print.
    if (!result.OneChannelUsed)
        return {};
    // ChannelUsed counts from 0 while people count from 1, so index 0 is shown as channel 1. The
    // JSON of RunConvert adds 1 as well; keep the two in step.
    return QStringLiteral("%1: its channels cancel when averaged (one is inverted): only channel %2 was converted")
        .arg(path)
        .arg(result.ChannelUsed + 1);
}

QString TooQuietText(const QString& path, const TConversionResult& result, const QString& nothingDone)
{
    // In a result refused as too quiet, GainDb is the gain that would have been needed, not one
    // that was applied. The caller supplies nothingDone because convert writes a file where upload
    // sends to a device.
    return QStringLiteral("%1: too quiet: %2 LUFS would need %3 dB, more than the %4 dB that keep its own noise "
                          "under the message's; %5 (--keep-level converts it at its own level)")
        .arg(path, QString::number(result.InputLoudness.value_or(0), 'f', 1), Signed(result.GainDb),
             Signed(MessageLevel::MostGainDb), nothingDone);
}

namespace {
int RunConvert(const TCliConversionRequest& request, QTextStream& out, QTextStream& err)
{
    // Without --flash-bytes LimitBytes keeps the default of TConversionOptions, which is why the
    // message for a recording that is too long has a second wording.
    TConversionOptions options;
    options.KeepLevel = request.KeepLevel;
    options.KeepSilences = request.KeepSilences;
    options.TakeFirstPart = request.Fit;
    options.AcceptDamaged = request.AcceptDamaged;
    if (request.FlashBytes)
        options.LimitBytes = *request.FlashBytes;
    const TConversionResult result = ConvertMessageFile(request.Input, request.Output, options);

    // Each failure returns from inside this switch. Past it the outcome is either Converted or
    // PassedThrough, and the code below relies on that when it tests only for Converted.
    switch (result.Outcome) {
    case TConversionOutcome::Converted:
    case TConversionOutcome::PassedThrough:
        break;
    case TConversionOutcome::TooLong: {
        // The length can be unknown even when the limit was passed; the sentence then says only
        // that the recording is longer.
        const QString length = result.InputSeconds ? QStringLiteral("is %1 s long").arg(Seconds(*result.InputSeconds))
                                                   : QStringLiteral("is longer");
        // Without --flash-bytes the limit is quillon-cli's own, not a flash.
        const QString limit = request.FlashBytes
                                  ? QStringLiteral("the flash holds %1 s (%2 bytes)")
                                  : QStringLiteral("the longest message quillon-cli makes without --flash-bytes is "
                                                   "%1 s (%2 bytes)");
        // The limit's own %1 and %2 are filled before it is put into the outer text, since both
        // number their places from 1. The --fit hint is given only with --flash-bytes.
        err << "quillon-cli: "
            << QStringLiteral("%1: the recording %2, %3; nothing was written%4")
                   .arg(request.Input, length, limit.arg(Seconds(result.LimitSeconds())).arg(result.LimitBytes))
                   .arg(request.FlashBytes ? QStringLiteral(" (--fit keeps the first part)") : QString())
            << Qt::endl;
        return CliExit::FileRefused;
    }
    case TConversionOutcome::WriteFailed:
        // Names the output, not the input, because that is the path that failed. The separate
        // status lets a script tell a bad target from a bad recording.
        err << "quillon-cli: " << QStringLiteral("%1: cannot be written (%2)").arg(request.Output, result.Reason)
            << Qt::endl;
        return CliExit::CannotWrite;
    case TConversionOutcome::TooQuiet:
        err << "quillon-cli: " << TooQuietText(request.Input, result, QStringLiteral("nothing was written")) << Qt::endl;
        return CliExit::FileRefused;
    default:
        err << "quillon-cli: " << ReadFailure(result.Outcome, request.Input, result.Reason) << Qt::endl;
        return CliExit::FileRefused;
    }

    const bool converted = result.Outcome == TConversionOutcome::Converted;
    // Reached only after a success, so Damage here means that --accept-damaged let the readable
    // part through. Like the channel warning below, it goes to err in JSON mode too and leaves out
    // with nothing but the object.
    if (result.Damage)
        err << "quillon-cli: " << QStringLiteral("%1: damaged (%2): only the sound that can be read was converted")
                                      .arg(request.Input, result.Damage->EnglishText())
            << Qt::endl;
    if (const QString warning = OneChannelWarning(request.Input, result); !warning.isEmpty())
        err << "quillon-cli: " << warning << Qt::endl;
    if (request.Json) {
        // A file copied unchanged counts as levelKept even without --keep-level, because its
        // samples were not touched. channelUsed is null unless one channel stood in for all, as
        // the index has no meaning otherwise.
        out << QJsonDocument(QJsonObject{{"input", request.Input},
                                         {"inputFormat", result.InputFormat.EnglishText()},
                                         {"damaged", result.Damage.has_value()},
                                         {"damage", result.Damage ? QJsonValue(result.Damage->EnglishText()) : QJsonValue()},
                                         {"inputSeconds", OptionalSeconds(result.InputSeconds)},
                                         {"output", request.Output},
                                         {"converted", converted},
                                         {"cut", result.Cut},
                                         {"bytes", result.SoundBytes},
                                         {"seconds", result.SoundSeconds()},
                                         {"loudness", OptionalNumber(result.InputLoudness)},
                                         {"levelKept", !converted || request.KeepLevel},
                                         {"gainDb", result.GainDb},
                                         {"trimmedLeadSeconds", result.TrimmedLeadSeconds},
                                         {"trimmedTailSeconds", result.TrimmedTailSeconds},
                                         {"oneChannelUsed", result.OneChannelUsed},
                                         {"channelUsed", result.OneChannelUsed ? QJsonValue(result.ChannelUsed + 1)
                                                                               : QJsonValue()}})
                   .toJson(QJsonDocument::Compact)
            << Qt::endl;
        return CliExit::Done;
    }
    // The copied file gets no level line: nothing was raised, lowered or trimmed.
    if (!converted)
        out << QStringLiteral("%1: already the device's format (%2 s); copied unchanged to %3")
                   .arg(request.Input, Seconds(result.SoundSeconds()), request.Output)
            << Qt::endl;
    else
        out << QStringLiteral("%1 (%2) -> %3 (8000 Hz, 8 bit, mono): %4 s, %5 bytes%6")
                   .arg(request.Input, result.InputFormat.EnglishText(), request.Output, Seconds(result.SoundSeconds()))
                   .arg(result.SoundBytes)
                   .arg(result.Cut ? QStringLiteral(", the first part that fits") : QString())
            << Qt::endl
            << ConversionLevelText(result, request.KeepLevel, request.KeepSilences) << Qt::endl;
    return CliExit::Done;
}

int RunSpeak(const TCliConversionRequest& request, QTextStream& out, QTextStream& err)
{
    QString error;
    // The text is settled before speech is made, so an unreadable text file ends the command with
    // no output touched. SpeechRequestOf has put the reason in error when asked is empty.
    const std::optional<TSpeechRequest> asked =
        SpeechRequestOf(request.Text, request.TextFile, request.Voice, request.WordsPerMinute, &error);
    if (!asked) {
        err << "quillon-cli: " << error << Qt::endl;
        return CliExit::FileRefused;
    }
    const TSpeechRequest& speech = *asked;
    // AcceptDamaged is left alone, as there is no recording to be damaged.
    TConversionOptions options;
    options.KeepLevel = request.KeepLevel;
    options.KeepSilences = request.KeepSilences;
    options.TakeFirstPart = request.Fit;
    if (request.FlashBytes)
        options.LimitBytes = *request.FlashBytes;
    const TSpeechResult result = ConvertSpeechFile(speech, request.Output, options);
    if (!result.Succeeded()) {
        // EnglishError opens the line and the branches below finish it. TooLong adds the limit,
        // ConversionFailed adds nothing, and the other problems add that nothing was written.
        err << "quillon-cli: " << result.EnglishError;
        if (result.Problem == TSpeechProblem::TooLong)
            err << (request.FlashBytes ? QStringLiteral(" (%1 bytes); nothing was written%2")
                                             .arg(result.Conversion.LimitBytes)
                                             .arg(request.Fit ? QString() : QStringLiteral(" (--fit keeps the first part)"))
                                       : QStringLiteral(", the longest message quillon-cli makes without --flash-bytes; "
                                                        "nothing was written"));
        else if (result.Problem != TSpeechProblem::ConversionFailed)
            err << "; nothing was written";
        err << Qt::endl;
        // Looks at the conversion's outcome and not at Problem, because only the outcome tells a
        // failed write from the other failures.
        return result.Conversion.Outcome == TConversionOutcome::WriteFailed ? CliExit::CannotWrite
                                                                          : CliExit::FileRefused;
    }
    const TConversionResult& conversion = result.Conversion;
    const QString voice = SpeechVoiceCode(speech.Voice);
    if (request.Json) {
        // Shares its key names with convert's object where the meaning is the same, so a script
        // can read bytes, seconds, cut and gainDb from either. spokenSeconds stands beside
        // seconds, which is the length of the message written.
        out << QJsonDocument(QJsonObject{{"voice", voice},
                                         {"wordsPerMinute", speech.WordsPerMinute},
                                         {"spokenSeconds", result.SpokenSeconds},
                                         {"output", request.Output},
                                         {"cut", conversion.Cut},
                                         {"bytes", conversion.SoundBytes},
                                         {"seconds", conversion.SoundSeconds()},
                                         {"loudness", conversion.InputLoudness ? QJsonValue(*conversion.InputLoudness)
                                                                               : QJsonValue()},
                                         {"levelKept", request.KeepLevel},
                                         {"gainDb", conversion.GainDb},
                                         {"trimmedLeadSeconds", conversion.TrimmedLeadSeconds},
                                         {"trimmedTailSeconds", conversion.TrimmedTailSeconds}})
                   .toJson(QJsonDocument::Compact)
            << Qt::endl;
        return CliExit::Done;
    }
    out << QStringLiteral("speech (voice %1, %2 words a minute) -> %3 (8000 Hz, 8 bit, mono): %4 s, %5 bytes%6")
               .arg(voice)
               .arg(speech.WordsPerMinute)
               .arg(request.Output, Seconds(conversion.SoundSeconds()))
               .arg(conversion.SoundBytes)
               .arg(conversion.Cut ? QStringLiteral(", the first part that fits") : QString())
        << Qt::endl
        << ConversionLevelText(conversion, request.KeepLevel, request.KeepSilences) << Qt::endl;
    return CliExit::Done;
}

int RunInfo(const TCliConversionRequest& request, QTextStream& out, QTextStream& err)
{
    // Only looks at the recording. A damaged file can still be Readable; it is then described
    // below with its damage, and the status is Done.
    const TSoundInfo info = ProbeSoundFile(request.Input);
    if (!info.Readable) {
        err << "quillon-cli: " << ReadFailure(info.Outcome, request.Input, info.Reason) << Qt::endl;
        return CliExit::FileRefused;
    }
    // The size given, or the one the device last reported here.
    const std::optional<qint64> lastFlash = request.FlashBytes ? std::nullopt : LastFlashBytes();
    // A size from the command line wins. lastFlash is left empty in that case, so further down a
    // filled lastFlash is proof that the size is the remembered one.
    const std::optional<qint64> flashBytes = request.FlashBytes ? std::optional<qint64>(*request.FlashBytes) : lastFlash;
    // Three answers are possible: yes, no, and empty when no flash size is known or Fits cannot
    // tell.
    std::optional<bool> fits;
    if (flashBytes)
        fits = info.Fits(*flashBytes);

    if (request.Json) {
        QJsonObject object{{"file", request.Input},
                           {"format", info.Format.EnglishText()},
                           {"deviceFormat", info.DeviceFormat},
                           {"damaged", info.Damage.has_value()},
                           {"damage", info.Damage ? QJsonValue(info.Damage->EnglishText()) : QJsonValue()},
                           {"sampleRate", info.SampleRate},
                           {"channels", info.Channels},
                           {"seconds", OptionalSeconds(info.Seconds)},
                           {"messageBytes", info.MessageBytes ? QJsonValue(double(*info.MessageBytes)) : QJsonValue()}};
        // Without a flash size these three keys are left out altogether; with one, fits may still
        // be null for unknown.
        if (flashBytes) {
            // JSON numbers are passed as doubles, which hold whole numbers exactly up to 2^53, far
            // beyond a flash size.
            object.insert("flashBytes", double(*flashBytes));
            object.insert("flashLastRead", lastFlash.has_value());
            object.insert("fits", fits ? QJsonValue(*fits) : QJsonValue());
        }
        out << QJsonDocument(object).toJson(QJsonDocument::Compact) << Qt::endl;
        return CliExit::Done;
    }
    // The labels are padded to ten columns so the values line up; keep that width when adding a
    // row.
    out << QStringLiteral("File      %1\n").arg(request.Input);
    out << QStringLiteral("Format    %1\n").arg(info.Format.EnglishText());
    out << QStringLiteral("Length    %1\n").arg(info.Seconds ? Seconds(*info.Seconds) + QStringLiteral(" s")
                                                            : QStringLiteral("unknown"));
    if (info.Damage)
        out << QStringLiteral("Damaged   yes: %1; convert and upload refuse it without --accept-damaged\n")
                   .arg(info.Damage->EnglishText());
    out << QStringLiteral("Message   %1\n")
               .arg(info.MessageBytes ? QStringLiteral("%1 bytes (8000 Hz, 8 bit, mono)%2")
                                            .arg(*info.MessageBytes)
                                            .arg(info.DeviceFormat ? QStringLiteral(", as it is") : QString())
                                      : QStringLiteral("unknown length"));
    if (flashBytes) {
        // The device's sound takes one byte a sample, so bytes divided by the sample rate are
        // seconds: at 8000 Hz, 480000 bytes make 60.0 s.
        QString flash = QStringLiteral("flash %1 bytes, %2 s")
                            .arg(*flashBytes)
                            .arg(Seconds(double(*flashBytes) / DeviceSound::SampleRate));
        if (lastFlash)
            flash += QStringLiteral(", as the device last reported it");
        out << QStringLiteral("Fits      %1 (%2)\n")
                   .arg(!fits ? QStringLiteral("unknown") : *fits ? QStringLiteral("yes") : QStringLiteral("no"), flash);
    }
    // The rows end in a plain newline, which does not flush, so they are sent on together here.
    out << Qt::flush;
    return CliExit::Done;
}
}

std::optional<QString> ReadSpeechText(const QString& path, QString* error)
{
    // A text is a few kilobytes; far more is not a greeting's text.
    constexpr qint64 LargestTextFile = 1024 * 1024;
    // Never blocks on a FIFO nor reads through a planted link.
    TRegularFileOpen opened = OpenRegularFile(path);
    if (!opened.file) {
        *error = QStringLiteral("%1: cannot be opened (%2)").arg(path, opened.reason);
        return std::nullopt;
    }
    // Checked before reading so that a huge file is not loaded first. A file of exactly 1048576
    // bytes passes; one byte more is refused.
    if (opened.file->size() > LargestTextFile) {
        *error = QStringLiteral("%1: larger than %2 bytes, not a greeting's text").arg(path).arg(LargestTextFile);
        return std::nullopt;
    }
    const QByteArray bytes = opened.file->read(LargestTextFile + 1);
    // A failed read can give back an empty array just as an empty file does; only error() tells
    // them apart.
    if (opened.file->error() != QFileDevice::NoError) {
        *error = QStringLiteral("%1: cannot be read (%2)").arg(path, opened.file->errorString());
        return std::nullopt;
    }
    QStringDecoder decoder(QStringDecoder::Utf8);
    // The type must be QString: decode() returns a lazy object, and the decoding happens as it is
    // converted. With auto, hasError() below would be asked before a byte had been looked at.
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        *error = QStringLiteral("%1: not UTF-8 text").arg(path);
        return std::nullopt;
    }
    // An empty file gives an empty string, not an empty optional, so callers must test the
    // optional to detect failure.
    return text;
}

std::optional<TSpeechRequest> SpeechRequestOf(const std::optional<QString>& text, const QString& textFile,
                                              const std::optional<TSpeechVoice>& voice, int wordsPerMinute,
                                              QString* error)
{
    TSpeechRequest speech;
    // Text that was given wins even when it is an empty string, and textFile is then not opened.
    // *error is written only when reading the file fails.
    if (text) {
        speech.Text = *text;
    } else {
        const std::optional<QString> read = ReadSpeechText(textFile, error);
        if (!read)
            return std::nullopt;
        speech.Text = *read;
    }
    speech.Voice = voice ? *voice : DefaultSpeechVoice();
    speech.WordsPerMinute = wordsPerMinute;
    return speech;
}

int RunConversionCommand(const TCliConversionRequest& request, QTextStream& out, QTextStream& err)
{
    switch (request.Command) {
    case TCliConversionRequest::Convert: return RunConvert(request, out, err);
    case TCliConversionRequest::Speak: return RunSpeak(request, out, err);
    // Info leaves the switch for the return below, which also gives the function a value for a
    // command not listed. A new command needs its own case, or it would run as info.
    case TCliConversionRequest::Info: break;
    }
    return RunInfo(request, out, err);
}
