// The window's other ways to a greeting besides a recording's file: typed
// text read by the speech synthesiser ("Текст…"), and the microphone
// ("Записать…") on a machine with no sound input at all. The microphone with
// a real sound server is tst_microphone_window's.
//
// This process is pointed at a sound server that is not there before
// anything asks for a sound device: Qt Multimedia asks once per process.

#include "core/commands/commands.h"
#include "core/message/message_transfer.h"
#include "main_form_fixture.h"
#include "sound_server.h"
#include "ui/message_preview.h"
#include "ui/record_dialog.h"
#include "ui/text_message_dialog.h"

#include <QAudioFormat>
#include <QComboBox>
#include <QtEndian>
#include <QLabel>
#include <QMediaDevices>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

class TestGreetingWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void recordButtonSaysWhyThereIsNoInput();
    void buttonsAreHeldWhileAMessageIsSent();
    void inputIsMixedDownToMono16_data();
    void inputIsMixedDownToMono16();
    void recordingWavAndPeak();
    void textDialogStartsWithTheLanguagesVoice();
    void textThatCannotBeAMessageIsToldAndNothingSent_data();
    void textThatCannotBeAMessageIsToldAndNothingSent();
    void textReachesThePreviewAndTheDevice_data();
    void textReachesThePreviewAndTheDevice();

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

namespace {
QByteArray Int16Samples(const QList<qint16>& values)
{
    QByteArray bytes;
    for (qint16 value : values) {
        const quint16 raw = quint16(value);
        bytes.append(char(raw & 0xFF)).append(char(raw >> 8));
    }
    return bytes;
}

QByteArray FloatSamples(const QList<float>& values)
{
    return QByteArray(reinterpret_cast<const char*>(values.constData()), values.size() * qsizetype(sizeof(float)));
}

QAudioFormat Format(QAudioFormat::SampleFormat sampleFormat, int channels)
{
    QAudioFormat format;
    format.setSampleRate(48000);
    format.setChannelCount(channels);
    format.setSampleFormat(sampleFormat);
    return format;
}
}

// Whatever format the input records in, the recording is 16-bit mono: the
// channels averaged, a part frame left for the next read.
void TestGreetingWindow::inputIsMixedDownToMono16_data()
{
    QTest::addColumn<QAudioFormat>("format");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QByteArray>("mono");
    QTest::newRow("16-bit mono as it is") << Format(QAudioFormat::Int16, 1) << Int16Samples({0, 1000, -32768, 32767})
                                          << Int16Samples({0, 1000, -32768, 32767});
    QTest::newRow("16-bit stereo averaged") << Format(QAudioFormat::Int16, 2) << Int16Samples({1000, 3000, -2000, 2000})
                                            << Int16Samples({2000, 0});
    QTest::newRow("one channel inverted cancels") << Format(QAudioFormat::Int16, 2) << Int16Samples({8000, -8000})
                                                  << Int16Samples({0});
    QTest::newRow("float stereo") << Format(QAudioFormat::Float, 2) << FloatSamples({0.5f, 0.5f, -1.0f, -1.0f})
                                  << Int16Samples({16384, -32768});
    QTest::newRow("float above full scale is clipped") << Format(QAudioFormat::Float, 1) << FloatSamples({1.5f})
                                                       << Int16Samples({32767});
    QTest::newRow("8-bit unsigned") << Format(QAudioFormat::UInt8, 1) << QByteArray::fromHex("80c0")
                                    << Int16Samples({0, 16384});
    QTest::newRow("a part frame is not read") << Format(QAudioFormat::Int16, 2) << Int16Samples({100, 300, 5})
                                              << Int16Samples({200});
}

void TestGreetingWindow::inputIsMixedDownToMono16()
{
    QFETCH(QAudioFormat, format);
    QFETCH(QByteArray, data);
    QFETCH(QByteArray, mono);
    QCOMPARE(MixDownToMono16(data, format), mono);
}

void TestGreetingWindow::recordingWavAndPeak()
{
    const QByteArray samples = Int16Samples({0, 16384, -8192});
    const QByteArray wav = MonoPcm16Wav(samples, 48000);
    QCOMPARE(wav.size(), 44 + samples.size());
    QCOMPARE(wav.left(4), QByteArray("RIFF"));
    QCOMPARE(wav.mid(8, 8), QByteArray("WAVEfmt "));
    QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 22), quint16(1));       // channels
    QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 24), quint32(48000));   // rate
    QCOMPARE(qFromLittleEndian<quint16>(wav.constData() + 34), quint16(16));      // bits
    QCOMPARE(qFromLittleEndian<quint32>(wav.constData() + 40), quint32(samples.size()));
    QCOMPARE(wav.mid(44), samples);
    // The meter's peak: half of full scale is -6 dBFS; silence is the floor.
    QCOMPARE(qRound(PeakDbfs(samples) * 10), -60);
    QCOMPARE(PeakDbfs(Int16Samples({0, 0}), -60), -60.0);
}

void TestGreetingWindow::textDialogStartsWithTheLanguagesVoice()
{
    TTextMessageDialog dialog;
    // The window's language here is Russian.
    QCOMPARE(dialog.VoiceBox->count(), 2);
    QCOMPARE(dialog.VoiceBox->currentText(), QString("Русский"));
    QCOMPARE(dialog.SpeedBox->value(), SpeechRate::Default);
    QCOMPARE(dialog.SpeedBox->minimum(), SpeechRate::Slowest);
    QCOMPARE(dialog.SpeedBox->maximum(), SpeechRate::Fastest);
    QCOMPARE(dialog.Request().Voice, TSpeechVoice::Russian);
    dialog.VoiceBox->setCurrentIndex(1);
    dialog.SpeedBox->setValue(200);
    dialog.TextEdit->setPlainText("Hello");
    const TSpeechRequest request = dialog.Request();
    QCOMPARE(request.Voice, TSpeechVoice::English);
    QCOMPARE(request.WordsPerMinute, 200);
    QCOMPARE(request.Text, QString("Hello"));
}

namespace {
// Answers the text dialog as the operator would: the text, the voice, then
// "Прослушать" until the dialog closes or tells a problem.
struct TextDialogSeen {
    QString problem;        // in red under the text, after "Прослушать"
    bool stayedOpen = false;
};

void SpeakText(TMainForm& form, TextDialogSeen& seen, const QString& text, int voice)
{
    form.ShowTextMessageDialog = [&seen, text, voice](TTextMessageDialog& dialog) {
        dialog.show();
        dialog.TextEdit->setPlainText(text);
        dialog.VoiceBox->setCurrentIndex(voice);
        dialog.ListenButton->click();
        seen.stayedOpen = dialog.isVisible();
        seen.problem = dialog.ProblemText->isVisible() ? dialog.ProblemText->text() : QString();
        if (dialog.isVisible())
            dialog.reject();
        return dialog.result() == QDialog::Accepted;
    };
}
}

// Each text that cannot be a message is told under it, the dialog stays
// open, and nothing goes to the device.
void TestGreetingWindow::textThatCannotBeAMessageIsToldAndNothingSent_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("voice");            // 0 Russian, 1 English
    QTest::addColumn<qint64>("flashBytes");
    QTest::addColumn<QString>("problem");      // a regular expression
    QTest::newRow("empty") << "  \n\t " << 0 << qint64(DefaultFlashBytes) << "^Текст сообщения пуст!$";
    QTest::newRow("letters the voice cannot read") << "Здравствуйте 你好" << 0 << qint64(DefaultFlashBytes)
                                                   << "^Голос «Русский» не может прочесть буквы «你好»!$";
    QTest::newRow("nothing to say") << "... ,,, —" << 1 << qint64(DefaultFlashBytes)
                                    << "^В тексте нет ничего, что голос мог бы произнести!$";
    // A flash of half a second.
    QTest::newRow("longer than the flash")
        << "Здравствуйте, вы позвонили в нашу компанию, оставайтесь на линии" << 0 << qint64(4000)
        << "^Текст звучит (около )?\\d+,\\d с, а на FLASH помещается 0,5 с!$";
}

void TestGreetingWindow::textThatCannotBeAMessageIsToldAndNothingSent()
{
    QFETCH(QString, text);
    QFETCH(int, voice);
    QFETCH(qint64, flashBytes);
    QFETCH(QString, problem);
    MainFormFixture fixture;
    fixture.OpenQuietly();
    TDeviceTestAccess::SetFlashCapacity(*fixture.form->Device, flashBytes);
    QStringList boxes;
    fixture.form->ErrorBox = [&boxes](const QString& message) { boxes.append(message); };
    bool previewShown = false;
    fixture.form->ShowMessagePreview = [&previewShown](TMessagePreview&) { return previewShown = true; };
    TextDialogSeen seen;
    SpeakText(*fixture.form, seen, text, voice);
    Inside(*fixture.form).btnTextMessage()->click();
    QVERIFY(seen.stayedOpen);
    QVERIFY2(QRegularExpression(problem).match(seen.problem).hasMatch(), qPrintable(seen.problem));
    QCOMPARE(fixture.Status(), seen.problem);
    QVERIFY(fixture.Log().contains(seen.problem));
    QVERIFY(!previewShown);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(fixture.TakeSentPayloads(), QList<QByteArray>());
}

// A text spoken: the same preview as a converted recording, and, written,
// the same upload: the message begins with what the preview showed.
void TestGreetingWindow::textReachesThePreviewAndTheDevice_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("voice");
    QTest::addColumn<bool>("write");
    QTest::newRow("Russian, written") << "Здравствуйте" << 0 << true;
    QTest::newRow("English, written") << "Hello, please stay on the line" << 1 << true;
    QTest::newRow("Russian, cancelled") << "Здравствуйте" << 0 << false;
}

void TestGreetingWindow::textReachesThePreviewAndTheDevice()
{
    QFETCH(QString, text);
    QFETCH(int, voice);
    QFETCH(bool, write);
    MainFormFixture fixture;
    fixture.OpenQuietly();
    QStringList boxes;
    fixture.form->ErrorBox = [&boxes](const QString& message) { boxes.append(message); };
    TextDialogSeen seen;
    SpeakText(*fixture.form, seen, text, voice);
    QByteArray previewed;
    QString headline, from, length;
    fixture.form->ShowMessagePreview = [&](TMessagePreview& preview) {
        previewed = preview.Sound();
        headline = preview.Headline->text();
        from = preview.FromText->text();
        length = preview.LengthLabel->text();
        return write;
    };
    Inside(*fixture.form).btnTextMessage()->click();
    QCOMPARE(seen.problem, QString());
    QVERIFY(!seen.stayedOpen);
    QCOMPARE(boxes, QStringList());
    QCOMPARE(headline, QString("Текст, прочитанный синтезатором речи, преобразован в формат устройства."));
    QCOMPARE(from, QString("синтезатор речи, голос «%1», %2 слов в минуту")
                       .arg(voice == 0 ? "Русский" : "English")
                       .arg(SpeechRate::Default));
    // Speech: some tenths of a second at least, and not silence.
    QVERIFY2(previewed.size() > 2000, qPrintable(QString::number(previewed.size())));
    QVERIFY(previewed.count(char(0x80)) < previewed.size() / 2);
    QVERIFY(length.startsWith("Длина сообщения: "));

    const QList<QByteArray> sent = fixture.TakeSentPayloads();
    if (!write) {
        QCOMPARE(sent, QList<QByteArray>());
        QCOMPARE(fixture.Status(), QString("Сообщение не записано"));
        return;
    }
    // The upload reads the flash's size first, then begins the message.
    QCOMPARE(fixture.Status(), QString("Начата загрузка сообщения"));
    QVERIFY(!sent.isEmpty());
    QVERIFY(fixture.Log().contains(QString("текст преобразовано: %1 -> WAV 8000 Гц, 8 бит, моно, %2 с")
                                       .arg(from, SoundSecondsText(previewed.size()))));
}

QTEST_MAIN(TestGreetingWindow)
#include "tst_greeting_window.moc"
