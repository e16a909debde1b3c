// Fault-injection soak: the device core with its real serial port layer
// against kt52n-emu, through seeded random schedules of the emulator's faults
// (lost, late, refused, garbled and split replies, hang-ups, a port pulled
// away at a chosen point) over identification, channel reads and writes,
// parameter writes and uploads. After each schedule the program still turns
// its event loop, a clean Refresh identifies a fault-free device again, and
// the faulty device holds only what the program meant to write: an upload
// cut off may be incomplete, never wrong.
//
// The reply timer's ticks are played by the test: a tick passes only when
// the device has had every command sent so far and nothing has happened on
// either side for a moment, so lost replies cost a fraction of a second.
//
// Environment: QUILLON_SOAK_SEED (default 20240613), QUILLON_SOAK_SCHEDULES
// (how many, default 160), QUILLON_SOAK_FIRST (the index of the first
// schedule: with QUILLON_SOAK_SCHEDULES=1 it runs that schedule alone).

#include "core/addparams/ans_settings.h"
#include "core/commands/commands.h"
#include "device_fixture.h"
#include "emulator_process.h"
#include "platform/serial_com_port.h"
#include "wav_builder.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <random>

// A check whose failure message (the schedule and both logs) is put
// together only when it fails.
#define SOAK_CHECK(condition, message) \
    do { \
        if (!(condition)) \
            QFAIL(qPrintable(message)); \
    } while (false)

namespace {
constexpr quint64 DefaultSeed = 20240613;
constexpr int DefaultSchedules = 160;
// Nothing on the line or in the program for this long: one reply-timer tick.
constexpr int QuietMs = 150;
// Ticks without a reply after bytes came: the program waits for the operator
// (the reply time-out only watches for bytes, not for whole replies).
constexpr int StalledTicks = 6;
// Bounds on real time, far beyond what any step takes on a loaded machine.
constexpr int StepBoundMs = 30000;
constexpr int CleanBoundMs = 15000;
constexpr int CleanSerial = 815;
const QString FactoryChannel = QStringLiteral("4,1,0,0");

enum class OpKind { Refresh, ReadChannel, WriteChannel, WriteParams, Upload };

struct Op {
    OpKind kind = OpKind::Refresh;
    quint8 channel = 0;            // ReadChannel; WriteChannel: settings.Channel
    TChannelSettings settings;     // WriteChannel
    QByteArray params;             // WriteParams: bytes 0-18 of the record
    int soundSize = 0;             // Upload
    bool refreshAfterStop = false; // Upload
};

struct Schedule {
    int index = 0;
    QStringList emulatorArgs;
    int killAtFrame = 0;           // SIGKILL once the device has received this many frames; 0: never
    QList<Op> ops;
    QString text;                  // the whole schedule, for a failure message
};

class Rng {
public:
    explicit Rng(quint64 seed) : engine_(seed) {}
    int Below(int n) { return int(engine_() % quint64(n)); }
    int Between(int low, int high) { return low + Below(high - low + 1); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <typename T>
    T Of(const QList<T>& items) { return items.at(Below(int(items.size()))); }

private:
    std::mt19937_64 engine_;
};

QString Hex2(int code)
{
    return QStringLiteral("0x%1").arg(code, 2, 16, QLatin1Char('0'));
}

// Frames the device gets for each operation when nothing goes wrong, and the
// codes of the commands it sends.
int ExpectedFrames(const Op& op)
{
    switch (op.kind) {
    case OpKind::Refresh: return 8;
    case OpKind::ReadChannel: return op.channel == 0 ? 5 : 2;
    case OpKind::WriteChannel: return op.channel == 0 ? 9 : 1;
    case OpKind::WriteParams: return 1;
    case OpKind::Upload: {
        const int dataPackets = (std::max(0, op.soundSize - 93) + 98) / 99;
        return 1 + dataPackets + 2 + (op.refreshAfterStop ? 8 : 0);
    }
    }
    return 1;
}

QList<int> CommandCodes(const Op& op)
{
    const QList<int> refresh{cmdGetSerial, cmdGetFirmware, cmdGetMemoryType, cmdGetChannel, cmdGetAddSettings};
    switch (op.kind) {
    case OpKind::Refresh: return refresh;
    case OpKind::ReadChannel: return {cmdGetChannel, cmdGetAddSettings};
    case OpKind::WriteChannel:
        return op.channel == 0 ? QList<int>{cmdSetChannel, cmdGetChannel, cmdGetAddSettings} : QList<int>{cmdSetChannel};
    case OpKind::WriteParams: return {cmdSetAddSettings};
    case OpKind::Upload: {
        QList<int> codes{cmdMsgBegin, cmdMsgDataA, cmdMsgDataB, cmdMsgStop, cmdResetAllChannels};
        if (op.refreshAfterStop)
            codes += refresh;
        return codes;
    }
    }
    return {};
}

QString OpText(const Op& op)
{
    switch (op.kind) {
    case OpKind::Refresh: return QStringLiteral("Refresh");
    case OpKind::ReadChannel: return QStringLiteral("RequestChannelSettings(%1)").arg(op.channel);
    case OpKind::WriteChannel:
        return QStringLiteral("WriteChannelSettings(channel %1: ring %2, answer %3, wait %4, speak %5)")
            .arg(op.settings.Channel).arg(op.settings.Ring).arg(op.settings.AutoAnswer)
            .arg(op.settings.WaitType).arg(op.settings.SpeakMsg);
    case OpKind::WriteParams: return QStringLiteral("WriteAddSettings(%1)").arg(QString::fromLatin1(op.params.toHex()));
    case OpKind::Upload:
        return QStringLiteral("UploadMessage(%1 bytes, refresh after stop %2)").arg(op.soundSize).arg(op.refreshAfterStop);
    }
    return {};
}

Schedule MakeSchedule(quint64 seed, int index)
{
    Rng rng(seed * 1000003u + quint64(index));
    Schedule s;
    s.index = index;
    // Every schedule starts with the identification, as the program does.
    s.ops.append(Op{});
    bool uploaded = false;
    const int more = rng.Between(1, 2);
    for (int i = 0; i < more; ++i) {
        Op op;
        switch (rng.Below(uploaded ? 4 : 5)) {
        case 0: op.kind = OpKind::Refresh; break;
        case 1:
            op.kind = OpKind::ReadChannel;
            op.channel = quint8(rng.Between(0, 4));
            break;
        case 2:
            op.kind = OpKind::WriteChannel;
            op.channel = quint8(rng.Between(0, 4));
            op.settings.Channel = op.channel;
            op.settings.Ring = quint8(rng.Between(0, 7));
            op.settings.AutoAnswer = quint8(rng.Between(1, 15));
            op.settings.WaitType = quint16(rng.Of(QList<int>{0, 2, rng.Between(3, 1000)}));
            op.settings.SpeakMsg = quint8(rng.Below(2));
            break;
        case 3:
            op.kind = OpKind::WriteParams;
            for (int b = 0; b < AnsSettingsWritableSize; ++b)
                op.params.append(char(rng.Below(256)));
            break;
        default:
            op.kind = OpKind::Upload;
            op.soundSize = rng.Of(QList<int>{0, rng.Between(1, 92), 93, rng.Between(94, 700)});
            op.refreshAfterStop = rng.Chance(40);
            uploaded = true;
            break;
        }
        s.ops.append(op);
    }

    QList<int> codes;
    int frames = 0;
    for (const Op& op : s.ops) {
        for (int code : CommandCodes(op))
            if (!codes.contains(code))
                codes.append(code);
        frames += ExpectedFrames(op);
    }
    const int faults = rng.Between(1, 3);
    for (int i = 0; i < faults; ++i) {
        const QString code = Hex2(rng.Of(codes));
        switch (rng.Below(uploaded ? 7 : 6)) {
        case 0: s.emulatorArgs << "--no-reply" << code; break;
        case 1:
            // Late by a moment (taken) or by more than three quiet ticks (timed out, then stale).
            s.emulatorArgs << "--delay" << QStringLiteral("%1:%2").arg(rng.Chance(15) ? QStringLiteral("all") : code)
                                                                 .arg(rng.Between(20, 1200));
            break;
        case 2: {
            QString rule = QStringLiteral("%1:%2").arg(code).arg(rng.Between(1, 4));
            if (rng.Chance(70))
                rule += QStringLiteral(":%1").arg(rng.Between(1, 3));
            s.emulatorArgs << "--error" << rule;
            break;
        }
        case 3: {
            QByteArray bytes;
            const int count = rng.Between(1, 6);
            for (int b = 0; b < count; ++b)
                bytes.append(char(rng.Chance(20) ? rng.Of(QList<int>{0x7E, 0x01, 0xFF}) : rng.Below(256)));
            // Noise that holds a start marker garbles one reply, not every one:
            // a device garbling each reply the same way keeps the program
            // answering the misread frame for ever, as the frame scan says.
            QString rule = QString::fromLatin1(bytes.toHex());
            if (bytes.contains(char(0x7E)))
                rule += QStringLiteral(":%1:%2").arg(rng.Chance(60) ? code : QStringLiteral("all")).arg(rng.Between(1, 3));
            else if (rng.Chance(60))
                rule += QLatin1Char(':') + code;
            s.emulatorArgs << "--garbage" << rule;
            break;
        }
        case 4:
            if (!s.emulatorArgs.contains("--split"))
                s.emulatorArgs << "--split" << QStringLiteral("%1:%2").arg(rng.Between(1, 6)).arg(rng.Between(0, 20));
            break;
        case 5:
            if (s.killAtFrame == 0)
                s.killAtFrame = rng.Between(1, frames);
            break;
        default:
            if (!s.emulatorArgs.contains("--hangup-after"))
                s.emulatorArgs << "--hangup-after" << QString::number(rng.Between(1, 8));
            break;
        }
    }

    QStringList ops;
    for (const Op& op : s.ops)
        ops.append(OpText(op));
    s.text = QStringLiteral("schedule %1: %2; emulator %3%4")
                 .arg(index)
                 .arg(ops.join(QStringLiteral(", ")))
                 .arg(s.emulatorArgs.isEmpty() ? QStringLiteral("(no option)") : s.emulatorArgs.join(u' '))
                 .arg(s.killAtFrame ? QStringLiteral("; port pulled (SIGKILL) at frame %1").arg(s.killAtFrame)
                                    : QString());
    return s;
}

void PointCom1(const QString& path)
{
    qputenv("QUILLON_COM1", path.toLocal8Bit());
    for (int n = 2; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(), QByteArray());
}

int ReceivedFrameCount(const EmulatorProcess& emu)
{
    return int(emu.receivedFrames().size());
}

// The sound as the flash holds it after a whole upload: a message shorter
// than the start packet's 93 bytes is followed there by the packet's silence.
QByteArray FlashImage(const QByteArray& sound)
{
    return sound + QByteArray(std::max<qsizetype>(0, 93 - sound.size()), char(0x80));
}

// The device core on the real serial port, with what it reports counted.
struct Program {
    // The test plays the reply timer's ticks; no others come.
    FakeTickSource* ticks = new FakeTickSource();
    TDevice device{std::make_unique<TSerialComPort>(), std::unique_ptr<TTickSource>(ticks)};
    ReplyWatch replies{device};
    quint64 activity = 0;   // anything the program showed or handled
    int sends = 0;          // frames it put on an open line
    int timeOuts = 0;
    QStringList log;
    QStringList errorBox;
    int infoChanges = 0;

    Program()
    {
        device.SetVerboseLog(true);   // the detailed lines count the frames sent
        device.SelectPort(1);
        device.BlockingWait = [this](int ms) { log.append(QStringLiteral("[blocking wait %1 ms]").arg(ms)); };
        static const QRegularExpression sent(QStringLiteral("^Отправляем \\d+ байт данных$"));
        QObject::connect(&device, &TDevice::DebugLine, [this](const QString& line) {
            ++activity;
            log.append(line);
            if (sent.match(line).hasMatch())
                ++sends;
        });
        QObject::connect(&device, &TDevice::StatusText, [this](const QString&) { ++activity; });
        QObject::connect(&device, &TDevice::ReplyRouted, [this](quint8) { ++activity; });
        QObject::connect(&device, &TDevice::ErrorReplyReceived, [this](quint8) { ++activity; });
        QObject::connect(&device, &TDevice::ReplyTimedOut, [this](bool) { ++activity; ++timeOuts; });
        QObject::connect(&device, &TDevice::ErrorRaised, [this](const QString& text) {
            ++activity;
            errorBox.append(text);
        });
        QObject::connect(&device, &TDevice::DeviceInfoChanged, [this] { ++infoChanges; });
    }

    QString LogTail(int lines = 150) const
    {
        return log.mid(std::max<qsizetype>(0, log.size() - lines)).join(u'\n');
    }
};
}

class TestFaultSoak : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void schedulesLeaveTheProgramWorkingAndTheDeviceRight();

private:
    // Plays one operation out: until its last reply is handled, an error
    // reply or a time-out ends it, the line is gone, or it stalls.
    void Drive(Program& program, EmulatorProcess& emu, const Schedule& schedule, const Op& op, bool& killed);
    void RunSchedule(const Schedule& schedule);
    // The schedule in a line; the logs kept for the failure report.
    QString Context(const Schedule& schedule, const Program& program, const EmulatorProcess& emu);

    quint64 seed_ = DefaultSeed;
    QString failure_;
    EmulatorProcess clean_;
    QTemporaryDir files_;
};

void TestFaultSoak::initTestCase()
{
    bool ok = false;
    const quint64 seed = qEnvironmentVariable("QUILLON_SOAK_SEED").toULongLong(&ok);
    if (ok)
        seed_ = seed;
    QVERIFY(files_.isValid());
    QVERIFY(clean_.start({"--serial", QStringLiteral("%1").arg(CleanSerial, 4, 10, QLatin1Char('0'))}));
}

QString TestFaultSoak::Context(const Schedule& schedule, const Program& program, const EmulatorProcess& emu)
{
    failure_ = QStringLiteral("seed %1, %2\n(rerun: QUILLON_SOAK_SEED=%1 QUILLON_SOAK_FIRST=%3 QUILLON_SOAK_SCHEDULES=1)\n"
                          "--- program log (end) ---\n%4\n--- device frame log ---\n%5")
        .arg(seed_)
        .arg(schedule.text)
        .arg(schedule.index)
        .arg(program.LogTail())
        .arg(emu.frameLog());
    return QStringLiteral("seed %1, %2").arg(seed_).arg(schedule.text);
}

void TestFaultSoak::Drive(Program& program, EmulatorProcess& emu, const Schedule& schedule, const Op& op, bool& killed)
{
    ReplyWatch& replies = program.replies;
    const int errorsBefore = replies.Errors();
    const int timeOutsBefore = program.timeOuts;
    const quint8 lastCode = [&] {
        switch (op.kind) {
        case OpKind::WriteChannel: return op.channel == 0 ? cmdGetAddSettings : cmdSetChannel;
        case OpKind::WriteParams: return cmdSetAddSettings;
        case OpKind::Upload: return op.refreshAfterStop ? cmdGetAddSettings : cmdResetAllChannels;
        default: return cmdGetAddSettings;
        }
    }();
    const int lastBefore = replies.Count(lastCode);
    const auto ended = [&] {
        return replies.Count(lastCode) > lastBefore || replies.Errors() > errorsBefore
               || program.timeOuts > timeOutsBefore;
    };
    // The pulled port: the device's side of the line vanishes without a word.
    const auto pullWhenDue = [&] {
        if (schedule.killAtFrame > 0 && !killed && emu.isRunning()
            && ReceivedFrameCount(emu) >= schedule.killAtFrame) {
            emu.sendSignal(SIGKILL);
            killed = true;
            program.log.append(QStringLiteral("[port pulled: device killed]"));
        }
    };

    switch (op.kind) {
    case OpKind::Refresh: program.device.Refresh(); break;
    case OpKind::ReadChannel: program.device.RequestChannelSettings(op.channel); break;
    case OpKind::WriteChannel: program.device.WriteChannelSettings(op.settings); break;
    case OpKind::WriteParams: {
        QByteArray record = op.params + QByteArray(AnsSettingsSize - AnsSettingsWritableSize, char(0));
        program.device.WriteAddSettings(AnsSettingsFromBytes(reinterpret_cast<const quint8*>(record.constData())));
        break;
    }
    case OpKind::Upload: {
        const QString path = files_.filePath(QStringLiteral("message-%1.wav").arg(schedule.index));
        QFile file(path);
        const QByteArray sound = Sound(op.soundSize);
        // A data header in the last 8 bytes of a file is not looked at: an
        // empty message needs a chunk after it, as recorders write one.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QVERIFY(file.write(MonoWav(sound, sound.isEmpty() ? Chunk("LIST", "INFO") : QByteArray())) > 0);
        file.close();
        program.device.UploadMessage(path, op.refreshAfterStop);
        break;
    }
    }

    QElapsedTimer clock;
    clock.start();
    int quietTicks = 0;
    for (;;) {
        pullWhenDue();
        if (ended())
            return;
        // A closed port ends every exchange; a stopped timer ended the wait
        // on the fixed port.
        if (!program.device.Port().IsOpen() || !TDeviceTestAccess::TimerActive(program.device))
            return;
        SOAK_CHECK(clock.elapsed() < StepBoundMs,
                 qPrintable(QStringLiteral("%1 did not end\n%2").arg(OpText(op), Context(schedule, program, emu))));
        const quint64 before = program.activity;
        if (QTest::qWaitFor([&] { pullWhenDue(); return program.activity != before || ended(); }, QuietMs)) {
            quietTicks = 0;
            continue;
        }
        // The device has not had every frame yet: its turn, not the timer's.
        if (emu.isRunning() && ReceivedFrameCount(emu) < program.sends)
            continue;
        if (quietTicks >= StalledTicks) {
            program.log.append(QStringLiteral("[stalled: the program waits for the operator]"));
            return;
        }
        ++quietTicks;
        program.ticks->Tick();
    }
}

void TestFaultSoak::RunSchedule(const Schedule& schedule)
{
    EmulatorProcess emu;
    SOAK_CHECK(emu.start(schedule.emulatorArgs), qPrintable(schedule.text));
    const QMap<QString, QString> initial = emu.state();
    PointCom1(emu.linkPath());
    Program program;
    bool killed = false;
    QByteArray sound;
    bool uploaded = false;
    QList<QStringList> allowedChannels(4, QStringList{FactoryChannel});
    QStringList allowedParams{initial.value("addsettings").left(2 * AnsSettingsWritableSize).toLower()};
    QSet<int> allowedCodes;

    for (const Op& op : schedule.ops) {
        for (int code : CommandCodes(op))
            allowedCodes.insert(code);
        if (op.kind == OpKind::WriteChannel) {
            const QString record = QStringLiteral("%1,%2,%3,%4")
                                       .arg(op.settings.Ring).arg(op.settings.AutoAnswer)
                                       .arg(op.settings.WaitType).arg(op.settings.SpeakMsg);
            for (int channel = 1; channel <= 4; ++channel)
                if (op.channel == 0 || op.channel == channel)
                    allowedChannels[channel - 1].append(record);
        } else if (op.kind == OpKind::WriteParams) {
            allowedParams.append(QString::fromLatin1(op.params.toHex()));
        } else if (op.kind == OpKind::Upload) {
            sound = Sound(op.soundSize);
            uploaded = true;
        }
        Drive(program, emu, schedule, op, killed);
        if (QTest::currentTestFailed())
            return;
    }

    // The device's side goes away; the program notices and lets the port go.
    emu.stop();
    QTRY_VERIFY2_WITH_TIMEOUT(!program.device.Port().IsOpen(), qPrintable(Context(schedule, program, emu)), 5000);

    // The device holds only what the program meant to write.
    const QMap<QString, QString> state = emu.state();
    const QString context = Context(schedule, program, emu);
    for (int channel = 1; channel <= 4; ++channel) {
        const QString held = state.value(QStringLiteral("channel%1").arg(channel));
        SOAK_CHECK(allowedChannels[channel - 1].contains(held),
                 qPrintable(QStringLiteral("channel %1 holds %2\n%3").arg(channel).arg(held, context)));
    }
    const QString params = state.value("addsettings").left(2 * AnsSettingsWritableSize).toLower();
    SOAK_CHECK(allowedParams.contains(params), qPrintable(QStringLiteral("parameters %1\n%2").arg(params, context)));
    for (const QString& reset : state.value("resets").split(u',', Qt::SkipEmptyParts))
        SOAK_CHECK(uploaded && reset == QLatin1String("01"), qPrintable(QStringLiteral("reset %1\n%2").arg(reset, context)));
    for (const QByteArray& frame : emu.receivedFrames())
        SOAK_CHECK(frame.size() > 3 && allowedCodes.contains(quint8(frame.at(3))),
                 qPrintable(QStringLiteral("unexpected command %1\n%2").arg(QString::fromLatin1(frame.toHex(' ')), context)));
    // Every frame the program wrote reached the device whole.
    SOAK_CHECK(!QRegularExpression(QStringLiteral("^\\S+ (ERR|DROP) "), QRegularExpression::MultilineOption)
                  .match(emu.frameLog()).hasMatch(),
             qPrintable(context));
    // An upload cut off may be incomplete, never wrong.
    // (A device killed outright keeps the flash it last recorded.)
    const QByteArray flash = emu.message();
    SOAK_CHECK(FlashImage(sound).startsWith(flash),
             qPrintable(QStringLiteral("flash holds %1 bytes, not a beginning of the %2-byte message\n%3")
                            .arg(flash.size()).arg(FlashImage(sound).size()).arg(context)));
    SOAK_CHECK(uploaded || flash.isEmpty(), qPrintable(context));
    const QString declared = state.value("message_declared_size");
    SOAK_CHECK(declared == QLatin1String("0") || (uploaded && declared == QString::number(sound.size())),
             qPrintable(QStringLiteral("declared size %1\n%2").arg(declared, context)));

    // The program is alive: its event loop turns...
    bool turned = false;
    QTimer::singleShot(0, &program.device, [&turned] { turned = true; });
    SOAK_CHECK(QTest::qWaitFor([&] { return turned; }, 5000), qPrintable(context));
    // ...and a clean Refresh identifies a fault-free device again, asking it
    // exactly what identification asks.
    PointCom1(clean_.linkPath());
    const int framesBefore = ReceivedFrameCount(clean_);
    const int readsBefore = program.replies.Count(cmdGetAddSettings);
    const int infoBefore = program.infoChanges;
    program.device.Refresh();
    SOAK_CHECK(QTest::qWaitFor([&] { return program.replies.Count(cmdGetAddSettings) > readsBefore; }, CleanBoundMs),
             qPrintable(QStringLiteral("the clean Refresh did not end\n%1").arg(Context(schedule, program, clean_))));
    SOAK_CHECK(program.infoChanges > infoBefore && program.device.State().SerialNumber == CleanSerial,
             qPrintable(Context(schedule, program, clean_)));
    QList<QByteArray> asked;
    for (const QByteArray& frame : clean_.receivedFrames().mid(framesBefore))
        asked.append(frame.toHex(' '));
    const QList<QByteArray> identification{"7e 01 02 03 00 7e",       "7e 01 02 04 07 7e",
                                           "7e 01 02 05 06 7e",       "7e 01 04 13 00 0f 19 7e",
                                           "7e 01 04 13 01 0f 18 7e", "7e 01 04 13 02 0f 1b 7e",
                                           "7e 01 04 13 03 0f 1a 7e", "7e 01 02 0a 09 7e"};
    SOAK_CHECK(asked == identification,
             qPrintable(QStringLiteral("the clean device was asked %1\n%2")
                            .arg(QString::fromLatin1(asked.join(" | ")), Context(schedule, program, clean_))));
    program.device.ClosePort();
}

void TestFaultSoak::schedulesLeaveTheProgramWorkingAndTheDeviceRight()
{
    const int count = qEnvironmentVariableIsSet("QUILLON_SOAK_SCHEDULES")
                          ? qEnvironmentVariableIntValue("QUILLON_SOAK_SCHEDULES")
                          : DefaultSchedules;
    const int first = qEnvironmentVariableIntValue("QUILLON_SOAK_FIRST");
    QElapsedTimer clock;
    clock.start();
    int pulled = 0;
    for (int index = first; index < first + count; ++index) {
        const Schedule schedule = MakeSchedule(seed_, index);
        if (schedule.killAtFrame)
            ++pulled;
        RunSchedule(schedule);
        if (QTest::currentTestFailed()) {
            // Test messages are cut short: the whole story goes to stderr.
            std::fprintf(stderr, "%s\n", qPrintable(failure_));
            return;
        }
    }
    qInfo().noquote() << QStringLiteral("%1 schedules (seed %2, %3 with the port pulled) in %4 s")
                             .arg(count).arg(seed_).arg(pulled).arg(clock.elapsed() / 1000.0, 0, 'f', 1);
}

QTEST_GUILESS_MAIN(TestFaultSoak)
#include "tst_fault_soak.moc"
