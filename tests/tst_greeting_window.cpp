// The window's other ways to a greeting besides a recording's file: typed
// text read by the speech synthesiser ("Текст…"), and the microphone
// ("Записать…") on a machine with no sound input at all. The microphone with
// a real sound server is tst_microphone_window's.
//
// This process is pointed at a sound server that is not there before
// anything asks for a sound device: Qt Multimedia asks once per process.

#include "main_form_fixture.h"
#include "sound_server.h"
#include "ui/record_dialog.h"

#include <QMediaDevices>
#include <QPushButton>
#include <QTemporaryDir>
#include <QtTest>

class TestGreetingWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordButtonSaysWhyThereIsNoInput();
    void buttonsAreHeldWhileAMessageIsSent();

private:
    QTemporaryDir folder_;
};

void TestGreetingWindow::initTestCase()
{
    QVERIFY(folder_.isValid());
    SoundServer::PointThisProcessAtNoServer(folder_.path());
    QVERIFY(QMediaDevices::audioInputs().isEmpty());
}

void TestGreetingWindow::recordButtonSaysWhyThereIsNoInput()
{
    MainFormFixture fixture;
    QPushButton* record = Inside(*fixture.form).btnRecordMessage();
    QVERIFY(!record->isEnabled());
    QCOMPARE(record->toolTip(), QString("На этом компьютере нет устройства ввода звука (микрофона), или звуковая "
                                        "система не запущена"));
    QCOMPARE(record->text(), QString("Записать…"));
    // The text needs no sound device.
    QVERIFY(Inside(*fixture.form).btnTextMessage()->isEnabled());
}

// While a message is on its way, neither way to a new one is open; after,
// the text's is again and the microphone's stays closed for want of an input.
void TestGreetingWindow::buttonsAreHeldWhileAMessageIsSent()
{
    MainFormFixture fixture;
    fixture.OpenQuietly();
    fixture.ui().SetTransferLock(true);
    QVERIFY(!Inside(*fixture.form).btnTextMessage()->isEnabled());
    QVERIFY(!Inside(*fixture.form).btnRecordMessage()->isEnabled());
    fixture.ui().SetTransferLock(false);
    QVERIFY(Inside(*fixture.form).btnTextMessage()->isEnabled());
    QVERIFY(!Inside(*fixture.form).btnRecordMessage()->isEnabled());
}

QTEST_MAIN(TestGreetingWindow)
#include "tst_greeting_window.moc"
