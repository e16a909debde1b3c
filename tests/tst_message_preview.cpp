// The converted message's preview: the waveform's columns, the length and
// the flash it takes, and the play button where sound can be played.

#include "core/message/message_transfer.h"
#include "ui/message_preview.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

class TestMessagePreview : public QObject {
    Q_OBJECT
private slots:
    void waveformColumns_data();
    void waveformColumns();
    void lengthAndFlash();
    void playButtonSaysWhyItCannot();
};

void TestMessagePreview::waveformColumns_data()
{
    QTest::addColumn<QByteArray>("sound");
    QTest::addColumn<int>("width");
    QTest::addColumn<QList<TWaveColumn>>("columns");
    QTest::newRow("nothing") << QByteArray() << 10 << QList<TWaveColumn>{};
    QTest::newRow("two samples a column") << QByteArray::fromHex("10f0 8080 0001") << 3
                                          << QList<TWaveColumn>{{0x10, 0xF0}, {0x80, 0x80}, {0x00, 0x01}};
    QTest::newRow("fewer samples than columns") << QByteArray::fromHex("207f") << 100
                                                << QList<TWaveColumn>{{0x20, 0x20}, {0x7F, 0x7F}};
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

void TestMessagePreview::lengthAndFlash()
{
    const QByteArray sound(24000, char(0x80));   // 3 s
    TMessagePreview preview({"greeting.mp3: MPEG", sound, 80000, false});
    QCOMPARE(preview.LengthLabel->text(), "Длина сообщения: " + SoundSecondsText(24000) + " с");
    QCOMPARE(preview.FlashBar->value(), 300);   // of 1000: 30 % of the flash
    QCOMPARE(preview.FlashBar->format(),
             SoundSecondsText(24000) + " с из " + SoundSecondsText(80000) + " с (Доступно на FLASH)");

    TMessagePreview cut({"long.flac", sound, 24000, true});
    QVERIFY(cut.LengthLabel->text().endsWith("(первая часть записи)"));
    QCOMPARE(cut.FlashBar->value(), 1000);

    TMessagePreview unknown({"a.ogg", sound, 0, false});   // the device has not said its flash yet
    QCOMPARE(unknown.FlashBar->format(), QString("Доступно на FLASH: устройство ещё не прочитано"));
}

void TestMessagePreview::playButtonSaysWhyItCannot()
{
    TMessagePreview preview({"a.wav", QByteArray(800, char(0x80)), 8000, false});
    const QString why = TMessagePreview::WhyNoSound();
    QCOMPARE(preview.PlayButton->isEnabled(), why.isEmpty());
    if (!why.isEmpty())
        QCOMPARE(preview.PlayButton->toolTip(), why);
    TMessagePreview silent({"a.wav", QByteArray(), 8000, false});
    QVERIFY(!silent.PlayButton->isEnabled());   // nothing to play
}

QTEST_MAIN(TestMessagePreview)
#include "tst_message_preview.moc"
