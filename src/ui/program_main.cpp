// Program start: one instance per user session, then the main window.

#include "platform/serial_com_port.h"
#include "platform/single_instance.h"
#include "platform/termination_signals.h"
#include "ui/CDialogs_1_0.h"
#include "ui/close_request.h"
#include "ui/formAbout.h"
#include "ui/main.h"

#include <QApplication>

#include <memory>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // Held until the process ends; the system lets go of it even after a
    // crash. A lock that cannot be made at all does not stop the program;
    // one whose folder is not ours alone does, and the notice says why.
    const TSingleInstanceLock instanceLock;
    if (instanceLock.anotherInstanceRunning()) {
        const QString notice = instanceLock.state() == TSingleInstanceLock::State::Refused
                                   ? instanceLock.refusal()
                                   : QStringLiteral("Приложение уже запущено!");
        ShowMessageDialog(notice, mtInformation, mbOK, 0, -1, -1, QString());
        return 0;
    }

    // Only the name is set: a display name would be appended by Qt to every
    // window title. The name still serves as the application title of error
    // boxes and custom message dialogs.
    QApplication::setApplicationName(QStringLiteral("Quillon"));

    // The About window outlives the main window, which keeps a pointer to
    // it; it is created after it all the same.
    std::unique_ptr<TForm2> form2;
    TMainForm mainForm(app.arguments().mid(1), nullptr, std::make_unique<TSerialComPort>());
    form2 = std::make_unique<TForm2>();
    mainForm.Form2 = form2.get();
    // Asked to end from outside (SIGTERM at logout, Ctrl+C, SIGHUP): the
    // window closes as with its close box, so the close handling runs and
    // the serial port, with its lock file, is released.
    const TTerminationSignals terminationSignals([&mainForm](int) { RequestClose(mainForm); });
    mainForm.show();
    return app.exec();
}
