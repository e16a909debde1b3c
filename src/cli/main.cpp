// quillon-cli: what the window does, from a shell, on the same device core.

#include "cli/cli_request.h"
#include "cli/cli_session.h"

#include <QCoreApplication>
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
}

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);

    const TCliParse parse = ParseCliArguments(app.arguments().mid(1));
    if (!parse.Request) {
        err << "quillon-cli: " << parse.Error << Qt::endl;
        return CliExit::Usage;
    }
    const TCliRequest& request = *parse.Request;
    if (request.Verb == TCliVerb::Help) {
        out << CliUsage() << Qt::flush;
        return CliExit::Done;
    }
    if (request.Verb == TCliVerb::FactoryReset && !request.Yes && !ConfirmFactoryReset(err)) {
        err << "quillon-cli: factory reset cancelled; nothing was sent" << Qt::endl;
        return CliExit::Cancelled;
    }

    TCliSession session(request, nullptr, out, err);
    QObject::connect(&session, &TCliSession::Finished, &app, [](int status) { QCoreApplication::exit(status); },
                     Qt::QueuedConnection);
    session.Start();
    return app.exec();
}
