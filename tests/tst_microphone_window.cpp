// "Записать…" against a real sound server: a PulseAudio of the test's own
// whose default input is a sine source playing 440 Hz. What the window
// records goes through the conversion into the preview, which must hold the
// tone, and on to kt52n-emu's flash byte for byte. The server killed while
// recording: a clear message, nothing sent.
//
// Qt Multimedia talks to the sound server once per process, so the server
// is started before anything asks for a sound device, and killed only in
// the last test.

#include "core/commands/commands.h"
#include "emulator_process.h"
#include "main_form_fixture.h"
#include "platform/serial_com_port.h"
#include "sound_server.h"
#include "ui/message_preview.h"
#include "ui/record_dialog.h"

#include <QLabel>
#include <QMediaDevices>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

#include <cmath>

namespace {
constexpr int ReplyWait = 5000;
constexpr int ToneHz = 440;
// Long enough for the recording to carry a few hundred periods; the wait
// for it is bounded by what the server delivers, not by a clock.
constexpr double RecordSeconds = 1.5;

void PointComPorts(const QString& com1)
{
    for (int n = 1; n <= 10; ++n) {
        const QByteArray name = "QUILLON_COM" + QByteArray::number(n);
        qputenv(name.constData(), n == 1 ? com1.toLocal8Bit() : QByteArray());
    }
}

// A device on COM1 that the window has identified at start-up.
struct IdentifiedDevice {
    EmulatorProcess emu;
    std::unique_ptr<TMainForm> form;
    std::unique_ptr<ReplyWatch> replies;
    std::shared_ptr<QStringList> boxes = std::make_shared<QStringList>();

    bool Start()
    {
        if (!emu.start())
            return false;
        PointComPorts(emu.linkPath());
        form = std::make_unique<TMainForm>(QStringList(), nullptr, std::make_unique<TSerialComPort>());
        form->ErrorBox = [shown = boxes](const QString& text) { shown->append(text); };
        replies = std::make_unique<ReplyWatch>(*form->Device);
        form->show();
        return QTest::qWaitFor([this] { return replies->Count(cmdGetAddSettings) > 0; }, ReplyWait);
    }
};

// The share of the sound's power (8-bit unsigned samples at 8000 Hz) that
// lies at hz: near 1 for a pure tone there, near 0 for a tone elsewhere.
// Goertzel over whole blocks of one second (1 Hz bins).
double ToneShare(const QByteArray& sound, int hz)
{
    const int block = 8000;
    double atTone = 0, total = 0;
    for (qsizetype start = 0; start + block <= sound.size(); start += block) {
        const double coefficient = 2 * std::cos(2 * M_PI * hz / block);
        double s1 = 0, s2 = 0, energy = 0, mean = 0;
        for (int i = 0; i < block; ++i)
            mean += quint8(sound[start + i]);
        mean /= block;
        for (int i = 0; i < block; ++i) {
            const double x = quint8(sound[start + i]) - mean;
            energy += x * x;
            const double s = x + coefficient * s1 - s2;
            s2 = s1;
            s1 = s;
        }
        const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
        atTone += 2 * power / block;
        total += energy;
    }
    return total > 0 ? atTone / total : 0;
}

bool NoMessageSent(const EmulatorProcess& emu)
{
    for (const QByteArray& frame : emu.receivedFrames())
        if (frame.size() > 3 && quint8(frame[3]) == cmdMsgBegin)
            return false;
    return true;
}
}

class TestMicrophoneWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordButtonIsOfferedWithAnInput();
    void recordedToneReachesThePreviewAndTheDevice();
    void recordingEndsAtTheFlashLength();
    void cancelledRecordingSendsNothing();
    void microphoneUnpluggedWhileRecordingSendsNothing();
    // Last: it kills the server.
    void serverKilledWhileRecordingSendsNothing();

private:
    SoundServer server_;
};

void TestMicrophoneWindow::initTestCase()
{
    QVERIFY2(server_.Start(ToneHz), qPrintable(server_.Failure()));
    server_.PointThisProcessAtIt();
    QVERIFY2(!QMediaDevices::audioInputs().isEmpty(), qPrintable(server_.Log()));
    QCOMPARE(QMediaDevices::defaultAudioInput().id(), QByteArray("tone"));
}

void TestMicrophoneWindow::recordButtonIsOfferedWithAnInput()
{
    MainFormFixture fixture;
    QPushButton* record = Inside(*fixture.form).btnRecordMessage();
    QVERIFY(record->isEnabled());
    QCOMPARE(record->toolTip(), QString("Записать сообщение с микрофона"));
    QCOMPARE(TRecordDialog::WhyNoInput(), QString());
}

void TestMicrophoneWindow::recordedToneReachesThePreviewAndTheDevice()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;

    QList<double> levels;
    QString inputText, timeText;
    form->ShowRecordDialog = [&](TRecordDialog& dialog) {
        connect(&dialog, &TRecordDialog::LevelShown, [&levels](double level) { levels.append(level); });
        dialog.show();
        inputText = dialog.InputText->text();
        dialog.StartButton->click();
        if (!QTest::qWaitFor([&] { return dialog.RecordedSeconds() >= RecordSeconds; }, 20000))
            return false;
        timeText = dialog.TimeText->text();
        dialog.StartButton->click();   // stop: the recording is handed over
        return dialog.result() == QDialog::Accepted;
    };
    QByteArray previewed;
    QString headline, from;
    form->ShowMessagePreview = [&](TMessagePreview& preview) {
        previewed = preview.Sound();
        headline = preview.Headline->text();
        from = preview.FromText->text();
        return true;
    };
    Inside(*form).btnRecordMessage()->click();
    QCOMPARE(*device.boxes, QStringList());
    QVERIFY(inputText.contains("tone") || inputText.contains("Sine"));
    QVERIFY2(QRegularExpression("^\\d+,\\d с из \\d+,\\d с$").match(timeText).hasMatch(), qPrintable(timeText));
    // The meter moved with the tone: a level well above silence.
    QVERIFY(!levels.isEmpty());
    QVERIFY2(*std::max_element(levels.begin(), levels.end()) > -40, qPrintable(QString::number(levels.last())));
    QVERIFY2(headline.startsWith("Запись с микрофона ("), qPrintable(headline));
    QVERIFY2(from.contains("Гц"), qPrintable(from));

    // The preview's message holds the tone and little else.
    QVERIFY2(previewed.size() >= 8000, qPrintable(QString::number(previewed.size())));
    const double share = ToneShare(previewed, ToneHz);
    QVERIFY2(share > 0.8, qPrintable(QString::number(share)));
    QVERIFY2(ToneShare(previewed, 1000) < 0.01, qPrintable(QString::number(ToneShare(previewed, 1000))));

    // What the preview showed is what reaches the flash.
    QTRY_COMPARE_WITH_TIMEOUT(device.replies->Count(cmdMsgStop), 1, 30000);
    QCOMPARE(device.emu.message().left(previewed.size()), previewed);
    QCOMPARE(device.emu.state().value("message_declared_size"), QString::number(previewed.size()));
    QCOMPARE(*device.boxes, QStringList());
}

// The recording stops by itself once it holds what the flash can: the
// preview then has a message that fits.
void TestMicrophoneWindow::recordingEndsAtTheFlashLength()
{
    MainFormFixture fixture;
    fixture.OpenQuietly();
    // A flash of one second.
    TDeviceTestAccess::SetFlashCapacity(*fixture.form->Device, 8000);
    bool endedByItself = false;
    fixture.form->ShowRecordDialog = [&](TRecordDialog& dialog) {
        dialog.show();
        dialog.StartButton->click();
        endedByItself = QTest::qWaitFor([&] { return dialog.result() == QDialog::Accepted; }, 20000);
        return endedByItself;
    };
    QByteArray previewed;
    bool cut = true;
    fixture.form->ShowMessagePreview = [&](TMessagePreview& preview) {
        previewed = preview.Sound();
        cut = preview.KeepFirstPart != nullptr;
        return false;
    };
    QStringList boxes;
    fixture.form->ErrorBox = [&boxes](const QString& text) { boxes.append(text); };
    Inside(*fixture.form).btnRecordMessage()->click();
    QVERIFY(endedByItself);
    QCOMPARE(boxes, QStringList());
    QVERIFY(!cut);
    QVERIFY2(previewed.size() > 0 && previewed.size() <= 8000, qPrintable(QString::number(previewed.size())));
    QCOMPARE(fixture.Status(), QString("Сообщение не записано"));
    QCOMPARE(fixture.TakeSentPayloads(), QList<QByteArray>());
}

void TestMicrophoneWindow::cancelledRecordingSendsNothing()
{
    MainFormFixture fixture;
    fixture.OpenQuietly();
    bool previewShown = false;
    bool recorded = false;
    fixture.form->ShowRecordDialog = [&recorded](TRecordDialog& dialog) {
        dialog.show();
        dialog.StartButton->click();
        recorded = QTest::qWaitFor([&] { return dialog.RecordedSeconds() > 0.2; }, 20000);
        dialog.reject();
        return dialog.result() == QDialog::Accepted;
    };
    fixture.form->ShowMessagePreview = [&previewShown](TMessagePreview&) { return previewShown = true; };
    Inside(*fixture.form).btnRecordMessage()->click();
    QVERIFY(recorded);
    QVERIFY(!previewShown);
    QCOMPARE(fixture.TakeSentPayloads(), QList<QByteArray>());
}

// The input taken away from the running server (as a USB microphone
// unplugged): the recording ends with the message and nothing is sent; with
// no input left at all the window's button says why, and offers itself
// again once one is back.
void TestMicrophoneWindow::microphoneUnpluggedWhileRecordingSendsNothing()
{
    MainFormFixture fixture;
    fixture.OpenQuietly();
    QPushButton* record = Inside(*fixture.form).btnRecordMessage();
    QVERIFY(record->isEnabled());
    QString problem;
    fixture.form->ShowRecordDialog = [&](TRecordDialog& dialog) {
        dialog.show();
        dialog.StartButton->click();
        if (!QTest::qWaitFor([&] { return dialog.RecordedSeconds() >= 0.5; }, 20000))
            return false;
        server_.Pactl({"unload-module", "module-sine-source"});
        if (QTest::qWaitFor([&] { return dialog.ProblemText->isVisible(); }, 10000))
            problem = dialog.ProblemText->text();
        dialog.reject();
        return dialog.result() == QDialog::Accepted;
    };
    bool previewShown = false;
    fixture.form->ShowMessagePreview = [&previewShown](TMessagePreview&) { return previewShown = true; };
    record->click();
    QVERIFY2(problem.startsWith("Запись прервана: микрофон «"), qPrintable(problem));
    QVERIFY2(problem.endsWith("Записанное не сохранено, в устройство ничего не отправлено."), qPrintable(problem));
    QVERIFY(!previewShown);
    QCOMPARE(fixture.TakeSentPayloads(), QList<QByteArray>());

    // The null sink's monitor was the last input.
    server_.Pactl({"unload-module", "module-null-sink"});
    QTRY_VERIFY_WITH_TIMEOUT(!record->isEnabled(), 10000);
    QCOMPARE(record->toolTip(), QString("На этом компьютере нет устройства ввода звука (микрофона), или звуковая "
                                        "система не запущена"));
    server_.Pactl({"load-module", "module-null-sink", "sink_name=silent"});
    server_.Pactl({"load-module", "module-sine-source", "source_name=tone", "rate=48000", "frequency=440"});
    server_.Pactl({"set-default-source", "tone"});
    QTRY_VERIFY_WITH_TIMEOUT(record->isEnabled(), 10000);
    QCOMPARE(record->toolTip(), QString("Записать сообщение с микрофона"));
}

void TestMicrophoneWindow::serverKilledWhileRecordingSendsNothing()
{
    IdentifiedDevice device;
    QVERIFY2(device.Start(), qPrintable(device.emu.frameLog()));
    auto& form = device.form;
    const int framesBefore = int(device.emu.receivedFrames().size());
    QString problem;
    bool stillRecording = true;
    QByteArray handedOver;
    QString secondTry = "(not tried: the start button was disabled)";
    bool secondTryRecording = false;
    form->ShowRecordDialog = [&](TRecordDialog& dialog) {
        dialog.show();
        dialog.StartButton->click();
        if (!QTest::qWaitFor([&] { return dialog.RecordedSeconds() >= 0.5; }, 20000))
            return false;
        server_.Kill();
        if (QTest::qWaitFor([&] { return dialog.ProblemText->isVisible(); }, 10000))
            problem = dialog.ProblemText->text();
        stillRecording = dialog.Recording();
        handedOver = dialog.RecordingWav();
        // Tried again with the server still gone: refused, and said so.
        if (dialog.StartButton->isEnabled()) {
            dialog.ProblemText->hide();
            dialog.StartButton->click();
            if (QTest::qWaitFor([&] { return dialog.ProblemText->isVisible(); }, 10000))
                secondTry = dialog.ProblemText->text();
            secondTryRecording = dialog.Recording();
        }
        // The operator closes the dialog after reading why.
        dialog.reject();
        return dialog.result() == QDialog::Accepted;
    };
    bool previewShown = false;
    form->ShowMessagePreview = [&previewShown](TMessagePreview&) { return previewShown = true; };
    Inside(*form).btnRecordMessage()->click();
    QVERIFY2(problem.startsWith("Запись прервана: микрофон"), qPrintable(problem));
    QVERIFY2(problem.endsWith("Записанное не сохранено, в устройство ничего не отправлено."), qPrintable(problem));
    QVERIFY(!stillRecording);
    QVERIFY(handedOver.isEmpty());
    QVERIFY(!previewShown);
    QCOMPARE(*device.boxes, QStringList());
    QVERIFY(NoMessageSent(device.emu));
    QCOMPARE(int(device.emu.receivedFrames().size()), framesBefore);
    // Qt 6.4 keeps listing a dead server's inputs, so the start button may
    // still be offered: a new recording is then refused in the same words.
    QVERIFY2(secondTry.startsWith("Запись прервана: микрофон") || secondTry.startsWith("(not tried"),
             qPrintable(secondTry));
    QVERIFY(!secondTryRecording);
    QVERIFY(NoMessageSent(device.emu));
}

QTEST_MAIN(TestMicrophoneWindow)
#include "tst_microphone_window.moc"
