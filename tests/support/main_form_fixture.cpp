#include "main_form_fixture.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>

MainFormFixture::MainFormFixture(const QStringList& args)
{
    auto fake = std::make_unique<FakeComPort>();
    port = fake.get();
    form = std::make_unique<TMainForm>(args, nullptr, std::move(fake));
}

QStringList MainFormFixture::Log() const
{
    const QString text = form->MemoDebug->toPlainText();
    return text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n'));
}

void MainFormFixture::ClearLog()
{
    form->MemoDebug->clear();
}

QString MainFormFixture::Status() const
{
    return form->StatusPanel1->text();
}

void MainFormFixture::OpenQuietly()
{
    form->Device->OpenPort(1);
    port->writes.clear();
    ClearLog();
}

void MainFormFixture::ReceivePayload(const QByteArray& payload)
{
    port->Receive(Frame(payload));
}

QList<QByteArray> MainFormFixture::TakeSentPayloads()
{
    QList<QByteArray> payloads;
    for (const QByteArray& frame : port->writes)
        payloads.append(frame.mid(3, frame.size() - 5));
    port->writes.clear();
    return payloads;
}

void AnswerNextModal(const std::function<void(QWidget*)>& action)
{
    // Polls until the dialog's own event loop runs, then acts once.
    auto* timer = new QTimer();
    timer->setInterval(10);
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, action, tries] {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal && ++*tries < 500)
            return;
        timer->stop();
        timer->deleteLater();
        if (modal)
            action(modal);
    });
    timer->start();
}
