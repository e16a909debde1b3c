// Device identification: serial number, firmware version, memory type.

#include "main_form_fixture.h"

#include <QLabel>
#include <QMessageBox>
#include <QTabWidget>
#include <QtTest>

class TestIdentification : public QObject {
    Q_OBJECT
private slots:
    void serialNumber_data();
    void serialNumber();
    void serialWithNonDecimalNibbleReachesErrorBox();
    void shortReplies_data();
    void shortReplies();
    void firmware_data();
    void firmware();
    void memoryType_data();
    void memoryType();
    void twoRefreshesCreatePagesOnce();
    void quietIdentificationLogsOnlyUnknownFirmwareOnce();
};

void TestIdentification::serialNumber_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("label");
    QTest::newRow("12 34") << Hex("FF 03 12 34") << 1234 << "1234";
    QTest::newRow("00 07") << Hex("FF 03 00 07") << 7 << "0007";
    QTest::newRow("00 42") << Hex("FF 03 00 42") << 42 << "0042";
    QTest::newRow("99 99") << Hex("FF 03 99 99") << 9999 << "9999";
    QTest::newRow("extra bytes ignored") << Hex("FF 03 12 34 56") << 1234 << "1234";
}

void TestIdentification::serialNumber()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, number);
    QFETCH(QString, label);
    MainFormFixture f({"/log"});
    f.OpenQuietly();
    f.ReceivePayload(reply);
    QCOMPARE(f.form->SerialNumber, number);
    QCOMPARE(f.form->SerialValueLabel->text(), label);
    QVERIFY(!f.form->SerialValueLabel->isHidden());
    QCOMPARE(f.form->FirmwareValueLabel->text(), QString("0"));
    QCOMPARE(f.form->MemoryValueLabel->text(), QString("-----"));
    QVERIFY(f.Log().contains(QString("Получили серийный номер устройства = %1").arg(number)));
    QVERIFY(f.Log().contains("Запрашиваем количество каналов"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("04")});
}

void TestIdentification::serialWithNonDecimalNibbleReachesErrorBox()
{
    MainFormFixture f;
    f.OpenQuietly();
    f.form->SerialNumber = 77;
    QString shown;
    AnswerNextModal([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        shown = box->windowTitle() + "|" + box->text();
        box->accept();
    });
    f.ReceivePayload(Hex("FF 03 1A 00"));
    QCOMPARE(shown, QString("Quillon|'1A00' is not a valid integer value"));
    QCOMPARE(f.form->SerialNumber, 77);
    QVERIFY(f.form->SerialValueLabel->isHidden());
    QVERIFY(f.Log().isEmpty());
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

void TestIdentification::shortReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("status");
    QTest::newRow("serial of 3 bytes") << Hex("FF 03 12") << "Получили не верный серийный номер" << "";
    QTest::newRow("firmware of 2 bytes") << Hex("FF 04") << "Неизвестная версия прошивки"
                                         << "Неизвестная версия прошивки";
    QTest::newRow("memory of 2 bytes") << Hex("FF 05") << "Получили неверный индекс памяти"
                                       << "Получили неверный индекс памяти";
}

void TestIdentification::shortReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, log);
    QFETCH(QString, status);
    MainFormFixture f;
    f.OpenQuietly();
    f.ReceivePayload(reply);
    QCOMPARE(f.Log(), QStringList{log});
    QCOMPARE(f.Status(), status);
    QVERIFY(f.TakeSentPayloads().isEmpty());   // the chain ends
    QCOMPARE(f.form->SerialNumber + f.form->FirmwareVersion + f.form->MemoryType, 0);
}

void TestIdentification::firmware_data()
{
    QTest::addColumn<quint8>("version");
    QTest::addColumn<int>("pages");
    QTest::newRow("0: no pages") << quint8(0) << 1;
    QTest::newRow("2") << quint8(2) << 5;
    QTest::newRow("255 is unsigned") << quint8(255) << 5;
}

void TestIdentification::firmware()
{
    QFETCH(quint8, version);
    QFETCH(int, pages);
    MainFormFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 04") + QByteArray(1, char(version)));
    QCOMPARE(f.form->FirmwareVersion, int(version));
    QCOMPARE(f.form->FirmwareValueLabel->text(), QString::number(version));
    QCOMPARE(f.form->PageChannels->count(), pages);
    QCOMPARE(f.Log().contains("Неизвестная версия прошивки = 0"), version == 0);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("05")});   // the chain goes on
    if (pages == 5) {
        QCOMPARE(f.form->PageChannels->tabText(1), QString("Канал 1"));
        QCOMPARE(f.form->PageChannels->tabText(4), QString("Канал 4"));
        QCOMPARE(f.form->PageChannels->currentIndex(), 0);   // not made active
    }
}

void TestIdentification::memoryType_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x08") << quint8(0x08) << "128кб";
    QTest::newRow("0x1C") << quint8(0x1C) << "512кб";
    QTest::newRow("0x24") << quint8(0x24) << "1Мб";
    QTest::newRow("0x34") << quint8(0x34) << "4Мб";
    QTest::newRow("0x0C") << quint8(0x0C) << "-----";
    QTest::newRow("0x00") << quint8(0x00) << "-----";
}

void TestIdentification::memoryType()
{
    QFETCH(quint8, code);
    QFETCH(QString, text);
    MainFormFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 05") + QByteArray(1, char(code)));
    QCOMPARE(f.form->MemoryType, code);
    QCOMPARE(f.form->MemoryValueLabel->text(), text);
    // The memory reply starts the read of all channels.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("13 00 0F")});
    QVERIFY(f.form->ChainMode);
}

void TestIdentification::twoRefreshesCreatePagesOnce()
{
    MainFormFixture f;
    for (int refresh = 0; refresh < 2; ++refresh) {
        f.form->btnRefreshClick();
        f.port->Receive(Hex("7E 01 05 FF 03 12 34 DE 7E"));
        f.ReceivePayload(Hex("FF 04 02"));
        f.ReceivePayload(Hex("FF 05 1C"));
    }
    QCOMPARE(f.form->PageChannels->count(), 5);
    QCOMPARE(f.form->MemoryValueLabel->text(), QString("512кб"));
}

void TestIdentification::quietIdentificationLogsOnlyUnknownFirmwareOnce()
{
    MainFormFixture f;
    f.OpenQuietly();
    f.form->ExpectIdentReply = true;
    f.port->Receive(Hex("7E 01 05 FF 03 12 34 DE 7E"));
    f.ReceivePayload(Hex("FF 04 02"));
    f.ReceivePayload(Hex("FF 05 1C"));
    QCOMPARE(f.Log(), QStringList{"Неизвестная версия прошивки = 0"});
}

QTEST_MAIN(TestIdentification)
#include "tst_identification.moc"
