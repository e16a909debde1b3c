// The parts of the device core on their own, each with only what it is
// given (a link over a fake port, a reporter, a tick source), without the
// facade that wires them together.

#include "device_fixture.h"

#include "core/addparams/ans_fields.h"
#include "core/channels/channel_codec.h"
#include "core/channels/channel_exchange.h"
#include "core/link/link.h"
#include "core/message/message_upload.h"
#include "core/message/wav_check.h"
#include "core/router/reply_router.h"
#include "core/timer/reply_timer.h"
#include "marking_translator.h"
#include "wav_builder.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// A link over a fake port, with what its reporter said.
struct LinkBench {
    QStringList log;
    QString status;
    TReporter report;
    FakeComPort* port = new FakeComPort();
    TLink link{std::unique_ptr<TComPort>(port), report};
    QList<QByteArray> frames;   // payloads the link cut out

    LinkBench()
    {
        report.DebugLine = [this](const QString& line) { log.append(line); };
        report.StatusText = [this](const QString& text) { status = text; };
        port->OnPortOpen = [this] { link.PortOpened(); };
        port->OnPortClose = [this] { link.PortClosed(); };
        port->OnTrigger = [this](quint16 count) { link.BytesArrived(count); };
        link.FrameCut = [this](TReply payload) {
            frames.append(QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())));
        };
        port->Open();
        log.clear();
    }
};

TReply AsReply(const QByteArray& bytes)
{
    return TReply(reinterpret_cast<const quint8*>(bytes.constData()), size_t(bytes.size()));
}
}

class TestCoreParts : public QObject {
    Q_OBJECT
private slots:
    void replyTimerCountsThreeTicksFromEachCommand();
    void routerTakesTheTableAndTheStatus_data();
    void routerTakesTheTableAndTheStatus();
    void linkCutsEveryFrameOfOneNotification();
    void linkStopsScanningWhenTheHandlerReopensThePort();
    void linkReportsASendOnAClosedPort();
    void writeAllChainWalksTheChannelsThenReadsThemAll();
    void lateStopConfirmationOfACancelledUploadSaysIncomplete();
    void operatorTextsFollowTheTranslatorDebugLinesDoNot();
};

void TestCoreParts::replyTimerCountsThreeTicksFromEachCommand()
{
    TReporter report;
    auto* ticks = new FakeTickSource();
    TReplyTimer timer(report, std::unique_ptr<TTickSource>(ticks));
    int timeOuts = 0;
    timer.TimedOut = [&] { ++timeOuts; };

    ticks->TimeOut();   // nothing awaited: ticks pass without a time-out
    QCOMPARE(timeOuts, 0);

    timer.CommandSent();
    QVERIFY(timer.Active());
    ticks->Tick();
    ticks->Tick();
    timer.CommandSent();   // a new command gets three whole ticks again
    ticks->Tick();
    ticks->Tick();
    QCOMPARE(timeOuts, 0);
    ticks->Tick();
    QCOMPARE(timeOuts, 1);
    QVERIFY(!timer.Pending());
    ticks->TimeOut();   // the wait is over: no second time-out
    QCOMPARE(timeOuts, 1);

    timer.CommandSent();
    timer.Answered();
    ticks->TimeOut();
    QCOMPARE(timeOuts, 1);
}

void TestCoreParts::routerTakesTheTableAndTheStatus_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<bool>("handled");      // the table's handler ran
    QTest::addColumn<bool>("routed");
    QTest::addColumn<bool>("unreadable");
    QTest::addColumn<int>("errorCode");     // -1: no error reply

    QTest::newRow("a code in the table") << Hex("FF 04 07") << true << true << false << -1;
    QTest::newRow("an unknown status is still routed") << Hex("5A 04 07") << true << true << false << -1;
    QTest::newRow("an error reply is not routed") << Hex("00 04") << false << false << false << 4;
    QTest::newRow("too short") << Hex("FF") << false << false << true << -1;
    QTest::newRow("the empty code") << Hex("FF 00") << false << true << true << -1;
    QTest::newRow("an unknown code") << Hex("FF 30") << false << true << true << -1;
    QTest::newRow("the reset-all reply is known") << Hex("FF 01") << false << true << false << -1;
}

void TestCoreParts::routerTakesTheTableAndTheStatus()
{
    QFETCH(QByteArray, payload);
    QFETCH(bool, handled);
    QFETCH(bool, routed);
    QFETCH(bool, unreadable);
    QFETCH(int, errorCode);
    TReporter report;
    TReplyRouter router(report);
    QByteArray seen;
    router.Route(0x04, [&](TReply reply) {
        seen = QByteArray(reinterpret_cast<const char*>(reply.data()), qsizetype(reply.size()));
        return TReplyRead::Read;
    });
    int errorReplies = 0;
    router.RouteErrors([&](quint8) { ++errorReplies; });

    const TRouting routing = router.Dispatch(AsReply(payload));
    QCOMPARE(!seen.isEmpty(), handled);
    if (handled)
        QCOMPARE(seen, payload);
    QCOMPARE(routing.Routed, routed);
    QCOMPARE(routing.Unreadable, unreadable);
    QCOMPARE(routing.ErrorCode.has_value(), errorCode >= 0);
    QCOMPARE(errorReplies, errorCode >= 0 ? 1 : 0);
    if (errorCode >= 0)
        QCOMPARE(int(*routing.ErrorCode), errorCode);
}

void TestCoreParts::linkCutsEveryFrameOfOneNotification()
{
    LinkBench bench;
    // Two replies and a third begun, with noise before the first.
    bench.port->Receive(Hex("41 42") + Frame(Hex("FF 04 07")) + Frame(Hex("FF 05 1C")) + Hex("7E 01"));
    QCOMPARE(bench.frames, (QList<QByteArray>{Hex("FF 04 07"), Hex("FF 05 1C")}));
    QCOMPARE(bench.link.RxBuffer()->Unread(), quint16(2));   // the begun frame waits for its rest
    bench.port->Receive(Hex("03 FF 0A F6 7E"));
    QCOMPARE(bench.frames.size(), 3);
    QCOMPARE(bench.frames.last(), Hex("FF 0A"));
}

void TestCoreParts::linkStopsScanningWhenTheHandlerReopensThePort()
{
    LinkBench bench;
    bench.link.FrameCut = [&](TReply payload) {
        bench.frames.append(QByteArray(reinterpret_cast<const char*>(payload.data()), qsizetype(payload.size())));
        bench.port->Close();
        bench.port->Open();
    };
    bench.port->Receive(Frame(Hex("FF 04 07")) + Frame(Hex("FF 05 1C")));
    // The second frame came through the old port: it is not read from the new buffer.
    QCOMPARE(bench.frames, QList<QByteArray>{Hex("FF 04 07")});
    QCOMPARE(bench.link.RxBuffer()->Unread(), quint16(0));
}

void TestCoreParts::linkReportsASendOnAClosedPort()
{
    LinkBench bench;
    QList<quint8> beforeSend;
    int failed = 0;
    bench.link.BeforeSend = [&](quint8 code) { beforeSend.append(code); };
    bench.link.SendFailed = [&] { ++failed; };
    QVERIFY(bench.link.SendCode(cmdGetSerial));
    QCOMPARE(bench.port->writes, QList<QByteArray>{Hex("7E 01 02 03 00 7E")});

    bench.port->Close();
    QVERIFY(!bench.link.SendCode(cmdGetFirmware));
    // The reply time-out runs for the failed send too, and knows its command.
    QCOMPARE(beforeSend, (QList<quint8>{cmdGetSerial, cmdGetFirmware}));
    QCOMPARE(failed, 1);
    QCOMPARE(bench.status, QStringLiteral("Невозможно отправить данные т.к. порт закрыт"));
    QCOMPARE(bench.port->writes.size(), 1);
}

void TestCoreParts::writeAllChainWalksTheChannelsThenReadsThemAll()
{
    LinkBench bench;
    TReplyRouter router(bench.report);
    TChannelExchange channels(bench.link, bench.report, router);
    const TChannelSettings record = ChannelRecord(0, 3, 1, 5, 30);
    channels.Write(record);
    QCOMPARE(channels.Chain(), TChannelChain::WriteAll);
    for (quint8 index = 0; index < 3; ++index) {
        channels.HandleWrittenReply(AsReply(Hex("FF 14") + QByteArray(1, char(index))));
        QCOMPARE(channels.Chain(), TChannelChain::WriteAll);
    }
    channels.HandleWrittenReply(AsReply(Hex("FF 14 03")));
    QCOMPARE(channels.Chain(), TChannelChain::ReadAll);   // all written: now all read back
    const QList<QByteArray> sent = bench.port->TakeSentPayloads();
    QCOMPARE(sent.size(), 5);
    for (int index = 0; index < 4; ++index)
        QCOMPARE(sent[index], ChannelWriteRequest(quint8(index), record));   // the same values to each
    QCOMPARE(sent[4], ChannelReadRequest(0));

    // A single write confirmed while a read-all chain runs does not write on.
    channels.HandleWrittenReply(AsReply(Hex("FF 14 01")));
    QVERIFY(bench.port->TakeSentPayloads().isEmpty());
    QCOMPARE(bench.status, QStringLiteral("Записаны настройки канала 2"));
}

// The time-out gave up on the stop the operator asked for; the device's
// confirmation that comes later must not call the part message stored.
void TestCoreParts::lateStopConfirmationOfACancelledUploadSaysIncomplete()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("message.wav"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(MonoWav(Sound(1000)));
    file.close();

    LinkBench bench;
    TReplyRouter router(bench.report);
    TReplyTimer timer(bench.report, std::make_unique<FakeTickSource>());
    TParameterExchange params(bench.link, bench.report, router);
    params.HandleRecordReply(AsReply(Hex("FF 0A") + QByteArray(19, '\0') + Hex("00 08 00 01 00 00")));
    TMessageUpload upload(bench.link, bench.report, router, timer, params);
    QList<TUploadOutcome> outcomes;
    upload.Ended = [&](const TUploadResult& result) { outcomes.append(result.Outcome); };
    bool refreshAsked = true;
    upload.StopConfirmed = [&](const std::optional<TUploadResult>& result, bool refresh, const QString&) {
        if (result)
            outcomes.append(result->Outcome);
        refreshAsked = refresh;
    };

    upload.Start(path, true);
    QCOMPARE(upload.Phase(), TTransferPhase::Sending);
    QVERIFY(upload.Cancel());
    upload.HandlePacketReply(AsReply(Hex("FF 22")));
    QCOMPARE(upload.Phase(), TTransferPhase::StoppingCancelled);
    QCOMPARE(bench.port->TakeSentPayloads().last(), Hex("24"));

    upload.EndUnanswered(TUploadOutcome::TimedOut);
    QVERIFY(!upload.Running());
    upload.HandleStopReply();
    QCOMPARE(outcomes, (QList<TUploadOutcome>{TUploadOutcome::TimedOut, TUploadOutcome::Cancelled}));
    QVERIFY(!refreshAsked);   // the operator stopped it: no Refresh follows
}

// What the operator reads goes through the translation in force when it is
// said (tables made before a translator came included); lines only for the
// debug log stay as they are.
void TestCoreParts::operatorTextsFollowTheTranslatorDebugLinesDoNot()
{
    const TAnsFieldRule* busyCount = AnsFieldRuleByName(QStringLiteral("BusyCount"));
    QVERIFY(busyCount);
    TMarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));   // its destructor removes it

    LinkBench bench;
    bench.report.Verbose = true;
    TReplyRouter router(bench.report);
    router.Dispatch(AsReply(Hex("00 01")));   // refused: the code's name is a debug line
    QCOMPARE(bench.log.last(), QStringLiteral("Ошибка контрольной суммы"));
    QCOMPARE(ErrorCodeText(errChecksum), QStringLiteral("[Commands] Ошибка контрольной суммы"));
    QCOMPARE(ErrorCodeText(9), QStringLiteral("[Commands] Ну очень неизвестная ошибка с кодом 9"));

    bench.port->Close();
    bench.link.SendCode(cmdGetSerial);
    QCOMPARE(bench.status, QStringLiteral("[TLink] Невозможно отправить данные т.к. порт закрыт"));
    QCOMPARE(bench.log.last(), bench.status);   // logged and shown: both translated

    QByteArray noWav("plain text, not a recording at all");
    QBuffer file(&noWav);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QStringList said;
    for (const TWavCheckMessage& message : CheckWavFile(file, false).Messages)
        said << (message.kind == TWavCheckMessage::StatusText ? QStringLiteral("status ") : QStringLiteral("debug "))
                    + message.text;
    QCOMPARE(said, (QStringList{QStringLiteral("status [WavCheck] Файл поврежден или имеет неподдерживаемый формат!"),
                                QStringLiteral("debug Не найден RIFF чанк!")}));

    const QString outOfRange = QStringLiteral("Количество \"ЗАНЯТО\" для распознавания выходит за педелы допустимых значений!");
    QCOMPARE(CheckAnsFieldText(*busyCount, QStringLiteral("11")).Error, QStringLiteral("[TAnsFieldRule] ") + outOfRange);
    QVERIFY(QCoreApplication::removeTranslator(&translator));
    QCOMPARE(CheckAnsFieldText(*busyCount, QStringLiteral("11")).Error, outOfRange);
}

QTEST_MAIN(TestCoreParts)
#include "tst_core_parts.moc"
