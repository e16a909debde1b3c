// quillon-cli: reading its arguments, and the real program against
// kt52n-emu on a pseudo-terminal.

#include "cli/cli_request.h"
#include "core/addparams/ans_settings.h"
#include "core/conversion/message_conversion.h"
#include "platform/number_text.h"
#include "platform/store.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "fake_com_port.h"
#include "platform/message_file.h"
#include "platform/serial_com_port.h"
#include "pty_peer.h"
#include "sound_builder.h"
#include "system_locale.h"
#include "wav_builder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QtEndian>
#include <QSerialPort>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <csignal>
#include <sys/stat.h>

namespace {
// Used by the tests that start quillon-cli through QProcess themselves, so that they wait as long
// as RunCli's limit and no test hangs on a stuck program.
constexpr int RunLimitMs = CliRunLimitMs;


}

// badUsage, channelChanges and paramsChanges call the argument parser inside this process; the
// other tests run the built quillon-cli and judge it by its exit code, its two output streams and
// what the emulator received. Settings made with qputenv are inherited by the program, which is
// how a test points it at a store, a cache folder or a locale.
class TestCli : public QObject {
    Q_OBJECT
private slots:
    void badUsage_data();
    void badUsage();
    void channelChanges_data();
    void channelChanges();

    void paramsChanges();
    void identify();
    void channelsAsJson();
    void setChannelWritesAndReadsBack();
    void paramsShowsTheRecord();
    void paramsNumbersFollowTheLanguage_data();
    void paramsNumbersFollowTheLanguage();
    void setParamsWritesAndReadsBack();
    void errorReplyExits3();
    void sharedTextsFollowTheLanguage_data();
    void sharedTextsFollowTheLanguage();
    void storedShowsWhatLoadingWouldBringBack();
    void storedSaysPlainlyWhenThereIsNothing();
    void badInputSendsNothing_data();
    void badInputSendsNothing();
    void resets();
    void factoryResetAsksFirst();
    void portHeldElsewhere();
    void noDeviceAfterTheSearch();
    void logWritesDebugLinesAndPortLog();
    void uploadWritesTheMessage();
    void uploadConvertsARecording_data();
    void uploadConvertsARecording();
    void uploadSpeaksAText();
    void damagedRecordingUpload_data();
    void damagedRecordingUpload();
    void refusedFileSendsNothing();
    void portsAndDeviceFiles();
    void searchPassesOverMissingPorts();
    void infoUsesTheFlashLastRead();
    void interruptedUploadStopsTheDevice();
    void conversionFolderGoesOnEveryWayOut_data();
    void conversionFolderGoesOnEveryWayOut();
    void conversionFolderGoesWhenTheConversionIsInterrupted();
    void uploadFaultsSayWhatTheDeviceHolds_data();
    void uploadFaultsSayWhatTheDeviceHolds();
    void interruptAfterTheLastPacketKeepsTheUpload();
    void noiseErrorCodeIsNotARefusal();
    void commentHoldingDataIsNotSound();
    void strayByteDoesNotStallTheSearch();
    void portHeldThroughAnotherName_data();
    void portHeldThroughAnotherName();
    void portLogFifoDoesNotHoldTheRun();
    void plantedFifosDoNotHoldTheRun();
    void storedFollowsTheChannelCount_data();
    void storedFollowsTheChannelCount();
};

// Each row holds the arguments and the complete error text, compared word for word. The text comes
// straight from the parser, so it lacks the "quillon-cli: " that the program puts before it.
void TestCli::badUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << "no command given (see quillon-cli --help)";
    QTest::newRow("unknown command") << QStringList{"frobnicate"} << "unknown command 'frobnicate' (see quillon-cli --help)";
    QTest::newRow("unknown option") << QStringList{"--fast", "identify"} << "unknown option '--fast' (see quillon-cli --help)";
    QTest::newRow("port 11") << QStringList{"--port", "11", "identify"}
                             << "port '11' is not a COM number (1 to 10), a device file or a network address "
                                "(rfc2217://HOST:PORT, tcp://HOST:PORT)";
    QTest::newRow("port missing") << QStringList{"identify", "--port"}
                                  << "--port needs a COM number (1 to 10), a device file or a network address";
    QTest::newRow("network port without its number") << QStringList{"--port", "rfc2217://127.0.0.1", "identify"}
                                                     << "--port rfc2217://127.0.0.1: no :PORT after the host";
    // 70000 is above 65535, the largest TCP port. The row also covers the --port=VALUE form, while
    // its neighbours use two separate arguments.
    QTest::newRow("network port out of range") << QStringList{"--port=tcp://localhost:70000", "identify"}
                                               << "--port tcp://localhost:70000: the port must be a number from 1 to 65535";
    QTest::newRow("network port with a path") << QStringList{"--port", "tcp://host:4000/x", "identify"}
                                              << "--port tcp://host:4000/x: an address is HOST:PORT and nothing more";
    // Without brackets nothing tells whether the last colon belongs to the address or starts the
    // port, so the address is refused rather than guessed at.
    QTest::newRow("network port: IPv6 unbracketed") << QStringList{"--port", "tcp://::1:4000", "identify"}
                                                    << "--port tcp://::1:4000: an IPv6 address is written in brackets: [::1]";
    QTest::newRow("network port: no host") << QStringList{"--port", "tcp://:4000", "identify"}
                                           << "--port tcp://:4000: no host before :PORT";
    QTest::newRow("network port: a bad host") << QStringList{"--port", "tcp://a b:4000", "identify"}
                                              << "--port tcp://a b:4000: \"a b\" is no host name or address";
    QTest::newRow("network port given twice") << QStringList{"--port", "TCP://h:1", "--port", "tcp://h:1", "identify"}
                                              << "port 'tcp://h:1' is given twice";
    QTest::newRow("strict without upload") << QStringList{"--strict", "identify"} << "--strict goes with upload";
    QTest::newRow("ports with a port") << QStringList{"ports", "--port", "2"}
                                       << "ports needs no device: --port, --auto, --log, --yes and --no-refresh do not "
                                          "go with it";
    QTest::newRow("auto and port") << QStringList{"--port=2", "--auto", "identify"} << "--auto, --all and --port exclude each other";
    QTest::newRow("all and port") << QStringList{"--all", "--port", "1", "identify"} << "--auto, --all and --port exclude each other";
    // identify does accept several ports, so what is refused here is the repetition, not the
    // number of ports.
    QTest::newRow("port twice") << QStringList{"--port", "2", "--port", "2", "identify"} << "port '2' is given twice";
    QTest::newRow("many for one-device command") << QStringList{"--port", "1", "--port", "2", "params"}
                                                 << "params runs on one device: several --port and --all go with "
                                                    "identify, backup, diff, restore and upload";
    // A fixed file name would make the profiles of several devices land in the same file; the
    // placeholders keep the names apart.
    QTest::newRow("backup of many into one file") << QStringList{"--all", "backup", "p.json"}
                                                  << "backup on several devices writes one profile each: put {serial} "
                                                     "or {port} in the file's name";
    QTest::newRow("restore of many without --yes") << QStringList{"--all", "restore", "p.json"}
                                                   << "restore on several devices asks nothing: give --yes (or "
                                                      "--dry-run to see the differences)";
    QTest::newRow("message without backup") << QStringList{"--message", "a.wav", "identify"} << "--message goes with backup";
    QTest::newRow("dry run without restore") << QStringList{"--dry-run", "diff", "p.json"}
                                             << "--dry-run and --any-serial go with restore";
    QTest::newRow("restore from standard input asks nothing") << QStringList{"restore", "-"}
                                                              << "restore - reads the profile from standard input and "
                                                                 "cannot ask there: give --yes (or --dry-run)";
    QTest::newRow("profile missing") << QStringList{"diff"} << "diff needs one profile file ('-' for standard input)";
    // Channels are counted from 1 on the command line. 0 is refused as well, as the next row
    // shows, so it cannot slip through as the "all channels" that the device code means by 0; only
    // reset has a word for all.
    QTest::newRow("channel 5") << QStringList{"channels", "5"} << "channel '5' is not a channel number (1 to 4)";
    QTest::newRow("channel 0") << QStringList{"set-channel", "0", "rings=2"} << "channel '0' is not a channel number (1 to 4)";
    QTest::newRow("no settings") << QStringList{"set-channel", "2"} << "set-channel needs at least one key=value setting";
    // The ring count is stored in one byte, so 255 is the limit. It is checked here instead of
    // being cut to its low byte, which would turn 300 into 44.
    QTest::newRow("ring count 300") << QStringList{"set-channel", "1", "rings=300"} << "ring count '300' is out of range (0 to 255)";
    QTest::newRow("ring count text") << QStringList{"set-channel", "1", "rings=many"} << "ring count 'many' is not a number";
    QTest::newRow("wait not a number") << QStringList{"set-channel", "1", "seconds=abc"} << "wait time 'abc' is not a number";
    // The wait is a 16-bit field, so 70000 does not fit. A number below 3 is treated differently:
    // channelChanges shows seconds=1 accepted and raised to 3.
    QTest::newRow("wait too long") << QStringList{"set-channel", "1", "seconds=70000"} << "wait time '70000' is out of range (3 to 65535)";
    QTest::newRow("unknown key") << QStringList{"set-channel", "1", "volume=3"} << "unknown key 'volume' (see quillon-cli --help)";
    QTest::newRow("not key=value") << QStringList{"set-channel", "1", "rings"} << "'rings' is not key=value";
    QTest::newRow("on or off") << QStringList{"set-channel", "1", "message=maybe"} << "message 'maybe' is neither on nor off";
    QTest::newRow("after") << QStringList{"set-channel", "1", "after=later"} << "after 'later' is not busy, hangup or wait";
    // Each setting is valid alone; the refusal is for the pair. after= and seconds= write the same
    // WaitType field, so one of them would silently undo the other.
    QTest::newRow("seconds with busy") << QStringList{"set-channel", "1", "after=busy", "seconds=9"}
                                       << "seconds= goes with after=wait, not with after=busy or after=hangup";
    QTest::newRow("reset without channel") << QStringList{"reset"} << "reset needs one channel number (1 to 4) or 'all'";
    QTest::newRow("identify with extra") << QStringList{"identify", "now"} << "identify: unexpected 'now'";
    QTest::newRow("set-params without fields") << QStringList{"set-params"}
                                               << "set-params needs at least one FIELD=VALUE setting";
    // The reasons for set-params values are texts shared with the window, hence Russian by
    // default, while the part before the colon repeats the setting as the parser understood it.
    QTest::newRow("busy count 0") << QStringList{"set-params", "BusyCount=0"}
        << "BusyCount=0: Количество \"ЗАНЯТО\" для распознавания выходит за педелы допустимых значений!";
    // Field names are matched without regard to case: ringperiod is reported as RingPeriod. An
    // empty value is an error, not a zero.
    QTest::newRow("ring period empty") << QStringList{"set-params", "ringperiod="}
                                       << "RingPeriod=: Период \"ВЫЗОВ\" указан не верно!";
    // The trailing blank is kept as part of the value, and the value is then no number. The
    // message shows it between the 5 and the colon.
    QTest::newRow("blank after a value") << QStringList{"set-params", "OknoMin=5 "}
                                         << "OknoMin=5 : Минимальное окно для 425Гц указано не верно!";
    QTest::newRow("a reported field") << QStringList{"set-params", "FlashPages=1"}
                                      << "FlashPages is reported by the device and cannot be set";
    // 256 is the first value that does not fit the eight bits of the mask. Other fields are more
    // lenient: paramsChanges shows OknoMax=300 cut to 44.
    QTest::newRow("mask 256") << QStringList{"set-params", "BusyDetectMask=256"}
                              << "BusyDetectMask=256: a bit mask from 0 to 255 is needed";
    QTest::newRow("unknown field") << QStringList{"set-params", "Volume=3"}
                                   << "unknown field 'Volume' (see quillon-cli --help)";
    QTest::newRow("params with extra") << QStringList{"params", "all"} << "params: unexpected 'all'";
}

// A parse yields either a request or an error. The missing Request is checked first, so a row
// whose arguments are accepted fails even before the texts are compared.
void TestCli::badUsage()
{
    QFETCH(QStringList, args);
    const TCliParse parse = ParseCliArguments(args);
    QVERIFY(!parse.Request);
    QTEST(parse.Error, "error");
}

// Each row starts from a five-byte record, applies the assignments and gives the record expected.
// Bytes not named by an assignment must come out as they went in.
void TestCli::channelChanges_data()
{
    QTest::addColumn<QStringList>("assignments");
    QTest::addColumn<QByteArray>("before");   // ring, autoanswer, wait low, wait high, speak
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("rings") << QStringList{"rings=0"} << Hex("04 01 00 00 00") << Hex("04 00 00 00 00");
    QTest::newRow("message on") << QStringList{"message=on"} << Hex("04 01 00 00 00") << Hex("04 01 00 00 01");
    // The ring byte is a mask: 1 is ring-before, 2 is ring-during and 4 is ring-after. Clearing 4
    // and setting 1 and 2 turns 04 into 03. The row also covers yes, off and 1 as spellings of on
    // and off.
    QTest::newRow("ring bits") << QStringList{"ring-before=yes", "ring-after=off", "ring-during=1"}
                               << Hex("04 01 00 00 00") << Hex("03 01 00 00 00");
    // A mask above 7 is not a valid combination and is taken as empty before the bit is set. 09
    // has bit 1 set too, but the result is 04 and not 05.
    QTest::newRow("ring bit on a mask above 7") << QStringList{"ring-after=on"} << Hex("09 01 00 00 00")
                                                << Hex("04 01 00 00 00");
    // WaitType holds three meanings in one number: 0 is busy, 2 is hangup and 3 or more is a wait
    // in seconds. Asking for hangup therefore discards the 300 seconds that 2C 01 stood for.
    QTest::newRow("hang up") << QStringList{"after=hangup"} << Hex("04 01 2C 01 00") << Hex("04 01 02 00 00");
    QTest::newRow("wait keeps the seconds") << QStringList{"after=wait"} << Hex("04 01 2C 01 00") << Hex("04 01 2C 01 00");
    // Busy has no seconds to keep, so the shortest wait, 3, is used. In the row above the record
    // already holds a wait of 300, and after=wait leaves it alone.
    QTest::newRow("wait from busy: 3 s") << QStringList{"after=wait"} << Hex("04 01 00 00 00") << Hex("04 01 03 00 00");
    // 1000 is 0x03E8, stored low byte first as E8 03. Giving seconds alone is enough to switch
    // from busy to a wait.
    QTest::newRow("seconds 1000") << QStringList{"seconds=1000"} << Hex("04 01 00 00 00") << Hex("04 01 E8 03 00");
    QTest::newRow("seconds 1 raised to 3") << QStringList{"seconds=1"} << Hex("04 01 00 00 00") << Hex("04 01 03 00 00");
}

// The parser does not fill a record; it returns a list of changes to be applied to the settings
// the channel already has. This is why a command can name one setting and leave the others as they
// are, and why the test needs a record to start from.
void TestCli::channelChanges()
{
    QFETCH(QStringList, assignments);
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    const TCliParse parse = ParseCliArguments(QStringList{"set-channel", "2"} + assignments);
    QVERIFY2(parse.Request, qPrintable(parse.Error));
    TChannelSettings record;
    record.Ring = quint8(before[0]);
    record.AutoAnswer = quint8(before[1]);
    // The casts to quint8 keep a byte of 0x80 or more from being sign-extended. 2C 01 gives 0x2C |
    // 0x01 << 8, which is 300.
    record.WaitType = quint16(quint8(before[2]) | quint8(before[3]) << 8);
    record.SpeakMsg = quint8(before[4]);
    // The changes run in the order of the assignments, each on the result of the one before; the
    // three ring settings of one row depend on that.
    for (const TChannelChange& change : parse.Request->Changes)
        change(record);
    // Takes the record apart in the same byte order it was filled in, low byte of the wait first,
    // so the two hex strings can be compared directly.
    const QByteArray result = QByteArray(1, char(record.Ring)) + char(record.AutoAnswer) +
                              char(record.WaitType & 0xFF) + char(record.WaitType >> 8) + char(record.SpeakMsg);
    QCOMPARE(result.toHex(' '), after.toHex(' '));
    QCOMPARE(int(parse.Request->Channel), 2);
}

// Numbers are accepted in several notations and then cut to the width of their field, so a value
// that is too large or negative wraps instead of being refused.
void TestCli::paramsChanges()
{
    // $A is hexadecimal, 10. -256 in 16 bits is 65536 - 256 = 65280, 300 in 8 bits is 300 - 256 =
    // 44, and 65536 in 16 bits is 0. The mask alone is range-checked, and 0x81 fits.
    const TCliParse parse = ParseCliArguments(
        {"set-params", "busycount=$A", "BusyPeriodMin=-256", "OknoMax=300", "SilentLength=65536", "BusyDetectMask=0x81"});
    QVERIFY2(parse.Request, qPrintable(parse.Error));
    TAnsSettings record;
    // A field no assignment names. It must still hold 2048 afterwards, which shows that the
    // changes touch only their own fields.
    record.FlashPages = 2048;
    for (const TParamsChange& change : parse.Request->ParamsChanges)
        change(record);
    QCOMPARE(int(record.BusyCount), 10);
    QCOMPARE(int(record.BusyPeriodMin), 65280);
    QCOMPARE(int(record.OknoMax), 44);
    QCOMPARE(int(record.SilentLength), 0);
    QCOMPARE(int(record.BusyDetectMask), 0x81);
    QCOMPARE(int(record.FlashPages), 2048);
}

// ports lists what each COM number leads to; --port takes a device file.
void TestCli::portsAndDeviceFiles()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0815"}));
    // The path given to RunCli becomes COM1 and the other nine COM numbers lead nowhere, so the
    // listing has exactly one port that exists.
    const CliRun ports = RunCli({"ports", "--json"}, emu.linkPath());
    QVERIFY2(ports.exitCode == 0, qPrintable(Describe(ports)));
    const QJsonArray rows = QJsonDocument::fromJson(ports.out.toUtf8()).object().value("com").toArray();
    // Ports without a device file are listed too, so the row index is always the COM number less
    // one.
    QCOMPARE(rows.size(), 10);
    QCOMPARE(rows[0].toObject().value("path").toString(), emu.linkPath());
    QVERIFY(rows[0].toObject().value("exists").toBool());
    QCOMPARE(rows[1].toObject().value("path").toString(), QString());   // QUILLON_COM2 empty: no COM2 here
    QVERIFY(!rows[1].toObject().value("exists").toBool());
    const CliRun text = RunCli({"ports"}, emu.linkPath());
    QVERIFY2(text.out.startsWith("COM1   " + emu.linkPath()), qPrintable(text.out));
    QVERIFY2(text.out.contains("COM2   (no device file on this machine)"), qPrintable(text.out));

    // No COM number leads to the device; the device file itself is given.
    const CliRun identify = RunCli({"identify", "--port", emu.linkPath()}, QString());
    // With no COM number set, success here can only come from the device file given to --port.
    QVERIFY2(identify.exitCode == 0 && identify.out.contains("Serial    0815"), qPrintable(Describe(identify)));
}

void TestCli::identify()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0815", "--firmware", "7", "--memory", "0x24"}));
    const CliRun text = RunCli({"identify"}, emu.linkPath());
    QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
    QVERIFY2(text.out.contains("Serial    0815") && text.out.contains("Firmware  7") && text.out.contains("Memory    1Мб"),
             qPrintable(Describe(text)));
    const CliRun json = RunCli({"--json", "identify"}, emu.linkPath());
    QVERIFY2(json.exitCode == 0, qPrintable(Describe(json)));
    const QJsonObject identity = QJsonDocument::fromJson(json.out.toUtf8()).object();
    // As a JSON number the serial loses its leading zero: 0815 becomes 815. The text output above
    // keeps all four digits.
    QCOMPARE(identity.value("serial").toInt(), 815);
    QCOMPARE(identity.value("firmware").toInt(), 7);
    QCOMPARE(identity.value("memory").toString(), QString("1Мб"));
    // The search reports which COM number answered. Only COM1 leads anywhere in this run, so it
    // must be 1.
    QCOMPARE(identity.value("port").toInt(), 1);
}

void TestCli::channelsAsJson()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // --json is accepted after the command as well as before it, as in the identify test.
    const CliRun all = RunCli({"channels", "--json"}, emu.linkPath());
    QVERIFY2(all.exitCode == 0, qPrintable(Describe(all)));
    const QJsonArray channels = QJsonDocument::fromJson(all.out.toUtf8()).object().value("channels").toArray();
    QCOMPARE(channels.size(), 4);
    for (int i = 0; i < 4; ++i) {
        const QJsonObject channel = channels.at(i).toObject();
        QCOMPARE(channel.value("channel").toInt(), i + 1);
        // The factory record is ring 4, autoanswer 1, wait 0 and message 0. The mask 4 is
        // ring-after alone, and a wait of 0 is reported as busy.
        QCOMPARE(channel.value("rings").toInt(), 1);   // the device's factory record
        QCOMPARE(channel.value("ringAfter").toBool(), true);
        QCOMPARE(channel.value("after").toString(), QString("busy"));
    }
    const CliRun one = RunCli({"channels", "3"}, emu.linkPath());
    QVERIFY2(one.exitCode == 0, qPrintable(Describe(one)));
    // seconds= is printed only with after=wait, so a channel that ends on busy has a shorter line.
    // The whole output is compared, which also shows that no other channel is printed.
    QCOMPARE(one.out, QString("Channel 3: rings=1 message=off ring-before=off ring-during=off ring-after=on after=busy\n"));
}

// Checks the same write from both sides: what the program prints for the channel afterwards and
// what the emulator holds.
void TestCli::setChannelWritesAndReadsBack()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // ring-after is not named and stays on from the factory record, so the ring mask becomes 4 + 1
    // = 5. seconds=1000 also changes the ending from busy to wait.
    const CliRun run = RunCli({"set-channel", "2", "rings=6", "message=on", "ring-before=on", "seconds=1000"},
                              emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QCOMPARE(run.out, QString("Channel 2: rings=6 message=on ring-before=on ring-during=off ring-after=on after=wait "
                              "seconds=1000\n"));
    const auto state = emu.state();
    // The emulator lists ring mask, autoanswer, wait in seconds and message, as the device's
    // record orders them, while the command line names the ring count first.
    QCOMPARE(state.value("channel2"), QString("5,6,1000,1"));
    // A write meant for one channel must not run on to the others, which still hold the factory
    // record.
    for (const char* untouched : {"channel1", "channel3", "channel4"})
        QCOMPARE(state.value(untouched), QString("4,1,0,0"));
}

void TestCli::paramsShowsTheRecord()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QString record = emu.state().value("addsettings");
    // Fifty hex digits are the 25 bytes of the record. The length is checked first because the
    // decoder below gets only a pointer and cannot see how much is behind it.
    QCOMPARE(record.size(), 50);
    // The QByteArray made by fromHex is a temporary that lives until the end of this statement,
    // which is long enough for the decoder to read it. Keeping the pointer in a variable of its
    // own would leave it dangling.
    const TAnsSettings device = AnsSettingsFromBytes(
        reinterpret_cast<const quint8*>(QByteArray::fromHex(record.toLatin1()).constData()));
    const CliRun text = RunCli({"params"}, emu.linkPath());
    QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
    // Blank lines are dropped, so the line numbers below count only lines with text. The first
    // field is at index 1, after one line that is not compared.
    const QStringList lines = text.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 19);
    // simplified() reduces the padding between name and value to one blank, so the check does not
    // depend on the width of the column.
    QCOMPARE(lines.at(1).simplified(), QString("BusyCount %1").arg(device.BusyCount));
    QCOMPARE(lines.at(16).simplified(), QString("MessagePages %1").arg(device.MessagePages));
    QCOMPARE(lines.at(17).simplified(), "Flash " + FlashSizeText(device));
    const CliRun json = RunCli({"params", "--json"}, emu.linkPath());
    QVERIFY2(json.exitCode == 0, qPrintable(Describe(json)));
    const QJsonObject params = QJsonDocument::fromJson(json.out.toUtf8()).object().value("params").toObject();
    QCOMPARE(params.value("SilentPauseInBusy").toInt(), int(device.SilentPauseInBusy));
    QCOMPARE(params.value("PageSize").toInt(), int(device.PageSize));
    // The JSON carries the size in the wording that does not follow the language, so scripts read
    // the same text in any locale; the text output two checks up uses the default wording.
    QCOMPARE(params.value("flash").toString(), FlashSizeText(device, TWording::AsWritten));
}

// The flash's size is written as the chosen language writes numbers, in any
// system locale (C, Russian, English); the JSON the same in all of them.
void TestCli::paramsNumbersFollowTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("language");
    // Three locales times two languages give six rows. The locale must not influence the number
    // format; only --lang may.
    for (const char* locale : {"C.UTF-8", "ru_RU.UTF-8", "en_US.UTF-8"})
        for (const char* language : {"ru", "en"})
            QTest::addRow("%s, --lang %s", locale, language) << locale << language;
}

void TestCli::paramsNumbersFollowTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, language);
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const TAnsSettings device = AnsSettingsFromBytes(
        reinterpret_cast<const quint8*>(QByteArray::fromHex(emu.state().value("addsettings").toLatin1()).constData()));
    // The guard is set up before the locale changes, so a check that fails and returns early still
    // leaves the following tests in the C locale.
    const auto restore = qScopeGuard([] { UseSystemLocale("C.UTF-8"); });
    UseSystemLocale(locale);   // quillon-cli inherits it, LOCPATH included
    const bool english = language == "en";
    // Worked out here as pages times page size in megabytes, not taken from FlashSizeText, so the
    // comparison does not lean on that function. 2048 pages of 264 bytes, for instance, would be
    // 0.515625 in English and 0,515625 in Russian.
    const QString flash =
        GeneralNumberText(double(quint32(device.FlashPages) * device.PageSize) / 1048576, 15,
                          NumberLocale(english ? TLanguage::English : TLanguage::Russian)) +
        (english ? " MB" : " Мб");
    QVERIFY(flash.contains(english ? '.' : ','));   // the emulator's flash is not a whole number of MB
    const CliRun text = RunCli({"--lang", language, "params"}, emu.linkPath());
    QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
    // value(0) gives an empty string when no line begins with "Flash ", so a missing line fails
    // the comparison instead of reading past the end of the list.
    QCOMPARE(text.out.split('\n').filter(QRegularExpression("^Flash ")).value(0).simplified(), "Flash " + flash);
    const CliRun json = RunCli({"--lang", language, "params", "--json"}, emu.linkPath());
    const QJsonObject params = QJsonDocument::fromJson(json.out.toUtf8()).object().value("params").toObject();
    QCOMPARE(params.value("flash").toString(), FlashSizeText(device, TWording::AsWritten));
}

void TestCli::setParamsWritesAndReadsBack()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QByteArray before = QByteArray::fromHex(emu.state().value("addsettings").toLatin1());
    // x1F is one more hexadecimal notation, 31. The mask is set to 0 to show that zero is written
    // as a value and not taken for "not given".
    const CliRun run = RunCli({"set-params", "BusyCount=7", "RingPeriod=x1F", "BusyDetectMask=0", "--json"},
                              emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    const QJsonObject params = QJsonDocument::fromJson(run.out.toUtf8()).object().value("params").toObject();
    QCOMPARE(params.value("BusyCount").toInt(), 7);
    QCOMPARE(params.value("RingPeriod").toInt(), 31);
    // The expected record is the old one with three bytes replaced, at offsets 1, 6 and 18.
    // Comparing all 25 bytes shows that the write carried the unnamed fields over unchanged.
    QByteArray expected = before;
    expected[1] = char(7);
    expected[6] = char(31);
    expected[18] = char(0);
    QCOMPARE(QByteArray::fromHex(emu.state().value("addsettings").toLatin1()).toHex(' '), expected.toHex(' '));
    // The write is the command and bytes 0-18, nothing more.
    const QList<QByteArray> frames = emu.receivedFrames();
    // A frame begins with 7E, 01 and a length byte, so the command is at index 3. The size is
    // tested first, which keeps the lambda from indexing into a shorter frame.
    const auto written = std::find_if(frames.begin(), frames.end(),
                                      [](const QByteArray& f) { return f.size() > 4 && quint8(f[3]) == 0x0B; });
    QVERIFY(written != frames.end());
    // The command byte and 19 record bytes make a payload of 20. Bytes 19 and up, where the page
    // count and page size lie, are reported by the device and stay out of the write.
    QCOMPARE(int(quint8(written->at(2))), 20 + 1);   // the length byte is one more than the payload
}

// The store is filled with values wider than the fields they belong to and with one incomplete
// channel, because the listing has to show what a load would make of them and not the raw numbers.
void TestCli::storedShowsWhatLoadingWouldBringBack()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    QByteArray record(25, '\0');
    record[1] = 4;      // BusyCount
    // Both sizes are stored low byte first: 00 08 is 0x0800, 2048 pages, and 08 01 is 0x0108, 264
    // bytes.
    record[19] = 0x00;  // FlashPages 2048
    record[20] = 0x08;
    record[21] = 0x08;  // PageSize 264
    record[22] = 0x01;
    {
        // The inner block closes the store before quillon-cli opens the same file.
        TStore store(path);
        QVERIFY(store.OpenKey("SOFTWARE\\Brantel\\KT-52N\\", true));
        store.WriteInteger("ChannelsCount", 4);
        store.WriteBinaryData("AddSettings", record.constData(), 25);
        // The key is written in lower case on purpose: the program still finds channel 2, so key
        // names are matched without regard to case.
        QVERIFY(store.OpenKey("software\\brantel\\kt-52n\\channel_2", true));
        // Only the low byte counts as the ring count: 300 - 256 = 44.
        store.WriteInteger("AutoAnswer", 300);
        store.WriteInteger("SpeakMSG", 1);
        store.WriteInteger("Ring", 5);
        // The wait keeps its low 16 bits: 65541 - 65536 = 5 seconds.
        store.WriteInteger("WaitType", 65541);
        QVERIFY(store.OpenKey("SOFTWARE\\Brantel\\KT-52N\\Channel_3", true));
        // Channel 3 exists but is incomplete, which is reported differently from channel 1, which
        // has no key at all.
        store.WriteInteger("AutoAnswer", 1);   // the other three missing
    }
    qputenv("QUILLON_STORE", path.toLocal8Bit());
    const CliRun text = RunCli({"stored"}, QString());
    const CliRun json = RunCli({"stored", "--json"}, QString());
    // Unset as soon as both runs are over and before the first check, since a failing check
    // returns from the function and would leave the variable to later tests.
    qunsetenv("QUILLON_STORE");
    QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
    QVERIFY2(text.out.contains("Channel 1: not stored\n"), qPrintable(text.out));
    QVERIFY2(text.out.contains("Channel 2: rings=44 message=on ring-before=on ring-during=off ring-after=on "
                               "after=wait seconds=5\n"), qPrintable(text.out));
    QVERIFY2(text.out.contains("Channel 3: cannot be loaded\n"), qPrintable(text.out));
    QVERIFY2(text.out.contains("BusyCount          4\n"), qPrintable(text.out));
    // Each missing value gets its own line on the error stream, yet the exit code stays 0: the
    // listing itself succeeded.
    QCOMPARE(text.err, QString("quillon-cli: channel 3: SpeakMSG is missing\nquillon-cli: channel 3: Ring is missing\n"
                               "quillon-cli: channel 3: WaitType is missing\n"));
    QVERIFY2(json.exitCode == 0, qPrintable(Describe(json)));
    const QJsonObject result = QJsonDocument::fromJson(json.out.toUtf8()).object();
    QCOMPARE(result.value("channelsCount").toInt(), 4);
    QCOMPARE(result.value("channels").toArray().at(1).toObject().value("rings").toInt(), 44);
    // A channel that is not stored keeps its place in the array as null, so the index remains the
    // channel number less one.
    QVERIFY(result.value("channels").toArray().at(0).isNull());
    // 2048 * 264 = 540672 bytes, and divided by 1048576 that is 0.515625. The JSON writes it with
    // a point even though the unit is Russian.
    QCOMPARE(result.value("params").toObject().value("flash").toString(), QString("0.515625 Мб"));
    QCOMPARE(result.value("problems").toArray().size(), 3);
}

// Tells three cases apart: no store file, a store without the program's keys, and a file that is
// no store. The first two are normal on a new machine and exit 0; the third is a failure.
void TestCli::storedSaysPlainlyWhenThereIsNothing()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    qputenv("QUILLON_STORE", path.toLocal8Bit());
    // This run has to come first, because the TStore below creates the file.
    const CliRun missing = RunCli({"stored"}, QString());
    {
        TStore store(path);
        QVERIFY(store.OpenKey("SOFTWARE\\Other", true));   // a store, but nothing of ours
    }
    const CliRun empty = RunCli({"stored"}, QString());
    QFile file(path);
    // Overwrites the valid store with plain text, so the path exists and can be opened but is not
    // a database.
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("not a store at all");
    file.close();
    const CliRun damaged = RunCli({"stored"}, QString());
    qunsetenv("QUILLON_STORE");
    QCOMPARE(missing.exitCode, 0);
    QCOMPARE(missing.out, QString("No settings are stored: %1 does not exist yet.\n").arg(path));
    QCOMPARE(empty.exitCode, 0);
    QCOMPARE(empty.out, QString("No settings are stored in %1.\n").arg(path));
    QCOMPARE(damaged.exitCode, 74);
    QVERIFY2(damaged.err.startsWith("quillon-cli: the store cannot be read: ") && damaged.err.contains(path),
             qPrintable(damaged.err));
    // A store that cannot be read must not be repaired or recreated: the bytes are the same after
    // the run.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("not a store at all"));
}

void TestCli::errorReplyExits3()
{
    EmulatorProcess emu;
    // Makes the emulator answer command 0x14, the channel write, with error 2. Other commands
    // still work, so the program gets as far as the write.
    QVERIFY(emu.start({"--error", "0x14:2"}));   // the device is busy when written to
    const CliRun run = RunCli({"set-channel", "1", "rings=3"}, emu.linkPath());
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QString("quillon-cli: the device refused the command (error 2: Устройств занято другим процессом)\n"));
    // The refused write left the factory record in place, and exit code 3 sets a refusal apart
    // from silence, which is 2.
    QCOMPARE(emu.state().value("channel1"), QString("4,1,0,0"));
}

// The device's error name is a text the window shares: it comes in the
// language the locale or --lang chooses; quillon-cli's own words stay English.
void TestCli::sharedTextsFollowTheLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QStringList>("language");
    QTest::addColumn<QString>("errorName");
    QTest::newRow("C locale") << "C.UTF-8" << QStringList() << "Устройств занято другим процессом";
    QTest::newRow("English locale") << "en_US.UTF-8" << QStringList() << "Device busy with another process";
    // Here the locale is Russian and the option English, and the next row is the reverse, so each
    // shows that --lang wins over the locale. The first two rows have no option and follow the
    // locale alone.
    QTest::newRow("--lang en") << "ru_RU.UTF-8" << QStringList{"--lang", "en"} << "Device busy with another process";
    QTest::newRow("--lang ru") << "en_US.UTF-8" << QStringList{"--lang=ru"} << "Устройств занято другим процессом";
}

void TestCli::sharedTextsFollowTheLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QStringList, language);
    QFETCH(QString, errorName);
    EmulatorProcess emu;
    QVERIFY(emu.start({"--error", "0x14:2"}));
    // LC_ALL takes precedence over the other locale variables, so the result does not depend on
    // the environment the tests were started in.
    qputenv("LC_ALL", locale.toUtf8());
    const auto restoreLocale = qScopeGuard([] { qputenv("LC_ALL", "C.UTF-8"); });
    // The language option goes before the command. In the rows without one the list is empty and
    // the command line is the plain one.
    const CliRun run = RunCli(language + QStringList{"set-channel", "1", "rings=3"}, emu.linkPath());
    QCOMPARE(run.exitCode, 3);
    QCOMPARE(run.err, QString("quillon-cli: the device refused the command (error 2: %1)\n").arg(errorName));
}

void TestCli::badInputSendsNothing_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("ring count 300") << QStringList{"set-channel", "1", "rings=300"};
    QTest::newRow("wait not a number") << QStringList{"set-channel", "1", "seconds=soon"};
    QTest::newRow("unknown key") << QStringList{"set-channel", "1", "colour=red"};
    QTest::newRow("channel 5") << QStringList{"set-channel", "5", "rings=2"};
    QTest::newRow("reset channel 0") << QStringList{"reset", "0"};
    // The first setting is valid and only the second is wrong. The command must be refused as a
    // whole, not carried out up to the error.
    QTest::newRow("busy period 11") << QStringList{"set-params", "BusyCount=4", "BusyPeriod=11"};
}

void TestCli::badInputSendsNothing()
{
    QFETCH(QStringList, args);
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const CliRun run = RunCli(args, emu.linkPath());
    // 64 is the exit code for bad usage, apart from 2 for no answer and 3 for a refusal.
    QCOMPARE(run.exitCode, 64);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY(run.err.startsWith("quillon-cli: "));
    QVERIFY(run.out.isEmpty());
    // The arguments are judged before any port traffic, so not even the request for the serial
    // number has gone out.
    QVERIFY(emu.receivedFrames().isEmpty());
}

void TestCli::resets()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const CliRun one = RunCli({"reset", "3"}, emu.linkPath());
    QVERIFY2(one.exitCode == 0, qPrintable(Describe(one)));
    QCOMPARE(one.out, QString("Channel 3 reset\n"));
    const CliRun all = RunCli({"reset", "all", "--json"}, emu.linkPath());
    QVERIFY2(all.exitCode == 0, qPrintable(Describe(all)));
    QCOMPARE(all.out.trimmed(), QString(R"({"reset":"all"})"));
    // The emulator records resets in the order they came: 11:3 is the single reset of channel 3,
    // and 01 is the command for all channels.
    QCOMPARE(emu.state().value("resets"), QString("11:3,01"));
}

// The question is answered through standard input. Anything short of a yes must leave the device
// untouched, including an input that ends without an answer.
void TestCli::factoryResetAsksFirst()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const CliRun declined = RunCli({"factory-reset"}, emu.linkPath(), "n\n");
    QCOMPARE(declined.exitCode, 1);
    // The question comes before the first frame, so a declined reset has not even searched for the
    // device.
    QVERIFY(emu.receivedFrames().isEmpty());
    const CliRun noAnswer = RunCli({"factory-reset"}, emu.linkPath());   // no terminal, no answer
    QCOMPARE(noAnswer.exitCode, 1);
    QVERIFY(emu.receivedFrames().isEmpty());
    const CliRun confirmed = RunCli({"factory-reset"}, emu.linkPath(), "yes\n");
    QVERIFY2(confirmed.exitCode == 0, qPrintable(Describe(confirmed)));
    const CliRun unasked = RunCli({"--yes", "factory-reset"}, emu.linkPath());
    QVERIFY2(unasked.exitCode == 0, qPrintable(Describe(unasked)));
    // Two entries for four runs: one from the confirmed run and one from the run with --yes, none
    // from the two that were declined.
    QCOMPARE(emu.state().value("resets"), QString("02,02"));
}

void TestCli::portHeldElsewhere()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // Another program has the port, by its device file (a lock taken through
    // a link is named after the link, and root passes the terminal's
    // exclusive mode: the name is what Quillon's own lock goes by).
    QSerialPort holder(QFileInfo(emu.linkPath()).canonicalFilePath());
    // The port stays open in this process until the function returns, so it is held during the
    // whole run below.
    QVERIFY(holder.open(QIODevice::ReadWrite));
    const CliRun run = RunCli({"--port", "1", "identify"}, emu.linkPath());
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err.count('\n'), 1);
    QVERIFY2(run.err.startsWith("quillon-cli: cannot open COM1 (" + emu.linkPath() + "): "), qPrintable(run.err));
    // The program gives up at the open, and the device held by the other program is not disturbed.
    QVERIFY(emu.receivedFrames().isEmpty());
}

void TestCli::noDeviceAfterTheSearch()
{
    EmulatorProcess silent;
    // The emulator ignores command 3, the request for the serial number with which the search
    // begins.
    QVERIFY(silent.start({"--no-reply", "3"}));
    const CliRun run = RunCli({"identify"}, silent.linkPath());   // COM1 silent, COM2..COM10 missing
    QCOMPARE(run.exitCode, 2);
    QCOMPARE(run.err, QString("quillon-cli: no device answered on COM1..COM10\n"));
    // One request is all a silent port gets: the search moves on after the time-out instead of
    // asking again.
    QCOMPARE(silent.receivedFrames().size(), 1);
}

// Ports that are not there are passed over at once: the device on COM5 is
// found without a time-out on COM1..COM4.
void TestCli::searchPassesOverMissingPorts()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0555"}));
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // All ten variables are set, nine of them to nothing, so that ports of the machine running the
    // tests cannot enter the search.
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 5 ? emu.linkPath() : QString());
    cli.setProcessEnvironment(env);
    // --log puts the steps of the search on the error stream, where the checks below look for
    // them.
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"--log", "identify"});
    QVERIFY(cli.waitForFinished(RunLimitMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 0);
    QVERIFY(QString::fromUtf8(cli.readAllStandardOutput()).contains("Serial    0555"));
    // This is the time-out message. Its absence, together with the line about COM4, shows that the
    // missing ports were tried and passed over without waiting.
    QVERIFY2(!err.contains("Превышен интервал ожидания для устройства"), qPrintable(err));
    QVERIFY2(err.contains("Невозможно подключиться у кстройству на порт COM4\n") &&
                 err.contains("Порт с номером 5 открыт\n"),
             qPrintable(err));
}

// info measures a recording against the flash the device last reported,
// with no device at hand.
void TestCli::infoUsesTheFlashLastRead()
{
    // A cache folder of the test's own starts out empty, so the first info run cannot find a flash
    // size left by an earlier test.
    QTemporaryDir cache;
    const QByteArray previous = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache.path().toLocal8Bit());
    const auto restore = qScopeGuard([&] { qputenv("XDG_CACHE_HOME", previous); });
    QTemporaryDir dir;
    const QString file = WriteWav(dir, MonoWav(Sound(600000)));   // 75 s: more than 512 KB
    // Without a known flash size there is nothing to compare with, so the "Fits" line is left out
    // and the run still succeeds.
    const CliRun before = RunCli({"info", file}, QString());
    QVERIFY2(before.exitCode == 0 && !before.out.contains("Fits"), qPrintable(Describe(before)));

    EmulatorProcess emu;
    QVERIFY(emu.start());
    // Run only for its side effect: identify stores the flash size that the next info run picks
    // up.
    QCOMPARE(RunCli({"identify"}, emu.linkPath()).exitCode, 0);
    const CliRun after = RunCli({"info", file}, QString());
    // At 8000 bytes a second, 524288 bytes are 65.536 s, shown as 65.5, and the recording needs 75
    // s.
    QVERIFY2(after.out.contains("Fits      no (flash 524288 bytes, 65.5 s, as the device last reported it)"),
             qPrintable(Describe(after)));
    // 4194304 / 8000 is 524.288 s. The words "as the device last reported it" are gone, since the
    // size came from the option and not from the cache.
    const CliRun given = RunCli({"info", file, "--flash-bytes", "4194304"}, QString());   // a size given wins
    QVERIFY2(given.out.contains("Fits      yes (flash 4194304 bytes, 524.3 s)"), qPrintable(Describe(given)));
}

// Another user (or a member of the store's group) put FIFOs where quillon-cli
// keeps the flash it last saw and where the store is: each run still ends,
// and says why it did not use them.
void TestCli::plantedFifosDoNotHoldTheRun()
{
    QTemporaryDir dir;
    const QByteArray previousCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", dir.filePath("cache").toLocal8Bit());
    qputenv("QUILLON_STORE", dir.filePath("store.sqlite").toLocal8Bit());
    // One guard undoes both variables, whichever check fails. QUILLON_STORE is removed altogether
    // and the cache folder goes back to its former value.
    const auto restore = qScopeGuard([&] {
        qputenv("XDG_CACHE_HOME", previousCache);
        qunsetenv("QUILLON_STORE");
    });
    // The cache folder has to exist first, since mkfifo does not create parent folders.
    QVERIFY(QDir().mkpath(dir.filePath("cache/quillon")));
    for (const char* fifo : {"cache/quillon/last-flash", "store.sqlite"})
        QCOMPARE(::mkfifo(QFile::encodeName(dir.filePath(fifo)).constData(), 0666), 0);

    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0815"}));
    // Opening a FIFO normally waits for the other end, so a plain open of the cache file would
    // hang here. The cache is only a convenience, and identify succeeds without it.
    const CliRun identify = RunCli({"identify"}, emu.linkPath());
    QVERIFY2(identify.exitCode == 0 && identify.out.contains("Serial    0815"), qPrintable(Describe(identify)));
    const CliRun stored = RunCli({"stored"}, QString());
    // stored has nothing to show without the store, so the same obstacle that identify passes over
    // is an error here.
    QCOMPARE(stored.exitCode, 74);
    QVERIFY2(stored.err.contains("is a named pipe, not a regular file"), qPrintable(Describe(stored)));
    // Both are left as they were.
    for (const char* fifo : {"cache/quillon/last-flash", "store.sqlite"}) {
        // lstat looks at the directory entry without opening it, so the check itself cannot block
        // on the FIFO, and it would also notice a link put in its place.
        struct stat st {};
        QVERIFY(::lstat(QFile::encodeName(dir.filePath(fifo)).constData(), &st) == 0 && S_ISFIFO(st.st_mode));
    }
}

void TestCli::logWritesDebugLinesAndPortLog()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir workDir;
    // The port log is created in the current folder, so the run gets a working folder of its own
    // that disappears with the test.
    const CliRun run = RunCli({"--log", "identify"}, emu.linkPath(), {}, workDir.path());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QVERIFY(run.err.contains("Порт с номером 1 открыт\n"));
    QVERIFY(run.err.contains("----------- Output Command -----------\n"));
    QVERIFY(run.err.contains("Получили серийный номер устройства = 1234\n"));
    QFile portLog(workDir.filePath("APRO.LOG"));
    QVERIFY(portLog.open(QIODevice::ReadOnly));
    const QByteArray log = portLog.readAll();
    // The serial request in full: 7E at both ends, 01, the length 02 (the payload plus one) and
    // the command 03. The 00 is the exclusive or of the three bytes before it.
    QVERIFY(log.contains("tx 7E 01 02 03 00 7E"));
    QVERIFY(log.contains("rx 7E"));
}

void TestCli::uploadWritesTheMessage()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir dir;
    // 5000 bytes need several packets, so the test covers a start packet, the packets after it and
    // the stop.
    const QByteArray sound = Sound(5000);
    const CliRun run = RunCli({"upload", WriteWav(dir, MonoWav(sound)), "--no-refresh"}, emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QVERIFY2(run.out.contains("100% 5000/5000 bytes"), qPrintable(run.out));
    // The comparison is with the bare sound: the WAV header must not reach the flash.
    QCOMPARE(emu.message(), sound);
    QCOMPARE(emu.state().value("message_declared_size"), QString("5000"));
    QCOMPARE(emu.state().value("resets"), QString("01"));   // the channel reset after the stop
    // --no-refresh: the upload's stop and reset end the conversation.
    QCOMPARE(emu.receivedFrames().last(), QByteArray::fromHex("7E010201027E"));
}

// The rows vary the container, the sample rate and the number of channels, so the conversion has
// to resample and to mix down as well as decode.
void TestCli::uploadConvertsARecording_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("channels");
    QTest::newRow("44.1 kHz stereo 16-bit WAV") << int(SF_FORMAT_WAV | SF_FORMAT_PCM_16) << 44100 << 2;
    QTest::newRow("FLAC") << int(SF_FORMAT_FLAC | SF_FORMAT_PCM_16) << 48000 << 1;
    QTest::newRow("MP3") << int(SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III) << 44100 << 2;
}

// What reaches the device's flash is exactly the converted message: 8000 Hz,
// 8-bit unsigned, mono.
void TestCli::uploadConvertsARecording()
{
    QFETCH(int, format);
    QFETCH(int, rate);
    QFETCH(int, channels);
    // Depends on how the installed library was built, MP3 above all, so a machine without the
    // encoder skips the row instead of failing it.
    if (!sound::CanWrite(format, rate, channels))
        QSKIP("libsndfile cannot write this format on this machine");
    QTemporaryDir dir;
    const QString recording = dir.filePath("greeting.rec");
    // The last argument is the length in frames: as many frames as the sample rate make one
    // second, whatever the rate of the row.
    QVERIFY(sound::Write(recording, format, rate, channels, sound::Tone(440, rate, channels, rate)));
    const QString expected = dir.filePath("expected.wav");
    TConversionOptions options;
    // The expected bytes come from calling the conversion directly. The program must upload the
    // same bytes, so the conversion has to give identical results for identical input, without
    // random dither for instance.
    QVERIFY(ConvertMessageFile(recording, expected, options).Succeeded());
    QFile converted(expected);
    QVERIFY(converted.open(QIODevice::ReadOnly));
    const QByteArray wav = converted.readAll();
    // In the WAV file written by the conversion the size of the data is the little-endian number
    // at byte 40, and the sound follows the header. Cutting to that size leaves out anything after
    // the data chunk.
    const QByteArray sound = wav.mid(DeviceSound::HeaderBytes, qFromLittleEndian<quint32>(wav.constData() + 40));
    // Guards against comparing two empty or badly wrong results, which could be equal and still
    // pass below.
    QVERIFY(qAbs(sound.size() - 8000) < 200);   // a second of sound (an MP3 adds its encoder's padding)

    EmulatorProcess emu;
    QVERIFY(emu.start());
    const CliRun run = RunCli({"upload", recording, "--no-refresh"}, emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    // The notice of the conversion goes to the error stream, which leaves standard output to the
    // progress lines.
    QVERIFY2(run.err.startsWith("quillon-cli: converting " + recording + ": ") &&
                 run.err.contains(" -> WAV, 8000 Hz, unsigned 8 bit, mono, 1.0 s"),
             qPrintable(run.err));
    QCOMPARE(emu.message(), sound);
    QCOMPARE(emu.state().value("message_declared_size"), QString::number(sound.size()));
}

// upload --text puts on the device the very message speak makes of the
// text; a text that cannot be spoken sends nothing.
void TestCli::uploadSpeaksAText()
{
    QTemporaryDir dir;
    const QString text = QStringLiteral("Здравствуйте");
    // speak writes a file and needs no device, hence no port. Its result is the reference for the
    // upload of the same text with the same voice.
    const CliRun spoken = RunCli({"speak", "--voice", "ru", text, dir.filePath("expected.wav")}, QString());
    QVERIFY2(spoken.exitCode == 0, qPrintable(Describe(spoken)));
    QFile expected(dir.filePath("expected.wav"));
    QVERIFY(expected.open(QIODevice::ReadOnly));
    const QByteArray wav = expected.readAll();
    const QByteArray sound = wav.mid(DeviceSound::HeaderBytes, qFromLittleEndian<quint32>(wav.constData() + 40));
    // More than half a second of sound, so that the equality below is not one between two empty
    // messages.
    QVERIFY(sound.size() > DeviceSound::SampleRate / 2);

    EmulatorProcess emu;
    QVERIFY(emu.start());
    const CliRun run = RunCli({"upload", "--text", text, "--voice", "ru", "--no-refresh"}, emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    // No speed was given, so this also checks the default of 150 words a minute.
    QVERIFY2(run.err.startsWith("quillon-cli: speaking the text (voice ru, 150 words a minute) -> WAV, 8000 Hz, "
                                "unsigned 8 bit, mono, "),
             qPrintable(run.err));
    QCOMPARE(emu.message(), sound);
    QCOMPARE(emu.state().value("message_declared_size"), QString::number(sound.size()));

    // Nothing the voice can say: refused before the port is opened.
    const CliRun refused = RunCli({"upload", "--text", "!!!", "--no-refresh"}, emu.linkPath());
    // 65 is the code for input that cannot be used. The arguments themselves are well formed, so
    // it is not the 64 of bad usage.
    QCOMPARE(refused.exitCode, 65);
    QVERIFY2(refused.err.contains("the voice says nothing of this text; nothing was sent"), qPrintable(refused.err));
    // The message of the first run is still there, so the refused one neither replaced nor erased
    // it.
    QCOMPARE(emu.message(), sound);
}

void TestCli::damagedRecordingUpload_data()
{
    // The two flags separate the paths: a file already in the device's format is judged by its
    // header, any other recording by the conversion, and each is tried with and without
    // --accept-damaged.
    QTest::addColumn<bool>("deviceFormat");
    QTest::addColumn<bool>("accept");
    QTest::newRow("flac cut to half, refused") << false << false;
    QTest::newRow("flac cut to half, accepted") << false << true;
    QTest::newRow("device wav cut to half, refused") << true << false;
    QTest::newRow("device wav cut to half, accepted") << true << true;
}

// A recording cut to half is refused before any port opens, unless the
// operator accepts it: then the sound it holds reaches the device.
void TestCli::damagedRecordingUpload()
{
    QFETCH(bool, deviceFormat);
    QFETCH(bool, accept);
    QTemporaryDir dir;
    const QString recording = dir.filePath(deviceFormat ? "greeting.wav" : "greeting.flac");
    // 16000 bytes at 8000 a second are two seconds, the same length as the FLAC recording below,
    // so both formats share the expected "2.0 s".
    QByteArray whole = MonoWav(Sound(16000));
    if (!deviceFormat) {
        QVERIFY(sound::Write(recording, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 1, sound::Tone(440, 44100, 1, 2 * 44100)));
        QFile file(recording);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // From here on, whole holds the FLAC file instead of the WAV, and the code that cuts it is
        // the same for both.
        whole = file.readAll();
    }
    {
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The header is at the front and survives the cut, so the file still declares two seconds
        // while about half of the data is gone.
        QVERIFY(file.write(whole.left(whole.size() / 2)) == whole.size() / 2);
    }

    EmulatorProcess emu;
    QVERIFY(emu.start());
    QStringList args{"upload", recording, "--no-refresh"};
    if (accept)
        args.append("--accept-damaged");
    const CliRun run = RunCli(args, emu.linkPath());
    if (!accept) {
        QVERIFY2(run.exitCode == 65, qPrintable(Describe(run)));
        // A device-format file gets the window's short text, whereas the conversion can say how
        // long the recording was meant to be and how much it holds.
        QVERIFY2(run.err.contains(deviceFormat ? QString("Файл поврежден!")
                                               : recording + ": damaged: the header says 2.0 s, the file holds"),
                 qPrintable(Describe(run)));
        QVERIFY(emu.receivedFrames().isEmpty());
        return;
    }
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains(recording + ": damaged (the header says 2.0 s, the file holds"), qPrintable(run.err));
    TConversionOptions options;
    // Without this option the reference conversion would refuse the damaged file just as the
    // program does.
    options.AcceptDamaged = true;
    const QString expected = dir.filePath("expected.wav");
    QVERIFY(ConvertMessageFile(recording, expected, options).Succeeded());
    QFile converted(expected);
    QVERIFY(converted.open(QIODevice::ReadOnly));
    const QByteArray wav = converted.readAll();
    const QByteArray sound = wav.mid(DeviceSound::HeaderBytes, qFromLittleEndian<quint32>(wav.constData() + 40));
    // Some of the two seconds, not all: the sound before the cut.
    QVERIFY2(sound.size() > 4000 && sound.size() < 12000, qPrintable(QString::number(sound.size())));
    QCOMPARE(emu.message(), sound);
}

void TestCli::refusedFileSendsNothing()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir dir;
    // --strict: a file not in the device's format is refused as it is, not converted.
    const CliRun stereo = RunCli(
        {"upload", "--strict", WriteWav(dir, Riff(Chunk("fmt ", Format(2, 8000, 8)) + Chunk("data", Sound(10))))},
        emu.linkPath());
    // Without --strict a stereo file would be converted and uploaded, so the option alone turns it
    // into a refusal.
    QCOMPARE(stereo.exitCode, 65);
    // Both reasons, the particular one and the general one, have to fit on one line.
    QCOMPARE(stereo.err.count('\n'), 1);
    QVERIFY2(stereo.err.contains("Количество каналов отлично от МОНО") &&
                 stereo.err.contains("Файл имеет неподдерживаемый формат!"),
             qPrintable(stereo.err));
    const CliRun missing = RunCli({"upload", dir.filePath("none.wav")}, emu.linkPath());
    QCOMPARE(missing.exitCode, 65);
    QVERIFY(missing.err.contains("Файл для загрузки не найден"));
    // The reasons are texts the window shares: in English when asked.
    const CliRun english = RunCli({"--lang", "en", "upload", "--strict", dir.filePath("message.wav")}, emu.linkPath());
    QCOMPARE(english.exitCode, 65);
    // The check for Cyrillic letters catches a second text left untranslated, which the search for
    // the English reason alone would miss.
    QVERIFY2(english.err.contains("The number of channels is not MONO") && !english.err.contains(QRegularExpression("\\p{Cyrillic}")),
             qPrintable(english.err));
    // Checked once for all three runs: none of them got as far as the port.
    QVERIFY(emu.receivedFrames().isEmpty());
}

void TestCli::interruptedUploadStopsTheDevice()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--throttle"}));   // at the line's own pace, so there is time to interrupt
    QTemporaryDir dir;
    const QString path = WriteWav(dir, MonoWav(Sound(20000)));
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? emu.linkPath() : QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"upload", path});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    // readAll empties the buffer, so the pieces are collected in out; a percentage may arrive in
    // two halves. The blank after the sign matters little for 100%, which does not contain "10%"
    // in any case.
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("10% "), RunLimitMs);   // under way
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(RunLimitMs));
    // 130 is 128 plus the number of SIGINT, 2, as a shell would report it, but the program exits
    // with it itself after stopping the device.
    QCOMPARE(cli.exitCode(), 130);
    QVERIFY(QString::fromUtf8(cli.readAllStandardError()).contains("upload interrupted; the device was stopped"));
    const QList<QByteArray> frames = emu.receivedFrames();
    // The stop is command 24 in a frame of its own; 27 is the exclusive or of 01, 02 and 24.
    const int stop = int(frames.indexOf(QByteArray::fromHex("7E010224277E")));
    // Greater than zero, not merely found: at least one other frame must have gone before the
    // stop.
    QVERIFY(stop > 0);
    // No sound packet may follow the stop, and the refresh is left out as well although
    // --no-refresh was not given.
    QCOMPARE(frames.mid(stop + 1), QList<QByteArray>{QByteArray::fromHex("7E010201027E")});   // then only the reset
    QVERIFY(emu.state().value("message_bytes").toInt() < 20000);
    QVERIFY(OpenMessageFile(path).file);   // released
}

namespace {
// quillon-cli started for an upload, with a temp folder of the test's own
// (TMPDIR) and COM1 on com1. shellLine: run it through bash with this line
// ("$0" is quillon-cli, "$@" its arguments), to put it in a pipeline.
void StartCliWithTempFolder(QProcess& cli, const QString& tmp, const QString& com1, const QStringList& args,
                            const QString& shellLine = {})
{
    // Starts from the full environment, since the program needs its library paths and locale, and
    // replaces only the temp folder and the ports.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("TMPDIR", tmp);
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? com1 : QString());
    // The environment has to be set before start(); a running process no longer takes notice of
    // it.
    cli.setProcessEnvironment(env);
    if (shellLine.isEmpty())
        cli.start(QUILLON_BIN_DIR "/quillon-cli", args);
    else
        cli.start("bash", QStringList{"-c", shellLine, QUILLON_BIN_DIR "/quillon-cli"} + args);
}

// Hidden and system entries are included, so a leftover dot file, FIFO or broken link counts as
// well. An empty list means the folder is really empty.
QStringList LeftIn(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}
}

void TestCli::conversionFolderGoesOnEveryWayOut_data()
{
    QTest::addColumn<QStringList>("emulator");
    QTest::addColumn<QString>("input");      // "recording" (converted) or "not audio"
    QTest::addColumn<int>("signalNumber");   // sent once the upload is under way; 0: none
    QTest::addColumn<QString>("shellLine");  // a pipeline to run quillon-cli in, or none
    QTest::addColumn<int>("exitCode");
    QTest::newRow("done") << QStringList{} << "recording" << 0 << QString() << 0;
    // The refusal comes in the middle of the upload, when the converted file is still in use.
    QTest::newRow("the device refuses a packet") << QStringList{"--error", "0x23:2:1"} << "recording" << 0 << QString() << 3;
    QTest::newRow("the recording cannot be converted") << QStringList{} << "not audio" << 0 << QString() << 65;
    // The three signals end the same way, with 130 for each of them and not 128 plus the signal's
    // own number. The throttled emulator keeps the upload going long enough for the signal to
    // arrive.
    QTest::newRow("Ctrl+C") << QStringList{"--throttle"} << "recording" << int(SIGINT) << QString() << 130;
    QTest::newRow("SIGTERM") << QStringList{"--throttle"} << "recording" << int(SIGTERM) << QString() << 130;
    QTest::newRow("SIGHUP") << QStringList{"--throttle"} << "recording" << int(SIGHUP) << QString() << 130;
    // The reader of its output goes after the first line: the next line
    // meets SIGPIPE, which ends quillon-cli (128 + 13 in the shell).
    QTest::newRow("output cut off by | head")
        << QStringList{"--throttle"} << "recording" << 0
        << QString(R"(set -o pipefail; "$0" "$@" | head -n 1 >/dev/null; exit "${PIPESTATUS[0]}")") << 128 + SIGPIPE;
}

// The converted message waits in a folder of quillon-cli's own in the temp
// folder: nothing of it is left, however the upload ends.
void TestCli::conversionFolderGoesOnEveryWayOut()
{
    QFETCH(QStringList, emulator);
    QFETCH(QString, input);
    QFETCH(int, signalNumber);
    // In the row with a pipeline, PIPESTATUS[0] hands on the exit code of quillon-cli; the shell
    // would otherwise report on the pipeline as a whole.
    QFETCH(QString, shellLine);
    QFETCH(int, exitCode);
    if (!sound::CanWrite(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2))
        QSKIP("libsndfile cannot write a WAV file on this machine");
    QTemporaryDir dir;
    // Kept apart from the folder of the recording, so whatever is found in it was made by the
    // program.
    QTemporaryDir tmp;   // quillon-cli's temp folder
    QVERIFY(dir.isValid() && tmp.isValid());
    const QString recording = dir.filePath("greeting.wav");
    if (input == "not audio") {
        QFile file(recording);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Bytes that no audio format recognises, under the name of a WAV file.
        file.write(QByteArray(4000, 'x'));
    } else {
        // A second at 44.1 kHz, stereo: converted to 8,000 bytes, which take
        // seconds at the line's pace.
        QVERIFY(sound::Write(recording, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 2, sound::Tone(440, 44100, 2, 44100)));
    }

    EmulatorProcess emu;
    QVERIFY(emu.start(emulator));
    QProcess cli;
    // Where no shell line is given, cli is quillon-cli itself and its process id can be signalled.
    // The rows with a signal have no shell line, because the signal would reach bash instead.
    StartCliWithTempFolder(cli, tmp.path(), emu.linkPath(), {"upload", recording, "--no-refresh"}, shellLine);
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    if (signalNumber != 0) {
        // Under way: a second progress line.
        QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).count('\n') >= 2, RunLimitMs);
        // Shows that there is something to clean up. Without it, a program that used another temp
        // folder would pass the check at the end.
        QCOMPARE(LeftIn(tmp.path()).size(), 1);   // the folder, holding the converted message
        ::kill(pid_t(cli.processId()), signalNumber);
    }
    QVERIFY(cli.waitForFinished(RunLimitMs));
    // Collects what came after the last read, so that a failure message shows the output in full.
    out += cli.readAllStandardOutput();
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // Even after a signal the exit is a normal one: the program catches it, cleans up and returns
    // a code. In the pipeline row it is bash that exits normally, with 141 for SIGPIPE.
    QCOMPARE(cli.exitStatus(), QProcess::NormalExit);
    QVERIFY2(cli.exitCode() == exitCode, qPrintable(QString("exit %1\n%2%3").arg(cli.exitCode()).arg(QString::fromUtf8(out), err)));
    // It was converted in a folder of its own, or the conversion was tried
    // there and failed (the refusal, then why the conversion failed).
    if (input == "not audio")
        QVERIFY2(err.count('\n') == 2, qPrintable(err));
    else
        QVERIFY2(err.contains("quillon-cli: converting "), qPrintable(err));
    QVERIFY2(LeftIn(tmp.path()).isEmpty(), qPrintable(LeftIn(tmp.path()).join(", ")));
}

// Ctrl+C while the recording is being converted, before the upload and
// before quillon-cli handles the signal itself: it ends at once, as Ctrl+C
// ends a program, and takes its folder with it.
void TestCli::conversionFolderGoesWhenTheConversionIsInterrupted()
{
    if (!sound::CanWrite(SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1))
        QSKIP("libsndfile cannot write a WAV file on this machine");
    QTemporaryDir dir;
    QTemporaryDir tmp;
    QVERIFY(dir.isValid() && tmp.isValid());
    // Five minutes of sound: a conversion long enough to be caught at work
    // (and short enough to fit the largest flash).
    const QString recording = dir.filePath("long.wav");
    // 300 * 44100 frames are five minutes, about 2,400,000 bytes once converted to 8000 a second.
    QVERIFY(sound::Write(recording, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 44100, 1, sound::Tone(440, 44100, 1, 300 * 44100)));

    EmulatorProcess emu;
    QVERIFY(emu.start());
    QProcess cli;
    StartCliWithTempFolder(cli, tmp.path(), emu.linkPath(), {"upload", recording});
    QVERIFY(cli.waitForStarted());
    // The folder is made just before the conversion begins, which then
    // takes a good part of a second over the whole recording before it
    // writes anything.
    bool folderMade = false;
    QDeadlineTimer deadline(RunLimitMs);
    // The loop also ends when the program does, so a run that fails early is reported at once
    // instead of after the time limit.
    while (!folderMade && !deadline.hasExpired() && cli.state() == QProcess::Running) {
        folderMade = !LeftIn(tmp.path()).isEmpty();
        // The pause is short because the signal has to arrive while the conversion is still at
        // work.
        if (!folderMade)
            QThread::usleep(200);
    }
    QVERIFY2(folderMade, "no folder for the conversion was made");
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(RunLimitMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The line appears once a conversion is finished. If it is there, the signal came too late and
    // the run says nothing about an interrupted conversion.
    QVERIFY2(!err.contains("quillon-cli: converting "), "the conversion had ended before the signal came");
    // Qt reports a process killed by a signal as CrashExit, so this is the opposite of the uploads
    // above, where the program handles the signal and exits with 130.
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);   // ended by the signal
    QVERIFY2(LeftIn(tmp.path()).isEmpty(), qPrintable(LeftIn(tmp.path()).join(", ")));
    // The port is not used until the conversion is done, so the device has not received a single
    // byte.
    QVERIFY(emu.receivedFrames().isEmpty());
}

// An error that comes after the start of an upload must say how much of the message the device now
// holds; an error before it must leave the device with its old message. uploadStarted tells which
// of the two a row expects.
void TestCli::uploadFaultsSayWhatTheDeviceHolds_data()
{
    QTest::addColumn<QStringList>("emulator");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("error");         // a part of the one error line
    QTest::addColumn<bool>("uploadStarted");    // a start packet reached the device
    const QByteArray wav = MonoWav(Sound(1000));
    QByteArray cutShort = MonoWav(Sound(1000));
    // The chunk header still says 1000, so only a comparison with the real length of the file
    // reveals the damage.
    cutShort.chop(400);   // declares 1,000 bytes, holds 600
    QTest::newRow("stored") << QStringList{} << wav << 0 << QString() << true;
    // The packet is not answered, but its bytes are counted, since the device may well have stored
    // them.
    QTest::newRow("device falls silent")
        << QStringList{"--no-reply", "0x23"} << wav << 2
        << "the device stopped answering on COM1 (%1); the device now holds an incomplete message (192 of 1000 bytes)"
        << true;
    // The same count as for the silent device, but exit code 3 in place of 2, because the device
    // did answer.
    QTest::newRow("device refuses a packet")
        << QStringList{"--error", "0x23:2:1"} << wav << 3
        << "the device refused the upload (error 2: Устройств занято другим процессом); the device now holds an "
           "incomplete message (192 of 1000 bytes)"
        << true;
    QTest::newRow("noise spoils a reply")
        << QStringList{"--garbage", "7E:0x20:1"} << wav << 2
        << "the device stopped answering on COM1 (%1); the device now holds an incomplete message (93 of 1000 bytes)"
        << true;
    // The row names no byte count and checks only that the message is called incomplete.
    QTest::newRow("line hangs up") << QStringList{"--hangup-after", "3"} << wav << 2
                                   << "the device now holds an incomplete message" << true;
    // 530000 / 8000 is 66.25 s, shown as 66.3, and 524288 / 8000 is shown as 65.5. The length is
    // compared before the start packet, so the old message survives.
    QTest::newRow("longer than the flash")
        << QStringList{} << MonoWav(Sound(530000)) << 65
        << "the message is 66.3 s long (530000 bytes), the device's flash holds 65.5 s (524288 bytes); nothing was sent"
        << false;
    QTest::newRow("data cut short") << QStringList{} << cutShort << 65 << "Файл поврежден!" << false;
}

void TestCli::uploadFaultsSayWhatTheDeviceHolds()
{
    QFETCH(QStringList, emulator);
    QFETCH(QByteArray, file);
    QFETCH(int, exitCode);
    QFETCH(QString, error);
    QFETCH(bool, uploadStarted);
    EmulatorProcess emu;
    QVERIFY(emu.start(emulator));
    QTemporaryDir dir;
    const CliRun run = RunCli({"upload", WriteWav(dir, file), "--no-refresh"}, emu.linkPath());
    QVERIFY2(run.exitCode == exitCode, qPrintable(Describe(run)));
    // An empty error marks the successful row. 1000 bytes are 0.125 s, shown as 0.1.
    if (error.isEmpty()) {
        QVERIFY2(run.out.endsWith("Uploaded 1000 bytes (0.1 s of sound)\n"), qPrintable(run.out));
        QVERIFY(run.err.isEmpty());
    } else {
        QCOMPARE(run.err.count('\n'), 1);
        // Puts the port's path in place of %1. In the rows without %1, arg() returns the text
        // unchanged and only prints a warning.
        QVERIFY2(run.err.contains(error.arg(emu.linkPath())), qPrintable(run.err));
        QVERIFY2(!run.out.contains("100%"), qPrintable(run.out));
    }
    // Looks for a start packet among all frames: 22 is its command, and the length byte 65 is 101,
    // a payload of 100 bytes plus one.
    bool started = false;
    for (const QByteArray& frame : emu.receivedFrames())
        started = started || frame.startsWith(QByteArray::fromHex("7E016522"));
    QCOMPARE(started, uploadStarted);
}

void TestCli::interruptAfterTheLastPacketKeepsTheUpload()
{
    // Ctrl+C once the stop has gone out: the whole message is in the device,
    // and that is what is reported.
    EmulatorProcess emu;
    // Holds back the answer to the stop for 2.5 seconds, which leaves time to send the signal
    // between the stop and its confirmation.
    QVERIFY(emu.start({"--delay", "0x24:2500"}));
    QTemporaryDir dir;
    const QByteArray sound = Sound(300);
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? emu.linkPath() : QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"--json", "upload", WriteWav(dir, MonoWav(sound)), "--no-refresh"});
    QVERIFY(cli.waitForStarted());
    const QByteArray stop = QByteArray::fromHex("7E010224277E");
    // The emulator's record is what tells that the stop has arrived; the output of the program
    // could not show it that exactly.
    QTRY_VERIFY_WITH_TIMEOUT(emu.receivedFrames().contains(stop), RunLimitMs);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(RunLimitMs));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    // Not 130, although the signal was sent: the interruption came too late to change anything,
    // and the exit code describes the state of the device.
    QVERIFY2(cli.exitCode() == 0, qPrintable(out + QString::fromUtf8(cli.readAllStandardError())));
    QVERIFY2(out.contains("\"uploaded\":true") && out.contains("\"bytes\":300"), qPrintable(out));
    QCOMPARE(emu.message(), sound);
}

void TestCli::noiseErrorCodeIsNotARefusal()
{
    // An error reply whose code the device never sends is noise, not a no.
    EmulatorProcess emu;
    // Replaces the answer to the channel write with a frame whose error code is E9, 233.
    QVERIFY(emu.start({"--garbage", "7E010200E9E97E:0x14"}));
    const CliRun run = RunCli({"set-channel", "1", "rings=3"}, emu.linkPath());
    // Exit code 2, as for a device that does not answer: the program cannot know whether the write
    // was refused, so 3 would claim too much.
    QVERIFY2(run.exitCode == 2, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains("code 233, which the device never sends: noise on the line?"), qPrintable(run.err));
}

// The names are keys into the map built by the test. In each row the holder and the command use
// different names for one and the same device.
void TestCli::portHeldThroughAnotherName_data()
{
    QTest::addColumn<QString>("holder");      // "quillon": the port layer of another Quillon; "qt": a bare QSerialPort
    QTest::addColumn<QString>("holderName");  // the name it reaches the device by
    QTest::addColumn<QString>("cliName");     // the name quillon-cli is given
    QTest::newRow("the window through a link, the command by the device file") << "quillon" << "link" << "device";
    QTest::newRow("the window by the device file, the command through a link") << "quillon" << "device" << "link";
    QTest::newRow("the window and the command through two links") << "quillon" << "other link" << "link";
    QTest::newRow("another program by the device file, the command through a link") << "qt" << "device" << "link";
}

// The device held by another program under another of its names (a link,
// as /dev/serial/by-id/... is one) is held all the same: exit 2, nothing sent.
void TestCli::portHeldThroughAnotherName()
{
    QFETCH(QString, holder);
    QFETCH(QString, holderName);
    QFETCH(QString, cliName);

    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // Follows the emulator's link to the terminal it stands for. A lock named after the link would
    // not be noticed by someone who opens this path, and the other way round.
    const QString device = QFileInfo(emu.linkPath()).canonicalFilePath();
    QVERIFY(device.startsWith("/dev/"));
    const QMap<QString, QString> names{{"device", device}, {"link", emu.linkPath()},
                                       {"other link", dir.filePath("by-id-link")}};
    // A second link to the same device, for the row in which neither side uses the device file
    // itself.
    QVERIFY(QFile::link(device, names["other link"]));

    TSerialComPort window;
    // Only constructed here; it is opened in the "qt" rows alone and otherwise holds nothing.
    QSerialPort other(names[holderName]);
    if (holder == "quillon") {
        qputenv("QUILLON_COM5", names[holderName].toLocal8Bit());   // this process's; the command's own are set apart
        // The port layer reads the path for COM5 from the variable set above, so that has to be in
        // place before Open.
        window.SetComNumber(5);
        QVERIFY2(window.Open(), qPrintable(window.LastError()));
    } else {
        QVERIFY2(other.open(QIODevice::ReadWrite), qPrintable(other.errorString()));
    }

    const CliRun run = RunCli({"--port", "1", "identify"}, names[cliName]);
    QVERIFY2(run.exitCode == 2, qPrintable(Describe(run)));
    QCOMPARE(run.err.count('\n'), 1);
    // The message gives the name the operator used and not the device file behind it, and it says
    // the port is in use rather than missing.
    QVERIFY2(run.err.startsWith("quillon-cli: cannot open COM1 (" + names[cliName] + "): in use by another program"),
             qPrintable(run.err));
    QVERIFY(emu.receivedFrames().isEmpty());
}

// A FIFO named APRO.LOG in the working folder would hold the command in the
// log's open for good, deaf to Ctrl+C: the port log stays off, the command
// says why and does its work.
void TestCli::portLogFifoDoesNotHoldTheRun()
{
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir workDir;
    QVERIFY(workDir.isValid());
    const QString logPath = workDir.filePath("APRO.LOG");
    // Put in place before the run, at the very path where --log would create its file.
    QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0644), 0);
    const CliRun run = RunCli({"--log", "identify"}, emu.linkPath(), {}, workDir.path());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains("quillon-cli: port log not opened: " + logPath + ": not a regular file"),
             qPrintable(run.err));
    // The identification went through in full, so the failed log cost nothing but the log.
    QVERIFY2(run.out.contains("Serial    1234"), qPrintable(run.out));
    // The FIFO was neither removed nor replaced by a regular file to make room for the log.
    QVERIFY(QFileInfo(logPath).exists() && !QFileInfo(logPath).isFile());
}

void TestCli::storedFollowsTheChannelCount_data()
{
    // The count is text so that one column can also stand for a missing value and for one of the
    // wrong type.
    QTest::addColumn<QString>("count");          // ChannelsCount as stored: a number, "missing" or "binary"
    QTest::addColumn<QList<int>>("loaded");      // the channels a load of all channels brings back
    QTest::addColumn<QString>("notLoaded");      // the line of each other channel (%1: its number)
    QTest::newRow("2") << "2" << QList<int>{1, 2} << "Channel %1: not loaded (ChannelsCount is 2)";
    QTest::newRow("0") << "0" << QList<int>{} << "Channel %1: not loaded (ChannelsCount is 0)";
    QTest::newRow("4") << "4" << QList<int>{1, 2, 3, 4} << "";
    // 259 - 256 = 3, and in the next row 256 - 256 = 0, which loads nothing although the stored
    // number is large. The message gives the low byte and not the number stored.
    QTest::newRow("259: its low byte, 3") << "259" << QList<int>{1, 2, 3} << "Channel %1: not loaded (ChannelsCount is 3)";
    QTest::newRow("256: its low byte, 0") << "256" << QList<int>{} << "Channel %1: not loaded (ChannelsCount is 0)";
    // Without a usable count no channel comes back, although all four are stored complete. The
    // wording differs from the rows with a count of 0, which is a valid count.
    QTest::newRow("missing") << "missing" << QList<int>{} << "Channel %1: cannot be loaded";
    QTest::newRow("of the wrong type") << "binary" << QList<int>{} << "Channel %1: cannot be loaded";
}

// Loading all channels reads ChannelsCount first (a load fails without it)
// and brings back channels 1 to its low byte only; the listing shows that.
void TestCli::storedFollowsTheChannelCount()
{
    QFETCH(QString, count);
    QFETCH(QList<int>, loaded);
    QFETCH(QString, notLoaded);
    QTemporaryDir dir;
    const QString path = dir.filePath("store.sqlite");
    {
        TStore store(path);
        QVERIFY(store.OpenKey("SOFTWARE\\Brantel\\KT-52N\\", true));
        // Written as binary data, the value is there but cannot be read as an integer. For
        // "missing" neither branch runs, and the key stays without it.
        if (count == "binary")
            store.WriteBinaryData("ChannelsCount", "\x04", 1);
        else if (count != "missing")
            store.WriteInteger("ChannelsCount", count.toInt());
        // All four channels are stored complete in every row, so only the count can decide which
        // of them are shown.
        for (int n = 1; n <= 4; ++n) {
            QVERIFY(store.OpenKey(QString("SOFTWARE\\Brantel\\KT-52N\\Channel_%1").arg(n), true));
            // Gives each channel its own ring count, 11 to 14, so a line can be traced to the
            // channel it came from.
            store.WriteInteger("AutoAnswer", 10 + n);
            store.WriteInteger("SpeakMSG", 0);
            store.WriteInteger("Ring", 4);
            store.WriteInteger("WaitType", 0);
        }
    }
    qputenv("QUILLON_STORE", path.toLocal8Bit());
    const CliRun text = RunCli({"stored"}, QString());
    const CliRun json = RunCli({"stored", "--json"}, QString());
    qunsetenv("QUILLON_STORE");
    QVERIFY2(text.exitCode == 0, qPrintable(Describe(text)));
    QVERIFY2(json.exitCode == 0, qPrintable(Describe(json)));
    const QJsonArray channels = QJsonDocument::fromJson(json.out.toUtf8()).object().value("channels").toArray();
    // Four entries whatever the count is: the channels that are not loaded are null, not left out.
    QCOMPARE(channels.size(), 4);
    for (int n = 1; n <= 4; ++n) {
        // The blank at the end closes the number, so rings=11 would not match a longer one.
        const QString shown = QString("Channel %1: rings=%2 ").arg(n).arg(10 + n);
        if (loaded.contains(n)) {
            QVERIFY2(text.out.contains(shown), qPrintable(text.out));
            QCOMPARE(channels.at(n - 1).toObject().value("rings").toInt(), 10 + n);
        } else {
            // Both halves are needed: the settings must not be shown, and the line that gives the
            // reason must be there.
            QVERIFY2(!text.out.contains(shown) && text.out.contains(notLoaded.arg(n) + "\n"), qPrintable(text.out));
            QVERIFY(channels.at(n - 1).isNull());
        }
    }
}

void TestCli::commentHoldingDataIsNotSound()
{
    // A LIST comment that holds the text "data", before the sound: only the
    // data chunk's sound reaches the device.
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QTemporaryDir dir;
    const QByteArray sound = Sound(400);
    // The bytes after the text "data" are 08 00 00 00, the length of "not this", so the comment
    // looks exactly like a data chunk. A plain search for the word would upload those eight bytes;
    // going from chunk to chunk by their lengths skips them.
    const QByteArray comment =
        Chunk("LIST", QByteArray("INFO") + Chunk("ICMT", QByteArray("data") + QByteArray::fromHex("08000000") + "not this"));
    const QByteArray wav = Riff(Chunk("fmt ", Format(1, 8000, 8)) + comment + Chunk("data", sound));
    const CliRun run = RunCli({"upload", WriteWav(dir, wav), "--no-refresh"}, emu.linkPath());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    // The full 400 bytes and nothing else: neither the comment nor a part of it was taken for
    // sound.
    QCOMPARE(emu.message(), sound);
}

void TestCli::strayByteDoesNotStallTheSearch()
{
    // COM1 answers the serial request with one stray byte; the device is on COM2.
    PtyPeer stray;
    EmulatorProcess emu;
    QVERIFY(emu.start());
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // COM1 leads to the bare terminal and COM2 to the emulator, so the search has to get past the
    // first to find the second.
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n == 1 ? stray.Path() : n == 2 ? emu.linkPath() : QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"identify"});
    QVERIFY(cli.waitForStarted());
    // Waiting for the whole request makes sure the stray byte counts as an answer to it and is not
    // thrown away when the port is opened.
    QCOMPARE(stray.Read(6), QByteArray::fromHex("7E010203007E"));
    // A single byte that starts no frame. It must neither count as a reply nor keep the search
    // waiting for the rest of one.
    stray.Write("A");
    QVERIFY(cli.waitForFinished(RunLimitMs));
    const QString out = QString::fromUtf8(cli.readAllStandardOutput());
    QVERIFY2(cli.exitCode() == 0, qPrintable(out + QString::fromUtf8(cli.readAllStandardError())));
    // The text names the COM number together with its path, so it is certain that the answer came
    // from the second port.
    QVERIFY2(out.startsWith("Port      COM2 (" + emu.linkPath() + ")"), qPrintable(out));
}

// Runs on a QCoreApplication, so the tests need no display; they still need an event loop for the
// processes and ports they use.
QTEST_GUILESS_MAIN(TestCli)
#include "tst_cli.moc"
