// The one dialog before a converted recording is written: the waveform's
// columns, what the recording is converted from and to, the length and the
// flash it takes, the play button where sound can be played, a damaged
// recording told, and the first part of a longer one written only when the
// operator keeps it.

#include "core/message/message_transfer.h"
#include "ui/message_preview.h"

#include <QCheckBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

// Checks the preview dialog from outside: a test fills a content record, builds the dialog from
// it, then reads its labels, bar and buttons and presses them as an operator would. No device or
// main window takes part, so the flash size is simply a number in the content. The waveform's
// columns come from a free function and are checked without a dialog. Expected lengths are built
// with the same SoundSecondsText the tests include from the core, so its rounding is not pinned
// here.
class TestMessagePreview : public QObject {
    Q_OBJECT
private slots:
    void waveformColumns_data();
    void waveformColumns();
    void lengthAndFlash();
    void convertedFromAndTo();
    void damagedRecordingIsTold();
    void longerRecordingIsWrittenOnlyWithItsFirstPartKept_data();
    void longerRecordingIsWrittenOnlyWithItsFirstPartKept();
    void playButtonSaysWhyItCannot();
};

void TestMessagePreview::waveformColumns_data()
{
    // Sound is unsigned 8-bit, one byte a sample. An expected column is the lowest and the highest
    // sample that fall in it, in that order.
    QTest::addColumn<QByteArray>("sound");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<TWaveColumn>>("columns");
    QTest::newRow("nothing") << QByteArray() << 10 << QList<TWaveColumn>{};
    QTest::newRow("two samples a column") << QByteArray::fromHex("10f0 8080 0001") << 3
                                          << QList<TWaveColumn>{{0x10, 0xF0}, {0x80, 0x80}, {0x00, 0x01}};
    // Two samples at width 100 give two columns, not 100: a column is never left without a sample,
    // and one sample is both its lowest and its highest.
    QTest::newRow("fewer samples than columns") << QByteArray::fromHex("207f") << 100
                                                << QList<TWaveColumn>{{0x20, 0x20}, {0x7F, 0x7F}};
    // Five samples do not divide by two: the first column takes 00 80, the second ff 40 c0, hence
    // 40 to FF. Dropping the remainder would lose a sample from the picture.
    QTest::newRow("uneven spread keeps every sample") << QByteArray::fromHex("00 80 ff 40 c0") << 2
                                                      << QList<TWaveColumn>{{0x00, 0x80}, {0x40, 0xFF}};
}

void TestMessagePreview::waveformColumns()
{
    QFETCH(QByteArray, sound);
    QFETCH(int, width);
    QFETCH(QList<TWaveColumn>, columns);
    QCOMPARE(WaveformColumns(sound, width), columns);
}

namespace {
// A whole, undamaged recording by default; a test that needs damage or a cut sets those fields on
// the returned copy before building the dialog. Zero flashBytes stands for a capacity not yet
// known.
TMessagePreviewContent Content(const QByteArray& sound, qint64 flashBytes)
{
    TMessagePreviewContent content;
    content.FileName = "greeting.mp3";
    content.FromFormat = "MPEG Layer 3, 44100 Гц, стерео";
    content.Sound = sound;
    content.FlashBytes = flashBytes;
    return content;
}
}

void TestMessagePreview::lengthAndFlash()
{
    const QByteArray sound(24000, char(0x80));   // 3 s
    TMessagePreview preview(Content(sound, 80000));
    QCOMPARE(preview.LengthLabel->text(), "Длина сообщения: " + SoundSecondsText(24000) + " с");
    // 24000 * 1000 / 80000 = 300.
    QCOMPARE(preview.FlashBar->value(), 300);   // of 1000: 30 % of the flash
    QCOMPARE(preview.FlashBar->format(),
             SoundSecondsText(24000) + " с из " + SoundSecondsText(80000) + " с (Доступно на FLASH)");

    TMessagePreview unknown(Content(sound, 0));   // the device has not said its flash yet
    QCOMPARE(unknown.FlashBar->format(), QString("Доступно на FLASH: устройство ещё не прочитано"));
}

void TestMessagePreview::convertedFromAndTo()
{
    TMessagePreview preview(Content(QByteArray(8000, char(0x80)), 80000));
    QCOMPARE(preview.Headline->text(), QString("Файл «greeting.mp3» не в формате устройства: он будет преобразован."));
    QCOMPARE(preview.FromText->text(), QString("MPEG Layer 3, 44100 Гц, стерео"));
    QCOMPARE(preview.ToText->text(), QString("WAV 8000 Гц, 8 бит, моно"));
    // A whole recording that fits asks nothing more: written at once.
    QVERIFY(!preview.ReadableText && !preview.TooLongText && !preview.KeepFirstPart);
    // The button and CanWrite() are checked together, as they must agree on whether writing is
    // allowed.
    QVERIFY(preview.WriteButton->isEnabled() && preview.CanWrite());
    preview.WriteButton->click();
    QCOMPARE(preview.result(), int(QDialog::Accepted));
}

void TestMessagePreview::damagedRecordingIsTold()
{
    TMessagePreviewContent content = Content(QByteArray(8000, char(0x80)), 80000);
    content.Damage = "в заголовке 2.0 с, а в файле только 1.0 с";
    content.ReadableBytes = 8000;
    TMessagePreview preview(content);
    QCOMPARE(preview.Headline->text(),
             QString("Файл «greeting.mp3» поврежден: в заголовке 2.0 с, а в файле только 1.0 с."));
    // The damage texts exist only when there is damage, so the pointer is checked before it is
    // read.
    QVERIFY(preview.ReadableText);
    QCOMPARE(preview.ReadableText->text(),
             "Удалось прочитать " + SoundSecondsText(8000) + " с записи; записано будет только это.");
    QVERIFY(preview.findChild<QLabel*>("DamageSign"));
    // Going on is the operator's: the write button, or the cancel.
    QVERIFY(preview.WriteButton->isEnabled());
    preview.reject();
    QCOMPARE(preview.result(), int(QDialog::Rejected));
}

void TestMessagePreview::longerRecordingIsWrittenOnlyWithItsFirstPartKept_data()
{
    // An empty optional means the whole length is unknown; the text then names only what is
    // available.
    QTest::addColumn<std::optional<qint64>>("wholeBytes");
    QTest::addColumn<QString>("tooLong");
    const QString first = SoundSecondsText(24000);
    QTest::newRow("length known") << std::optional<qint64>(160000)
                                  << "Запись длиннее памяти устройства: её длина " + SoundSecondsText(160000) +
                                         " с, доступно " + first + " с.";
    QTest::newRow("length unknown") << std::optional<qint64>() << "Запись длиннее доступных " + first + " с.";
}

void TestMessagePreview::longerRecordingIsWrittenOnlyWithItsFirstPartKept()
{
    QFETCH(std::optional<qint64>, wholeBytes);
    QFETCH(QString, tooLong);
    // The kept part is exactly as long as the flash, which is why the bar below stands at its full
    // 1000.
    TMessagePreviewContent content = Content(QByteArray(24000, char(0x80)), 24000);
    content.Cut = true;
    content.WholeBytes = wholeBytes;
    TMessagePreview preview(content);
    QVERIFY(preview.TooLongText && preview.KeepFirstPart);
    QCOMPARE(preview.TooLongText->text(), tooLong);
    QCOMPARE(preview.KeepFirstPart->text(), "Оставить первые " + SoundSecondsText(24000) + " с");
    QCOMPARE(preview.LengthLabel->text(), "Длина сообщения: " + SoundSecondsText(24000) + " с (первая часть записи)");
    QCOMPARE(preview.FlashBar->value(), 1000);

    // Not kept: nothing may be written, not by the button, not by Enter.
    QVERIFY(!preview.KeepFirstPart->isChecked());
    QVERIFY(!preview.WriteButton->isEnabled() && !preview.CanWrite());
    // Key presses and isVisible() need a window that is really shown.
    preview.show();
    QVERIFY(QTest::qWaitForWindowExposed(&preview));
    preview.KeepFirstPart->setFocus();
    // A check box does not use Return itself, so the key goes on to the dialog, where it could
    // press a default button. The direct accept() tries the same without any button.
    QTest::keyClick(preview.KeepFirstPart, Qt::Key_Return);
    preview.accept();
    // This is the telling check: result() is Rejected in a new dialog too, so on its own it would
    // not show that accept() was held back.
    QVERIFY(preview.isVisible());
    QCOMPARE(preview.result(), int(QDialog::Rejected));

    // Kept, and changed again.
    preview.KeepFirstPart->click();
    QVERIFY(preview.WriteButton->isEnabled() && preview.CanWrite());
    // Unticking must take the permission back, so the button follows the box both ways.
    preview.KeepFirstPart->click();
    QVERIFY(!preview.WriteButton->isEnabled());
    preview.KeepFirstPart->click();
    preview.WriteButton->click();
    QVERIFY(!preview.isVisible());
    QCOMPARE(preview.result(), int(QDialog::Accepted));
}

void TestMessagePreview::playButtonSaysWhyItCannot()
{
    TMessagePreview preview(Content(QByteArray(800, char(0x80)), 8000));
    // Empty when sound can be played, so the test holds on machines with and without a sound
    // output.
    const QString why = TMessagePreview::WhyNoSound();
    QCOMPARE(preview.PlayButton->isEnabled(), why.isEmpty());
    if (!why.isEmpty())
        QCOMPARE(preview.PlayButton->toolTip(), why);
    // With no samples the button stays disabled even where sound works.
    TMessagePreview silent(Content(QByteArray(), 8000));
    QVERIFY(!silent.PlayButton->isEnabled());   // nothing to play
}

QTEST_MAIN(TestMessagePreview)
#include "tst_message_preview.moc"
