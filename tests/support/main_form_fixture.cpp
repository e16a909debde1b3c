/*
 * Drives the real main window over a fake port. Input enters at the port as frames, while the log
 * and status are read back from the window's own controls, so a test sees what a user would.
 */
#include "main_form_fixture.h"
#include "ui/log_view.h"

#include <QApplication>
#include <QLabel>
#include <QTimer>

MainFormFixture::MainFormFixture(const QStringList& args, std::unique_ptr<TPortCatalog> catalog)
{
    auto fake = std::make_unique<FakeComPort>();
    port = fake.get();
    form = std::make_unique<TMainForm>(args, nullptr, std::move(fake), std::move(catalog));
}

QStringList MainFormFixture::Log() const
{
    const QString text = Inside(*form).MemoDebug()->toPlainText();
    // Splitting an empty text would give one empty entry, not an empty list.
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void MainFormFixture::ClearLog()
{
    Inside(*form).MemoDebug()->clear();
}

QString MainFormFixture::Status() const
{
    return Inside(*form).StatusPanel1()->text();
}

void MainFormFixture::OpenQuietly()
{
    TDeviceTestAccess::OpenPort(*form->Device, 1);
    TDeviceTestAccess::SetFlashCapacity(*form->Device, DefaultFlashBytes);
    port->writes.clear();
    // Comes after the open, whose own log lines would otherwise stay in view.
    ClearLog();
}

void MainFormFixture::ReceivePayload(const QByteArray& payload)
{
    port->Receive(Frame(payload));
}

QList<QByteArray> MainFormFixture::TakeSentPayloads()
{
    return port->TakeSentPayloads();
}

namespace {
constexpr int ModalTries = 500;   // 10 ms apart

// Looks for a shown modal window (the first time at once, from inside the
// dialog's own event loop); a dialog that never comes is a failure, not a
// silent pass.
void AnswerWhenShown(std::function<void(QWidget*)> action, int triesLeft)
{
    // Each timer fires once and sets the next. The first look has no delay; 500 more follow, 10 ms
    // apart, which makes the 5000 ms in the message.
    QTimer::singleShot(triesLeft == ModalTries ? 0 : 10, [action = std::move(action), triesLeft]() mutable {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal && modal->isVisible()) {
            action(modal);
            return;
        }
        if (triesLeft == 0)
            qFatal("AnswerNextModal: no modal window appeared within %d ms", ModalTries * 10);
        AnswerWhenShown(std::move(action), triesLeft - 1);
    });
}
}

// Returns at once, so call it before the step that opens the dialog, which blocks in its own event
// loop. The action has to close the dialog itself; nothing here does.
void AnswerNextModal(const std::function<void(QWidget*)>& action)
{
    AnswerWhenShown(action, ModalTries);
}
