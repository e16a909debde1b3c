// Program start: one instance per user session, then the main window.

#include "core/device.h"
#include "platform/language.h"
#include "platform/any_com_port.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "ui/CDialogs_1_0.h"
#include "ui/formAbout.h"
#include "ui/main.h"

#include <QApplication>
#include <QIcon>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

namespace {
// Printed by --help (and -h), before any window or display is touched, so
// that it works on a console and feeds the manual page.
constexpr char WindowUsage[] =
    "Usage: quillon [/log] [--lang ru|en] [Qt options]\n"
    "\n"
    "Configures a KT-52N telephone auto-answer device over a serial port\n"
    "(38400 baud, 8N1): finds the device on one COM port or searches COM1..COM10,\n"
    "shows its serial number, firmware and memory, reads and writes the answering\n"
    "settings of its four channels, uploads the voice message, and keeps channel\n"
    "settings and device parameters in the machine-wide settings store.\n"
    "Only one window runs per user session.\n"
    "\n"
    "Options:\n"
    "  /log        write detailed debug lines (shown with Ctrl+Shift+F9) and the\n"
    "              serial port's log APRO.LOG in the working folder (kept within\n"
    "              10 MiB, with one older APRO.LOG.1)\n"
    "  --lang ru|en\n"
    "              the window's language; without it, English where the locale\n"
    "              (LC_ALL, LC_MESSAGES or LANG) is English, Russian for every\n"
    "              other locale\n"
    "  -h, --help  print this help and exit\n"
    "\n"
    "Qt's own options (-platform, -display, -style, ...) are understood as well.\n"
    "\n"
    "Environment:\n"
    "QUILLON_COM1 ... QUILLON_COM10 name the device file (or a serial server's\n"
    "address, rfc2217://HOST:PORT or tcp://HOST:PORT) each COM number leads\n"
    "to (set but empty: that COM port does not exist); unset, COM1-4 lead to\n"
    "/dev/ttyUSB0-3, COM5-8 to /dev/ttyACM0-3 and COM9-10 to /dev/ttyS0-1.\n"
    "QUILLON_STORE names the settings store's file (default\n"
    "/var/lib/quillon/store.sqlite).\n"
    "\n"
    "The serial ports need membership of the group dialout. The same device can\n"
    "be driven from a shell with quillon-cli (see quillon-cli --help).\n"
    "\n"
    "The README, " QUILLON_INSTALLED_README ", describes it all.\n";

bool AsksForHelp(int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return true;
    }
    return false;
}
}

int main(int argc, char* argv[])
{
    if (AsksForHelp(argc, argv)) {
        std::fputs(WindowUsage, stdout);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }

    QApplication app(argc, argv);

    // The language first: every text after this line, Qt's dialogs' too,
    // is in it.
    QStringList arguments = app.arguments().mid(1);
    const TLanguageChoice language = TakeLanguageOption(arguments);
    if (!language.Error.isEmpty()) {
        std::fprintf(stderr, "quillon: %s\n", qUtf8Printable(language.Error));
        return 2;
    }
    QString translationFailure;
    if (!InstallTranslations(app, language.Language, true, &translationFailure))
        std::fprintf(stderr, "quillon: %s\n", qUtf8Printable(translationFailure));

    // Held until the process ends; the system lets go of it even after a
    // crash. A lock that cannot be made at all does not stop the program;
    // one whose folder is not ours alone does, and the notice says why.
    const TSingleInstanceLock instanceLock;
    if (instanceLock.anotherInstanceRunning()) {
        const QString notice = instanceLock.state() == TSingleInstanceLock::State::Refused
                                   ? instanceLock.refusal()
                                   : QCoreApplication::translate("TMainForm", "Приложение уже запущено!");
        ShowMessageDialog(notice, mtInformation, mbOK, 0, -1, -1, QString());
        return 0;
    }

    // Only the name is set: a display name would be appended by Qt to every
    // window title. The name still serves as the application title of error
    // boxes and custom message dialogs.
    QApplication::setApplicationName(QStringLiteral("Quillon"));
    // The installed desktop entry and icon carry the program's id; the
    // desktop matches the window to them by it.
    QGuiApplication::setDesktopFileName(QStringLiteral(QUILLON_APP_ID));

    // The About window is made when it is first shown, and outlives the
    // main window, which keeps a pointer to it.
    std::unique_ptr<TForm2> form2;
    TMainForm mainForm(arguments, nullptr, std::make_unique<TAnyComPort>());
    mainForm.MakeForm2 = [&form2] {
        form2 = std::make_unique<TForm2>();
        return form2.get();
    };
    // The window's icon from the icon theme, once the start-up Refresh has
    // ended or its search has waited out the first port's reply time: the
    // theme's index is read first (about as long as the window's first
    // paint), and the start waits for nothing the desktop does not already
    // have from the desktop entry. Queued: the step that ended the operation,
    // and the window's showing of it, go first.
    auto iconSet = std::make_shared<bool>(false);
    const auto setIcon = [iconSet] {
        if (std::exchange(*iconSet, true))
            return;
        QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral(QUILLON_APP_ID)));
    };
    QObject::connect(mainForm.Device.get(), &TDevice::OperationEnded, &mainForm, setIcon, Qt::QueuedConnection);
    QObject::connect(mainForm.Device.get(), &TDevice::SearchTrying, &mainForm,
                     [setIcon](quint8, int attempt, int) {
                         if (attempt > 1)
                             setIcon();
                     },
                     Qt::QueuedConnection);
    // Asked to end from outside (SIGTERM at logout, Ctrl+C, SIGHUP): the
    // window closes as with its close box, so the close handling runs and
    // the serial port, with its lock file, is released.
    const TTerminationSignals terminationSignals([&mainForm](int) { mainForm.EndOnRequest(); });
    mainForm.show();
    return app.exec();
}
