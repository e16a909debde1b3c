// Device identification: serial number, firmware version, memory type.

#include "core/identification/identification.h"
#include "device_fixture.h"

#include <QtTest>

// Feeds identification replies to a device on a fake port and checks the state, the change reports
// and the request that goes out next. The replies form a chain: a serial number leads to request
// 04, a firmware version to 05, and a memory type to the read of all channels. A reply that is too
// short or has a bad digit leaves the state alone and sends nothing. Each test builds its own
// fixture and opens the port before the reply arrives.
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
};

void TestIdentification::serialNumber_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("number");
    QTest::addColumn<QString>("label");
    // Each nibble is one decimal digit, so the bytes 12 34 mean 1234 and not 0x1234, which would
    // be 4660.
    QTest::newRow("12 34") << Hex("FF 03 12 34") << 1234 << "1234";
    // The number loses its leading zeros and the label pads it back to four digits.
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
    DeviceFixture f(true);
    f.OpenQuietly();
    f.ReceivePayload(reply);
    QCOMPARE(f.state().SerialNumber, number);
    QCOMPARE(SerialNumberText(f.state().SerialNumber), label);
    QCOMPARE(f.infoChanges, 1);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("04")});
}

void TestIdentification::serialWithNonDecimalNibbleReachesErrorBox()
{
    DeviceFixture f;
    f.OpenQuietly();
    // A number already known shows that a failed reply does not overwrite it; starting from 0, a
    // reset to 0 would go unnoticed.
    TDeviceTestAccess::SetSerialNumber(*f.device, 77);
    f.ReceivePayload(Hex("FF 03 1A 00"));
    // The A is no decimal digit, so the conversion fails as a whole: the digits before it are not
    // kept, and the chain stops without a request.
    QCOMPARE(f.errors, QStringList{"'1A00' is not a valid integer value"});
    QCOMPARE(f.state().SerialNumber, 77);
    QCOMPARE(f.infoChanges, 0);
    QVERIFY(f.Log().isEmpty());
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

void TestIdentification::shortReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    QTest::newRow("serial of 3 bytes") << Hex("FF 03 12") << "";
    QTest::newRow("firmware of 2 bytes") << Hex("FF 04") << "Неизвестная версия прошивки";
    QTest::newRow("memory of 2 bytes") << Hex("FF 05") << "Получили неверный индекс памяти";
}

void TestIdentification::shortReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(reply);
    QCOMPARE(f.Status(), status);
    QCOMPARE(f.infoChanges, 0);
    QVERIFY(f.TakeSentPayloads().isEmpty());   // the chain ends
    // One sum covers the three fields: a value stored from a short reply would show up as a
    // non-zero total.
    QCOMPARE(f.state().SerialNumber + f.state().FirmwareVersion + f.state().MemoryType, 0);
}

void TestIdentification::firmware_data()
{
    QTest::addColumn<quint8>("version");
    QTest::addColumn<bool>("pages");
    QTest::newRow("0: no pages") << quint8(0) << false;
    QTest::newRow("2") << quint8(2) << true;
    // Read as a signed byte this would be -1; the state must hold 255.
    QTest::newRow("255 is unsigned") << quint8(255) << true;
}

void TestIdentification::firmware()
{
    QFETCH(quint8, version);
    QFETCH(bool, pages);
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 04") + QByteArray(1, char(version)));
    QCOMPARE(f.state().FirmwareVersion, int(version));
    QCOMPARE(f.infoChanges, 1);
    // Version 0 asks for no pages, yet it still counts as a change and still leads to request 05.
    QCOMPARE(f.pageRequests, pages ? 1 : 0);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("05")});   // the chain goes on
}

void TestIdentification::memoryType_data()
{
    QTest::addColumn<quint8>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("0x08") << quint8(0x08) << "128кб";
    QTest::newRow("0x1C") << quint8(0x1C) << "512кб";
    QTest::newRow("0x24") << quint8(0x24) << "1Мб";
    QTest::newRow("0x34") << quint8(0x34) << "4Мб";
    // A code with no size text is shown as dashes, but it is stored and the chain goes on as for
    // the others.
    QTest::newRow("0x0C") << quint8(0x0C) << "-----";
    QTest::newRow("0x00") << quint8(0x00) << "-----";
}

void TestIdentification::memoryType()
{
    QFETCH(quint8, code);
    QFETCH(QString, text);
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 05") + QByteArray(1, char(code)));
    QCOMPARE(f.state().MemoryType, code);
    QCOMPARE(MemorySizeText(f.state().MemoryType), text);
    // The memory reply starts the read of all channels.
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("13 00 0F")});
    QVERIFY(f.state().ChainMode);
}

QTEST_MAIN(TestIdentification)
#include "tst_identification.moc"
