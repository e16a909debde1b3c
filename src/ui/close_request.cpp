#include "ui/close_request.h"

#include <QApplication>
#include <QWidget>

void RequestClose(QWidget& mainWindow)
{
    // Innermost first: an error box may stand over a dialog. A dialog that
    // refuses to close ends the round; the main window is asked all the same.
    while (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal == &mainWindow)
            break;
        modal->close();
        if (QApplication::activeModalWidget() == modal)
            break;
    }
    mainWindow.close();
}
