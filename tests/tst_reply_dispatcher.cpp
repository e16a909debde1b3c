// Routing replies by status and code.

#include "device_fixture.h"

#include <QtTest>

class TestReplyDispatcher : public QObject {
    Q_OBJECT
private slots:
    void replies_data();
    void replies();
    void unknownCodeVerboseDump();
    void sendSimpleCommand();
};

void TestReplyDispatcher::replies_data()
{
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QList<QByteArray>>("sent");

    const QList<QByteArray> nothing;
    QTest::newRow("empty command") << false << Hex("FF 00") << QStringList{"Пустая команда"} << nothing;
    QTest::newRow("one byte") << false << Hex("FF") << QStringList{"Получен неверный ответ от устройства"} << nothing;
    QTest::newRow("empty payload") << false << QByteArray() << QStringList{"Получен неверный ответ от устройства"}
                                   << nothing;
    QTest::newRow("error busy, verbose")
        << true << Hex("00 02") << QStringList{"Ошибка при выполнении команды!", "Устройств занято другим процессом"}
        << nothing;
    QTest::newRow("error checksum, verbose")
        << true << Hex("00 01") << QStringList{"Ошибка при выполнении команды!", "Ошибка контрольной суммы"} << nothing;
    QTest::newRow("error unknown, verbose")
        << true << Hex("00 03") << QStringList{"Ошибка при выполнении команды!", "Неизвестная ошибка!"} << nothing;
    QTest::newRow("error unexpected, verbose")
        << true << Hex("00 04") << QStringList{"Ошибка при выполнении команды!", "Неожиданная команда!"} << nothing;
    QTest::newRow("error 7, verbose")
        << true << Hex("00 07") << QStringList{"Ошибка при выполнении команды!", "Ну очень неизвестная ошибка с кодом 7"}
        << nothing;
    QTest::newRow("error, quiet") << false << Hex("00 02") << QStringList{"Ошибка при выполнении команды!"} << nothing;
    QTest::newRow("error reply is not routed by its code")
        << false << Hex("00 04 09") << QStringList{"Ошибка при выполнении команды!"} << nothing;
    QTest::newRow("unknown status still routed")
        << true << Hex("5A 04 09")
        << QStringList{"Невозможно обработать команды устройства!", "Получили версию прошивки = 9", "Запрашиваем тип памяти"}
        << QList<QByteArray>{Hex("05")};
    QTest::newRow("reset-all reply takes the unknown branch")
        << false << Hex("FF 01") << QStringList{"Принято 2 неизвестных байт "} << nothing;
    QTest::newRow("unknown code 0x30") << false << Hex("FF 30 41") << QStringList{"Принято 3 неизвестных байт "}
                                        << nothing;
}

void TestReplyDispatcher::replies()
{
    QFETCH(bool, verbose);
    QFETCH(QByteArray, payload);
    QFETCH(QStringList, log);
    QFETCH(QList<QByteArray>, sent);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->SetVerboseLog(verbose);
    TDeviceTestAccess::Route(*f.device, TReply(reinterpret_cast<const quint8*>(payload.constData()), size_t(payload.size())));
    QStringList actual = f.Log();
    if (verbose)
        actual.removeAll("Команда выполнена успешно!");
    // Only the dispatcher's own lines and the handler's are compared; the
    // firmware handler's page creation logs nothing when the version is > 0.
    QCOMPARE(actual.mid(0, log.size()), log);
    QCOMPARE(f.TakeSentPayloads(), sent);
}

void TestReplyDispatcher::unknownCodeVerboseDump()
{
    DeviceFixture f(true);
    f.OpenQuietly();
    const quint8 reply[] = {0xFF, 0x01};
    TDeviceTestAccess::Route(*f.device, TReply(reply, 2));
    QCOMPARE(f.Log(), (QStringList{"Команда выполнена успешно!", "Принято 2 неизвестных байт ",
                                   "Unknown BYTE = FF - 255 - я", "Unknown BYTE = 01 - 1 - " + QString(QChar(0x2401))}));
}

void TestReplyDispatcher::sendSimpleCommand()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.device->SendSimpleCommand(0x0A);
    QCOMPARE(f.port->writes, QList<QByteArray>{Hex("7E 01 02 0A 09 7E")});
}

QTEST_MAIN(TestReplyDispatcher)
#include "tst_reply_dispatcher.moc"
