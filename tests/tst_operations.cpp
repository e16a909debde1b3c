// Every operation a front end starts ends with one report of how it ended:
// the chains the device core runs on its own belong to the operation that
// started them, and a reply that leaves nothing more to ask ends it.

#include "device_fixture.h"

#include <QtTest>

#include <algorithm>

namespace {
using Step = std::function<void(DeviceFixture&)>;

// The index byte on the line counts from 0 while the device calls count channels from 1, so the
// answer to RequestChannelSettings(2) is ChannelReply(1).
QByteArray ChannelReply(int index)
{
    return Hex("FF 13") + QByteArray(1, char(index)) + Hex("0F 04 01 00 00 00");
}

// A full-length parameters record: 2 header bytes, 19 zero bytes and 6 more, 27 in all. The "a
// short record" row sends only 4 bytes with the same header and expects Malformed.
const QByteArray ParamsReply = Hex("FF 0A") + QByteArray(19, 0) + Hex("00 08 00 01 00 00");

// The payload is captured by value because the step runs later, from the test body, when the
// temporary built in the data row is already gone.
Step Reply(const QByteArray& payload)
{
    return [payload](DeviceFixture& f) { f.ReceivePayload(payload); };
}

// Lets time pass without a reply. All the ticks count as one step, so the test body checks for an
// early end before the first tick, not between them.
Step Ticks(int count)
{
    return [count](DeviceFixture& f) {
        for (int i = 0; i < count; ++i)
            f.ticks->Tick();
    };
}

// The part of a TOperationResult the tests compare. The defaulted equality lets QCOMPARE match
// whole lists, so a missing, extra or reordered report fails as surely as a wrong one.
struct Ended {
    TOperation operation;
    TOutcome outcome;
    quint8 code;
    friend bool operator==(const Ended&, const Ended&) = default;
};

// The core on COM1 with every operation's end collected.
struct OperationsFixture : DeviceFixture {
    QList<Ended> ended;
    // The port is selected and opened before the signal is connected, so the list holds only
    // reports made after this setup.
    OperationsFixture()
    {
        device->SelectPort(1);
        OpenQuietly();
        QObject::connect(device.get(), &TDevice::OperationEnded, [this](const TOperationResult& r) {
            ended.append({r.Operation, r.Outcome, r.ErrorCode});
        });
    }
};
}

// Data columns store their values by meta type, and the macro has to stand at global scope,
// outside any namespace.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(QList<Step>)

namespace QTest {
// QCOMPARE prints differing entries through this. QTest releases the text with delete[], which is
// why it is made with qstrdup.
template <>
char* toString(const Ended& e)
{
    return qstrdup(QString("operation %1, outcome %2, code %3").arg(int(e.operation)).arg(int(e.outcome)).arg(e.code).toLatin1());
}
}

class TestOperations : public QObject {
    Q_OBJECT
private slots:
    void eachOperationEndsOnce_data();
    void eachOperationEndsOnce();
    void aNewOperationCancelsTheOneRunning();
    void aReplyToAnotherCommandDoesNotAnswerTheStep();
    void aStepLeftUnansweredTimesOutAfterALateReply();
};

void TestOperations::eachOperationEndsOnce_data()
{
    // Each row gives the call that starts the operation, the steps fed to it in order, and the
    // single report expected after the last step. A step may be a reply, a run of ticks or a
    // closed port.
    QTest::addColumn<Step>("start");
    QTest::addColumn<QList<Step>>("replies");
    // The enums travel as int and are cast back in the test body, so they need no meta type of
    // their own.
    QTest::addColumn<int>("operation");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("code");

    // A row's value must have exactly its column's type, so these lambdas are wrapped as Step(...)
    // where they are streamed in.
    const auto refresh = [](DeviceFixture& f) { f.device->Refresh(); };
    const auto readChannel2 = [](DeviceFixture& f) { f.device->RequestChannelSettings(2); };
    const auto writeChannel3 = [](DeviceFixture& f) { f.device->WriteChannelSettings(ChannelRecord(3, 2, 0, 1, 0)); };
    // Channel 0 stands for all channels: this one call is answered by four write replies, index 0
    // to 3, and then by the read-back.
    const auto writeAll = [](DeviceFixture& f) { f.device->WriteChannelSettings(ChannelRecord(0, 2, 0, 1, 0)); };
    const auto readParams = [](DeviceFixture& f) { f.device->RequestAddSettings(); };
    const auto done = int(TOutcome::Done);

    QTest::newRow("Refresh: identification, four channels, the parameters")
        << Step(refresh)
        << QList<Step>{Reply(Hex("FF 03 12 34")), Reply(Hex("FF 04 02")), Reply(Hex("FF 05 1C")), Reply(ChannelReply(0)),
                       Reply(ChannelReply(1)), Reply(ChannelReply(2)), Reply(ChannelReply(3)), Reply(ParamsReply)}
        << int(TOperation::Refresh) << done << 0;
    QTest::newRow("one channel read, then the parameters")
        << Step(readChannel2) << QList<Step>{Reply(ChannelReply(1)), Reply(ParamsReply)} << int(TOperation::ReadChannel)
        << done << 0;
    QTest::newRow("one channel written") << Step(writeChannel3) << QList<Step>{Reply(Hex("FF 14 02"))}
                                         << int(TOperation::WriteChannel) << done << 0;
    QTest::newRow("all channels written, then read back")
        << Step(writeAll)
        << QList<Step>{Reply(Hex("FF 14 00")), Reply(Hex("FF 14 01")), Reply(Hex("FF 14 02")), Reply(Hex("FF 14 03")),
                       Reply(ChannelReply(0)), Reply(ChannelReply(1)), Reply(ChannelReply(2)), Reply(ChannelReply(3)),
                       Reply(ParamsReply)}
        << int(TOperation::WriteAllChannels) << done << 0;
    QTest::newRow("all channels reset")
        << Step([](DeviceFixture& f) { f.device->ResetChannel(0); }) << QList<Step>{Reply(Hex("FF 01"))}
        << int(TOperation::ResetAllChannels) << done << 0;
    QTest::newRow("factory reset, then the parameters")
        << Step([](DeviceFixture& f) { f.device->FactoryReset(); }) << QList<Step>{Reply(Hex("FF 02")), Reply(ParamsReply)}
        << int(TOperation::FactoryReset) << done << 0;
    QTest::newRow("parameters written")
        << Step([](DeviceFixture& f) { f.device->WriteAddSettings(TAnsSettings()); }) << QList<Step>{Reply(Hex("FF 0B"))}
        << int(TOperation::WriteParams) << done << 0;
    // A reply starting with 00 instead of FF is a refusal, and its second byte becomes the
    // reported code, here 2. The first channel's write was already confirmed, yet the whole
    // operation ends as Refused.
    QTest::newRow("refused mid-chain") << Step(writeAll) << QList<Step>{Reply(Hex("FF 14 00")), Reply(Hex("00 02"))}
                                       << int(TOperation::WriteAllChannels) << int(TOutcome::Refused) << 2;
    QTest::newRow("a short record") << Step(readParams) << QList<Step>{Reply(Hex("FF 0A 01 02"))}
                                    << int(TOperation::ReadParams) << int(TOutcome::Malformed) << 0;
    QTest::newRow("a short channel record mid-Refresh")
        << Step(refresh)
        << QList<Step>{Reply(Hex("FF 03 12 34")), Reply(Hex("FF 04 02")), Reply(Hex("FF 05 1C")), Reply(Hex("FF 13 00"))}
        << int(TOperation::Refresh) << int(TOutcome::Malformed) << 0;
    // A code the core does not know ends the operation at once, unlike a known reply to some other
    // command, which leaves it waiting.
    QTest::newRow("a reply of an unknown code") << Step(readChannel2) << QList<Step>{Reply(Hex("FF 55"))}
                                                << int(TOperation::ReadChannel) << int(TOutcome::Malformed) << 0;
    // The empty frame must not end the operation: the check before the second step would catch
    // that. Only the ticks do.
    QTest::newRow("an empty frame, then no reply: the time-out")
        << Step(readParams) << QList<Step>{Reply(QByteArray()), Ticks(3)} << int(TOperation::ReadParams)
        << int(TOutcome::TimedOut) << 0;
    QTest::newRow("the port closes while a reply is awaited")
        << Step(writeChannel3) << QList<Step>{[](DeviceFixture& f) { f.port->Close(); }}
        << int(TOperation::WriteChannel) << int(TOutcome::PortLost) << 0;
}

void TestOperations::eachOperationEndsOnce()
{
    QFETCH(Step, start);
    QFETCH(QList<Step>, replies);
    QFETCH(int, operation);
    QFETCH(int, outcome);
    QFETCH(int, code);
    OperationsFixture f;
    start(f);
    for (int i = 0; i < replies.size(); ++i) {
        // Checked before every step, so the end has to come from the last one. In the Refresh row
        // the list must still be empty after seven replies, and the eighth brings the report.
        QVERIFY2(f.ended.isEmpty(), qPrintable(QString("ended before reply %1").arg(i + 1)));
        replies[i](f);
    }
    QCOMPARE(f.ended, (QList<Ended>{{TOperation(operation), TOutcome(outcome), quint8(code)}}));
    QVERIFY(!f.device->RunningOperation());
    // What went out is what the operation's table says it sends.
    const TStepTable& steps = StepsOf(TOperation(operation));
    // Checks membership only: the first byte of each payload sent must be among the commands of
    // some step of this operation. The order and number of commands are not checked here.
    for (const QByteArray& sent : f.TakeSentPayloads()) {
        const bool inTable = std::any_of(steps.begin(), steps.end(), [&](const TStep& step) {
            return std::count(step.Sends.begin(), step.Sends.end(), quint8(sent.at(0))) > 0;
        });
        QVERIFY2(inTable, qPrintable(QString("command %1 is in no step").arg(quint8(sent.at(0)), 2, 16)));
    }
}

void TestOperations::aNewOperationCancelsTheOneRunning()
{
    OperationsFixture f;
    f.device->RequestAddSettings();
    f.device->ResetChannel(2);
    // The cancelled operation is reported from within the ResetChannel call, with no reply or tick
    // needed, and the new one is already the running operation.
    QCOMPARE(f.ended, (QList<Ended>{{TOperation::ReadParams, TOutcome::Cancelled, 0}}));
    QCOMPARE(f.device->RunningOperation(), std::optional<TOperation>(TOperation::ResetChannel));
}

// A late reply to an earlier command (here a channel write's) is read as
// always, but it is no answer to the step under way: the operation goes on
// waiting for its own reply and ends only when that comes.
void TestOperations::aReplyToAnotherCommandDoesNotAnswerTheStep()
{
    OperationsFixture f;
    f.device->RequestChannelSettings(2);
    // Index 2 in the reply is channel 3, as the status text below shows. The reply still updates
    // the status although the step awaits channel 2's record.
    f.ReceivePayload(Hex("FF 14 02"));
    QVERIFY(f.ended.isEmpty());
    QVERIFY(f.device->ReplyAwaited());
    QCOMPARE(f.Status(), QString("Записаны настройки канала 3"));
    f.ReceivePayload(ChannelReply(1));
    f.ReceivePayload(ParamsReply);
    QCOMPARE(f.ended, (QList<Ended>{{TOperation::ReadChannel, TOutcome::Done, 0}}));
}

// ...and when the step's own reply never comes, the reply time-out still
// ends the operation: the late reply did not stop the wait.
void TestOperations::aStepLeftUnansweredTimesOutAfterALateReply()
{
    OperationsFixture f;
    f.device->WriteAddSettings(TAnsSettings());
    f.ticks->Tick();
    f.ReceivePayload(Hex("FF 11 01"));   // a channel reset's reply, late
    QVERIFY(f.ended.isEmpty());
    // One tick before the late reply and two after it make three, the same count as in the empty
    // frame row. A late reply that started the count afresh would leave only two.
    f.ticks->Tick();
    f.ticks->Tick();
    QCOMPARE(f.ended, (QList<Ended>{{TOperation::WriteParams, TOutcome::TimedOut, 0}}));
    QCOMPARE(f.Status(), QString("Нет ответа от устройства"));
}

// The device core is driven here without any window, so a core application without a GUI is
// enough.
QTEST_GUILESS_MAIN(TestOperations)
#include "tst_operations.moc"
