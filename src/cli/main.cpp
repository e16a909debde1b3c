// quillon-cli: what the window does, from a shell, on the same device core.

#include "cli/cli_request.h"
#include "cli/cli_session.h"
#include "cli/conversion_commands.h"
#include "cli/stored_listing.h"
#include "core/message/message_file_check.h"
#include "platform/message_file.h"
#include "platform/serial_com_port.h"
#include "platform/store.h"
#include "platform/termination_signals.h"

#include <QCoreApplication>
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
QString RefusedMessageFile(const QString& path)
{
    const TMessageFileCheck check = OpenAndCheckMessageFile(path, false);
    if (check.Passed())
        return {};
    QStringList texts;
    for (const TWavCheckMessage& message : check.Messages) {
        // The status text of a busy file, with the reason the debug line lacks.
        if (message.kind == TWavCheckMessage::StatusText && !check.OpenFailure.isEmpty())
            texts.append(QStringLiteral("%1 (%2)").arg(message.text, check.OpenFailure));
        else if (check.OpenFailure.isEmpty() || message.kind == TWavCheckMessage::StatusText)
            texts.append(message.text);
    }
    texts.removeDuplicates();
    return QStringLiteral("%1: %2").arg(path, texts.join(QStringLiteral("; ")));
}
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const TCliParse parse = ParseCliArguments(app.arguments().mid(1));
    if (parse.Conversion)
        return RunConversionCommand(*parse.Conversion, out, err);
    if (!parse.Request) {
        err << "quillon-cli: " << parse.Error << Qt::endl;
        return CliExit::Usage;
    }
    const TCliRequest& request = *parse.Request;
    if (request.Verb == TCliVerb::Help) {
        out << CliUsage() << Qt::flush;
        return CliExit::Done;
    }
    if (request.Verb == TCliVerb::Stored)
        return PrintStoredSettings(TStore::StoreLocation(), request.Json, out, err);
    if (request.Verb == TCliVerb::FactoryReset && !request.Yes && !ConfirmFactoryReset(err)) {
        err << "quillon-cli: factory reset cancelled; nothing was sent" << Qt::endl;
        return CliExit::Cancelled;
    }

    if (request.Verb == TCliVerb::Upload) {
        const QString refused = RefusedMessageFile(request.File);
        if (!refused.isEmpty()) {
            err << "quillon-cli: " << refused << Qt::endl;
            return CliExit::FileRefused;
        }
    }

    TCliSession session(request, std::make_unique<TSerialComPort>(), out, err);
    // Ctrl+C, logout, a closed terminal: a running upload is stopped cleanly.
    const TTerminationSignals terminationSignals([&session](int) { session.Interrupt(); });
    QObject::connect(&session, &TCliSession::Finished, &app, [](int status) { QCoreApplication::exit(status); },
                     Qt::QueuedConnection);
    session.Start();
    return app.exec();
}
