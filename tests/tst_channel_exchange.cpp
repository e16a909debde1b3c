// Reading, writing and resetting channels across the line.

#include "core/channels/channel_codec.h"
#include "device_fixture.h"

#include <QtTest>

namespace {
// Builds a full 0x13 reply: FF 13, the channel's index counted from 0, 0F, then five settings
// bytes, nine bytes in all. The default settings read as ring 4, autoanswer 1, wait 0 and message
// 0, the same order that settingsReplyDecoding checks.
QByteArray ChannelReply(quint8 index, const QByteArray& settings = Hex("04 01 00 00 00"))
{
    return Hex("FF 13") + QByteArray(1, char(index)) + Hex("0F") + settings;
}
}

// Every test that talks to the device builds its own DeviceFixture, so a chain or a status left by
// one test or data row cannot reach the next.
class TestChannelExchange : public QObject {
    Q_OBJECT
private slots:
    void requestPayloads_data();
    void requestPayloads();
    void writePayload();
    void settingsReplyDecoding();
    void shortReplies_data();
    void shortReplies();
    void readAllChain();
    void writeAllChain();
    void singleWriteDuringReadAllChainWritesNothingMore();
    void resets_data();
    void resets();
    void resetReplies();
    void unsolicitedDefaults();
    void factoryResetReply();
    void unfinishedChainIsAbandoned_data();
    void unfinishedChainIsAbandoned();
};

void TestChannelExchange::requestPayloads_data()
{
    QTest::addColumn<quint8>("channel");
    QTest::addColumn<bool>("chainBefore");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("chainAfter");
    // Channel 0 stands for all channels: the request sent is that of the first channel, and the
    // chain flag is what makes the replies ask for the rest.
    QTest::newRow("all") << quint8(0) << false << Hex("13 00 0F") << true;
    QTest::newRow("channel 1") << quint8(1) << false << Hex("13 00 0F") << false;
    // Channel 3 goes out as index 2. It leaves a running chain alone because channel 4 is still to
    // come; the read of channel 4, the last, switches the chain off.
    QTest::newRow("channel 3 keeps chain") << quint8(3) << true << Hex("13 02 0F") << true;
    QTest::newRow("channel 4 clears chain") << quint8(4) << true << Hex("13 03 0F") << false;
}

void TestChannelExchange::requestPayloads()
{
    QFETCH(quint8, channel);
    QFETCH(bool, chainBefore);
    QFETCH(QByteArray, payload);
    QFETCH(bool, chainAfter);
    DeviceFixture f;
    f.OpenQuietly();
    // The chain is set directly because the public calls would change it themselves before the
    // request goes out.
    TDeviceTestAccess::SetChain(*f.device, chainBefore ? TChannelChain::ReadAll : TChannelChain::None);
    // The request as a chain's reply sends it (an operator's read ends an
    // unfinished chain first).
    TDeviceTestAccess::Channels(*f.device).Read(channel);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{payload});
    QCOMPARE(f.state().ChainMode, chainAfter);
}

void TestChannelExchange::writePayload()
{
    DeviceFixture f;
    f.OpenQuietly();
    // Channel 2 becomes index 01. Of the other arguments the 5 goes out first, then the 3, then
    // 300 as 2C 01 with the low byte first (0x012C), and the 1 last.
    f.device->WriteChannelSettings(ChannelRecord(2, 3, 1, 5, 300));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("14 01 0F 05 03 2C 01 01")});
    QVERIFY(!f.state().ChainMode);
}

void TestChannelExchange::settingsReplyDecoding()
{
    DeviceFixture f;
    f.OpenQuietly();
    // After the index and 0F come ring 03, autoanswer 02, wait 0F 00 (low byte first, so 15) and
    // message 00. Index 1 is shown to the operator as channel 2.
    f.ReceivePayload(Hex("FF 13 01 0F 03 02 0F 00 00"));
    const TChannelSettings& c = f.state().CurrentChannel;
    QCOMPARE(int(c.Channel), 1);
    QCOMPARE(int(c.Ring), 3);
    QCOMPARE(int(c.AutoAnswer), 2);
    QCOMPARE(int(c.WaitType), 15);
    QCOMPARE(int(c.SpeakMsg), 0);
    QCOMPARE(f.Status(), QString("Получены настройки канала 2"));
    QCOMPARE(f.shown.size(), 1);   // shown on its page
    QCOMPARE(int(f.shown.at(0).Channel), 1);
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});   // no chain: the parameters follow
}

void TestChannelExchange::shortReplies_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("status");
    // Eight bytes are one short of a full settings reply, so nothing in them may be taken over.
    // The short 0x14 below is passed over without a status text.
    QTest::newRow("0x13 of 8") << Hex("FF 13 01 0F 03 02 0F 00") << "Не верно приняты настройки каналов!";
    QTest::newRow("0x14 of 2") << Hex("FF 14") << "";
    QTest::newRow("0x11 of 2") << Hex("FF 11") << "Получили не верный номер канала при его сбросе";
    QTest::newRow("0x12 of 2") << Hex("FF 12")
                               << "Получили не верный номер канала при установке значений по умолчанию";
}

void TestChannelExchange::shortReplies()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, status);
    DeviceFixture f;
    f.OpenQuietly();
    // The chain is running beforehand, so a reply wrongly accepted would show up as a next request
    // or as a cleared flag.
    TDeviceTestAccess::SetChain(*f.device, TChannelChain::ReadAll);
    f.ReceivePayload(reply);
    QCOMPARE(f.Status(), status);
    QVERIFY(f.shown.isEmpty());
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QVERIFY(f.state().ChainMode);   // the chain stops where it stands
}

void TestChannelExchange::readAllChain()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.device->RequestChannelSettings(0);
    // Each reply triggers the request for the following index; the reply for index 3 has no
    // successor and triggers 0A instead, which gives five payloads for four replies.
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(ChannelReply(index));
    QCOMPARE(f.TakeSentPayloads(),
             (QList<QByteArray>{Hex("13 00 0F"), Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"), Hex("0A")}));
    QVERIFY(!f.state().ChainMode);
    QCOMPARE(f.shown.size(), 4);
    QCOMPARE(int(f.shown.last().Channel), 3);
}

void TestChannelExchange::writeAllChain()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.device->WriteChannelSettings(ChannelRecord(0, 3, 1, 5, 300));
    // A confirmation carries only the index. Confirming index 0 sends the write for index 1, and
    // so on; confirming index 3 starts the read chain.
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(Hex("FF 14") + QByteArray(1, char(index)));
    const QList<QByteArray> sent = f.TakeSentPayloads();
    QCOMPARE(sent.size(), 5);
    for (int index = 0; index < 4; ++index)
        QCOMPARE(sent.at(index), Hex("14") + QByteArray(1, char(index)) + Hex("0F 05 03 2C 01 01"));
    QCOMPARE(sent.at(4), Hex("13 00 0F"));   // then the read of all channels
    QVERIFY(f.state().ChainMode);
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(ChannelReply(index));
    QCOMPARE(f.TakeSentPayloads().last(), Hex("0A"));
}

void TestChannelExchange::singleWriteDuringReadAllChainWritesNothingMore()
{
    // Channel 1 written, and before its confirmation a late memory-type reply
    // starts the read of all channels.
    DeviceFixture f;
    f.OpenQuietly();
    f.device->WriteChannelSettings(ChannelRecord(1, 3, 1, 5, 300));
    // The read sets the same ChainMode flag that a write of all channels uses, so the flag alone
    // cannot tell the coming confirmation of channel 1 which kind of chain is running.
    f.device->RequestChannelSettings(0);
    // Drops the write and the first read request, so that the checks below see only what the
    // confirmation and the replies cause.
    f.TakeSentPayloads();
    f.ReceivePayload(Hex("FF 14 00"));
    QVERIFY(f.TakeSentPayloads().isEmpty());   // no write to channel 2
    QCOMPARE(f.Status(), QString("Записаны настройки канала 1"));
    QVERIFY(f.state().ChainMode);   // the read of all channels goes on
    for (quint8 index = 0; index < 4; ++index)
        f.ReceivePayload(ChannelReply(index));
    // The request for index 0 was already taken above, so the list starts at index 1.
    QCOMPARE(f.TakeSentPayloads(),
             (QList<QByteArray>{Hex("13 01 0F"), Hex("13 02 0F"), Hex("13 03 0F"), Hex("0A")}));
}

void TestChannelExchange::resets_data()
{
    QTest::addColumn<quint8>("channel");
    QTest::addColumn<QList<QByteArray>>("sent");
    // A reset of all channels is the bare command 01. A single reset is 11 with the channel
    // counted from 1, unlike reads and writes, which count from 0; channel 5 is out of range and
    // sends nothing.
    QTest::newRow("all") << quint8(0) << QList<QByteArray>{Hex("01")};
    QTest::newRow("channel 4") << quint8(4) << QList<QByteArray>{Hex("11 04")};
    QTest::newRow("channel 5") << quint8(5) << QList<QByteArray>{};
}

void TestChannelExchange::resets()
{
    QFETCH(quint8, channel);
    QFETCH(QList<QByteArray>, sent);
    DeviceFixture f;
    f.OpenQuietly();
    f.device->ResetChannel(channel);
    QCOMPARE(f.TakeSentPayloads(), sent);
}

void TestChannelExchange::resetReplies()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 11 03"));
    QCOMPARE(f.Status(), QString("Сброшен канал 3"));
    QVERIFY(f.TakeSentPayloads().isEmpty());
}

void TestChannelExchange::unsolicitedDefaults()
{
    DeviceFixture f;
    f.OpenQuietly();
    // The index in the reply is passed on unchanged to the read request: 12 01 leads to 13 01 0F.
    // Without a chain, the settings that come back lead on to the 0A request.
    f.ReceivePayload(Hex("FF 12 01"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("13 01 0F")});
    f.ReceivePayload(ChannelReply(1));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});
}

void TestChannelExchange::factoryResetReply()
{
    DeviceFixture f;
    f.OpenQuietly();
    f.ReceivePayload(Hex("FF 02"));
    QCOMPARE(f.Status(), QString("Осуществлен возврат к установкам по умолчанию"));
    QCOMPARE(f.TakeSentPayloads(), QList<QByteArray>{Hex("0A")});
}

void TestChannelExchange::unfinishedChainIsAbandoned_data()
{
    QTest::addColumn<bool>("byTimeOut");
    QTest::newRow("at the reply time-out") << true;
    QTest::newRow("when the operator writes again") << false;
}

void TestChannelExchange::unfinishedChainIsAbandoned()
{
    QFETCH(bool, byTimeOut);
    DeviceFixture f;
    f.device->SelectPort(1);
    f.OpenQuietly();
    // A write of all channels whose second step the device refuses.
    f.device->WriteChannelSettings(ChannelRecord(0, 3, 1, 5, 300));
    f.ReceivePayload(Hex("FF 14 00"));
    if (byTimeOut) {
        // The second step is never answered.
        QVERIFY(f.state().ChainMode);
        // Three ticks without a reply are enough for the time-out, and the time-out clears the
        // chain flag.
        for (int tick = 0; tick < 3; ++tick)
            f.ticks->Tick();
        QVERIFY(!f.state().ChainMode);
    } else {
        // The second step is refused.
        f.ReceivePayload(Hex("00 02"));
        QVERIFY(f.state().ChainMode);
    }
    // Discards the first two steps of the abandoned write, so the count below covers the later
    // write alone.
    f.TakeSentPayloads();
    // A later write of channel 3 alone must stay with channel 3: the write
    // itself ends the unfinished chain.
    f.device->WriteChannelSettings(ChannelRecord(3, 2, 0, 1, 0));
    const QList<QByteArray> sent = f.TakeSentPayloads();
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent.at(0).left(2), Hex("14 02"));
    // If the old chain were still alive, this confirmation would send a write to channel 4.
    f.ReceivePayload(Hex("FF 14 02"));
    QVERIFY(f.TakeSentPayloads().isEmpty());
    QCOMPARE(f.Status(), QString("Записаны настройки канала 3"));
}

QTEST_MAIN(TestChannelExchange)
#include "tst_channel_exchange.moc"
