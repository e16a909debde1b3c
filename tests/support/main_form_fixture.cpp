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
    form->OpenPort(1);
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

bool ParameterReplyHandled(const TMainForm& form)
{
    const QString text = form.MemoDebug->toPlainText();
    const QString last = text.mid(text.lastIndexOf(QLatin1Char('\n')) + 1);
    // A 27-byte reply with code 0x0A: the record, whichever handler took it.
    return last == QStringLiteral("Принято 27 неизвестных байт ") ||
           last.startsWith(QStringLiteral("Получены дополнительные параметры"));
}

QByteArray Frame(const QByteArray& payload)
{
    QByteArray frame;
    frame.append(char(0x7E)).append(char(0x01)).append(char(payload.size() + 1));
    quint8 checksum = quint8(0x01 ^ (payload.size() + 1));
    for (char b : payload)
        checksum ^= quint8(b);
    frame.append(payload).append(char(checksum)).append(char(0x7E));
    return frame;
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
