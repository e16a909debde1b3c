// quillon-cli: what the window does, from a shell, on the same device core.

#include "cli/cli_request.h"
#include "cli/cli_session.h"
#include "cli/multi_run.h"
#include "cli/conversion_folder.h"
#include "cli/conversion_commands.h"
#include "cli/port_listing.h"
#include "cli/stored_listing.h"
#include "core/conversion/message_conversion.h"
#include "core/message/message_file_check.h"
#include "core/message/message_transfer.h"
#include "core/profile/profile_file.h"
#include "platform/port_catalog.h"
#include "platform/safe_file.h"
#include "platform/language.h"
#include "platform/message_file.h"
#include "platform/any_com_port.h"
#include "platform/store.h"
#include "platform/termination_signals.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>

namespace {
// Asks on the terminal; anything but y/yes (or no answer at all) declines.
bool ConfirmFactoryReset(QTextStream& err)
{
    err << "Return the device to its factory settings? All settings will be reset and the voice "
           "message will have to be written again. [y/N] "
        << Qt::flush;
    QTextStream in(stdin);
    const QString answer = in.readLine().trimmed().toLower();
    return answer == u"y" || answer == u"yes";
}

// The message file's check before any port is opened: a refused file costs
// the device nothing. Empty when the file passes, else one line.
// *convertible: refused for its format (or not a WAV at all), not because it
// cannot be had or is a damaged message of the device's own format; a
// message of the device's format cut short is converted too (what it holds,
// under a whole header) when the operator accepts damaged recordings.
QString RefusedMessageFile(const QString& path, bool acceptDamaged, bool* convertible)
{
    const TMessageFileCheck check = OpenAndCheckMessageFile(path, false);
    if (check.Passed())
        return {};
    *convertible = RefusedForItsFormat(check) ||
                   (acceptDamaged && check.Checked && check.Wav.Outcome == TWavCheckOutcome::DataCutShort);
    QStringList texts;
    for (const TWavCheckMessage& message : check.Messages) {
        // The status text of a busy file, with the reason the debug line lacks.
        if (message.kind == TWavCheckMessage::StatusText && !check.OpenFailure.isEmpty())
            texts.append(QStringLiteral("%1 (%2)").arg(message.text, check.OpenFailure));
        else if (check.OpenFailure.isEmpty() || message.kind == TWavCheckMessage::StatusText)
            texts.append(message.reason.isEmpty() ? message.text : message.reason);
    }
    texts.removeDuplicates();
    return QStringLiteral("%1: %2").arg(path, texts.join(QStringLiteral("; ")));
}

// A recording the device cannot play as it is, made into its format in
// folder. Empty with the reason in *error when it cannot be.
QString ConvertForUpload(const TCliRequest& request, const QString& file, const QString& folder, QTextStream& err,
                         QString* error)
{
    TConversionOptions options;
    options.LimitBytes = LargestFlashBytes;
    options.KeepLevel = request.KeepLevel;
    options.KeepSilences = request.KeepSilences;
    options.AcceptDamaged = request.AcceptDamaged;
    const QString converted = folder + QStringLiteral("/message.wav");
    const TConversionResult result = ConvertMessageFile(file, converted, options);
    if (!result.Succeeded()) {
        *error = result.Reason.isEmpty() ? result.Error : QStringLiteral("%1 (%2)").arg(result.Error, result.Reason);
        if (result.Outcome == TConversionOutcome::Damaged)
            *error = QStringLiteral("%1: damaged: %2; nothing was sent (--accept-damaged sends the sound that can "
                                    "be read)")
                         .arg(file, result.Damage ? result.Damage->EnglishText() : result.Reason);
        if (result.Outcome == TConversionOutcome::TooQuiet)
            *error = TooQuietText(file, result, QStringLiteral("nothing was sent"));
        return {};
    }
    if (result.Damage)
        err << QStringLiteral("quillon-cli: %1: damaged (%2): only the sound that can be read is sent")
                   .arg(file, result.Damage->EnglishText())
            << Qt::endl;
    if (const QString warning = OneChannelWarning(file, result); !warning.isEmpty())
        err << "quillon-cli: " << warning << Qt::endl;
    err << QStringLiteral("quillon-cli: converting %1: %2 -> WAV, 8000 Hz, unsigned 8 bit, mono, %3 s")
               .arg(file, result.InputFormat.EnglishText(), QString::number(result.SoundSeconds(), 'f', 1))
        << Qt::endl;
    err << QStringLiteral("quillon-cli: %1: %2")
               .arg(file, ConversionLevelText(result, request.KeepLevel, request.KeepSilences))
        << Qt::endl;
    return converted;
}

// The recording to send, checked before any port is opened and, when it is
// not in the device's format, converted into folder. Empty when refused
// (the reasons are on err).
QString PreparedRecording(const TCliRequest& request, const QString& file, TConversionFolder& folder,
                          QTextStream& err)
{
    bool convertible = false;
    const QString refused = RefusedMessageFile(file, request.AcceptDamaged, &convertible);
    if (refused.isEmpty())
        return file;
    // Not the device's own format: converted, unless the operator wants the
    // plain refusal. A file that cannot be had, or a damaged one of the
    // device's format, is refused as it is.
    QString failure;
    const bool convert = !request.Strict && convertible;
    if (convert && folder.Path().isEmpty() && !folder.Make())
        failure = QStringLiteral("cannot make a folder for the converted message in %1")
                      .arg(QDir::toNativeSeparators(QDir::tempPath()));
    const QString converted =
        convert && !folder.Path().isEmpty() ? ConvertForUpload(request, file, folder.Path(), err, &failure) : QString();
    if (converted.isEmpty()) {
        err << "quillon-cli: " << refused << Qt::endl;
        if (!failure.isEmpty())
            err << "quillon-cli: " << failure << Qt::endl;
    }
    return converted;
}

// A greeting spoken from the request's text into folder, as the device's
// message. Empty when it cannot be (said on err).
QString SpokenForUpload(const TCliRequest& request, TConversionFolder& folder, QTextStream& err)
{
    QString error;
    const std::optional<TSpeechRequest> asked =
        SpeechRequestOf(request.Text, request.TextFile, request.Voice, request.WordsPerMinute, &error);
    if (!asked) {
        err << "quillon-cli: " << error << "; nothing was sent" << Qt::endl;
        return {};
    }
    const TSpeechRequest& speech = *asked;
    if (folder.Path().isEmpty() && !folder.Make()) {
        err << QStringLiteral("quillon-cli: cannot make a folder for the converted message in %1")
                   .arg(QDir::toNativeSeparators(QDir::tempPath()))
            << Qt::endl;
        return {};
    }
    TConversionOptions options;
    options.LimitBytes = LargestFlashBytes;
    options.KeepLevel = request.KeepLevel;
    options.KeepSilences = request.KeepSilences;
    const QString spoken = folder.Path() + QStringLiteral("/message.wav");
    const TSpeechResult result = ConvertSpeechFile(speech, spoken, options);
    if (!result.Succeeded()) {
        err << "quillon-cli: " << result.EnglishError << "; nothing was sent" << Qt::endl;
        return {};
    }
    err << QStringLiteral("quillon-cli: speaking the text (voice %1, %2 words a minute) -> WAV, 8000 Hz, unsigned 8 "
                          "bit, mono, %3 s")
               .arg(SpeechVoiceCode(speech.Voice))
               .arg(speech.WordsPerMinute)
               .arg(QString::number(result.Conversion.SoundSeconds(), 'f', 1))
        << Qt::endl
        << "quillon-cli: " << ConversionLevelText(result.Conversion, request.KeepLevel, request.KeepSilences)
        << Qt::endl;
    return spoken;
}

// The sound of a prepared recording, read once for every device.
bool ReadSharedSound(const QString& file, TCliShared& shared, QTextStream& err)
{
    QString error;
    shared.Sound = ReadMessageSound(file, &error);
    if (!shared.Sound)
        err << QStringLiteral("quillon-cli: %1: %2").arg(file, error) << Qt::endl;
    return shared.Sound.has_value();
}

// The checked bytes of a greeting that is not in the device's format, in
// the conversion folder; empty when it cannot be made (said on err).
QString PrivateCopy(const TGreetingRead& greeting, TConversionFolder& folder, QTextStream& err)
{
    if (folder.Path().isEmpty() && !folder.Make()) {
        err << QStringLiteral("quillon-cli: cannot make a folder for the converted message in %1")
                   .arg(QDir::toNativeSeparators(QDir::tempPath()))
            << Qt::endl;
        return {};
    }
    const QString copy = QDir(folder.Path()).filePath(QStringLiteral("greeting-") + QFileInfo(greeting.Path).fileName());
    TSafeFileWriter writer(copy);
    if (!writer.Open() || !writer.Write(greeting.FileBytes) || !writer.Commit()) {
        err << QStringLiteral("quillon-cli: %1: %2").arg(copy, writer.ErrorString()) << Qt::endl;
        return {};
    }
    return copy;
}

// Every port of quillon-cli ports' list that is there and is no console.
QList<TCliPort> EveryListedPort()
{
    const TSystemPortCatalog catalog;
    const QList<TComPortRow> table = ComPortTable(catalog);
    QList<TCliPort> ports;
    for (const TComPortRow& row : table) {
        if (row.Exists && !row.Path.isEmpty() && !(row.Info && row.Info->Console))
            ports.append({quint8(row.ComNumber), QString()});
    }
    for (const TPortInfo& port : OtherPorts(catalog, table)) {
        if (!port.Console)
            ports.append({1, port.DevicePath});
    }
    return ports;
}
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    // The texts the window shares (the device's, the WAV check's) come in
    // the window's language; quillon-cli's own stay English.
    QStringList arguments = app.arguments().mid(1);
    const TLanguageChoice language = TakeLanguageOption(arguments);
    if (!language.Error.isEmpty()) {
        err << "quillon-cli: " << language.Error << Qt::endl;
        return CliExit::Usage;
    }
    QString translationFailure;
    if (!InstallTranslations(app, language.Language, false, &translationFailure))
        err << "quillon-cli: " << translationFailure << Qt::endl;

    const TCliParse parse = ParseCliArguments(arguments);
    if (parse.Conversion)
        return RunConversionCommand(*parse.Conversion, out, err);
    if (!parse.Request) {
        err << "quillon-cli: " << parse.Error << Qt::endl;
        return CliExit::Usage;
    }
    TCliRequest request = *parse.Request;
    if (request.Verb == TCliVerb::Help) {
        out << CliUsage() << Qt::flush;
        return CliExit::Done;
    }
    if (request.Verb == TCliVerb::Stored)
        return PrintStoredSettings(TStore::StoreLocation(), request.Json, out, err);
    if (request.Verb == TCliVerb::Ports) {
        PrintPorts(TSystemPortCatalog(), request.Json, out);
        return CliExit::Done;
    }
    // A device file given for --port stands in for COM1 (over QUILLON_COM1);
    // on several devices each core is given its own file.
    if (!request.PortPath.isEmpty() && !request.ManyDevices())
        qputenv("QUILLON_COM1", QFile::encodeName(request.PortPath));
    if (request.Verb == TCliVerb::FactoryReset && !request.Yes && !ConfirmFactoryReset(err)) {
        err << "quillon-cli: factory reset cancelled; nothing was sent" << Qt::endl;
        return CliExit::Cancelled;
    }

    // Lives until the upload has ended: it holds a converted message. Made
    // only for a conversion, and removed however the program ends.
    TConversionFolder conversionFolder;
    // What every device of the run is given: read and checked once.
    TCliShared shared;
    shared.Many = request.ManyDevices();
    if (shared.Many)
        shared.Log = &err;
    if (request.Verb == TCliVerb::Upload) {
        const bool spoken = request.Text || !request.TextFile.isEmpty();
        request.File = spoken ? SpokenForUpload(request, conversionFolder, err)
                              : PreparedRecording(request, request.File, conversionFolder, err);
        if (request.File.isEmpty())
            return CliExit::FileRefused;
        // Several devices share one reading of the sound: the file is held
        // by none of them.
        if (shared.Many && !ReadSharedSound(request.File, shared, err))
            return CliExit::FileRefused;
    }
    if (request.Verb == TCliVerb::Diff || request.Verb == TCliVerb::Restore) {
        TProfileRead read = ReadProfileFile(request.Profile);
        if (!read.Profile) {
            err << "quillon-cli: " << read.Error << "; nothing was sent" << Qt::endl;
            return CliExit::FileRefused;
        }
        shared.Profile = read.Profile;
        if (request.WithMessage) {
            if (!shared.Profile->Greeting) {
                err << "quillon-cli: " << request.Profile << ": the profile names no greeting; nothing was sent"
                    << Qt::endl;
                return CliExit::FileRefused;
            }
            // Read once: what was checked against the profile is what is sent.
            TGreetingRead greeting = ReadGreeting(request.Profile, *shared.Profile->Greeting);
            if (!greeting.Error.isEmpty()) {
                err << "quillon-cli: " << greeting.Error << "; nothing was sent" << Qt::endl;
                return CliExit::FileRefused;
            }
            shared.Sound = greeting.Sound;
            if (!shared.Sound) {
                // Another recording: converted from a private copy of the
                // bytes checked.
                const QString copy = PrivateCopy(greeting, conversionFolder, err);
                const QString prepared = copy.isEmpty() ? QString()
                                                        : PreparedRecording(request, copy, conversionFolder, err);
                if (prepared.isEmpty() || !ReadSharedSound(prepared, shared, err))
                    return CliExit::FileRefused;
            }
        }
    }

    // Ctrl+C, logout, a closed terminal: a running upload is stopped cleanly.
    if (shared.Many) {
        TCliMultiRun run(request, request.AllPorts ? EveryListedPort() : request.Ports, request.AllPorts, shared, out,
                         err);
        const TTerminationSignals terminationSignals([&run](int) { run.Interrupt(); });
        QObject::connect(&run, &TCliMultiRun::Finished, &app, [](int status) { QCoreApplication::exit(status); },
                         Qt::QueuedConnection);
        run.Start();
        return app.exec();
    }

    TCliSession session(request, std::make_unique<TAnyComPort>(), out, err, &shared);
    const TTerminationSignals terminationSignals([&session](int) { session.Interrupt(); });
    QObject::connect(&session, &TCliSession::Finished, &app, [](int status) { QCoreApplication::exit(status); },
                     Qt::QueuedConnection);
    session.Start();
    return app.exec();
}
