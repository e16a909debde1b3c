// Program start: one instance per user session, then the main window.

#include "addparams/add_settings.h"
#include "platform/single_instance.h"
#include "ui/CDialogs_1_0.h"
#include "ui/formAbout.h"
#include "ui/main.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);

    // Held until the process ends; the system lets go of it even after a
    // crash. A lock that cannot be made at all does not stop the program.
    const TSingleInstanceLock instanceLock;
    if (instanceLock.anotherInstanceRunning()) {
        ShowMessageDialog(QStringLiteral("Приложение уже запущено!"), mtInformation, mbOK, 0, -1, -1,
                          QString());
        return 0;
    }

    // Only the name is set: a display name would be appended by Qt to every
    // window title. The name still serves as the application title of error
    // boxes and custom message dialogs.
    QApplication::setApplicationName(QStringLiteral("Quillon"));

    TMainForm mainForm(app.arguments().mid(1));
    TForm2 form2;
    TForm3 form3;
    mainForm.Form2 = &form2;
    mainForm.Form3 = &form3;
    mainForm.show();
    return app.exec();
}
