// quillon-cli's device profiles (backup, diff, restore) and its runs on
// several devices at once, against kt52n-emu on pseudo-terminals.

#include "core/profile/profile_file.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "wav_builder.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <memory>

namespace {
constexpr int RunLimitMs = CliRunLimitMs;
using Run = CliRun;

// quillon-cli with COM n on coms[n - 1] and the other COM numbers missing.
QProcessEnvironment CliEnvironment(const QStringList& coms)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), n <= coms.size() ? coms.at(n - 1) : QString());
    return env;
}

Run Cli(const QStringList& args, const QStringList& coms = {})
{
    return RunCliOnPorts(args, coms);
}

// The command codes of the frames a device received: 7E 01 len code ... 7E.
QList<int> Codes(const QList<QByteArray>& frames)
{
    QList<int> codes;
    for (const QByteArray& frame : frames) {
        if (frame.size() > 3)
            codes.append(quint8(frame.at(3)));
    }
    return codes;
}

// Commands that change what the device holds.
bool IsWrite(int code)
{
    return code == 0x01 || code == 0x02 || code == 0x0B || code == 0x11 || code == 0x14 || code == 0x20 ||
           code == 0x22 || code == 0x23 || code == 0x24;
}

QList<int> Writes(const EmulatorProcess& emu, qsizetype fromFrame = 0)
{
    QList<int> writes;
    const QList<int> codes = Codes(emu.receivedFrames());
    for (qsizetype i = fromFrame; i < codes.size(); ++i) {
        if (IsWrite(codes[i]))
            writes.append(codes[i]);
    }
    return writes;
}

QStringList Fields(const QString& jsonList)
{
    QStringList fields;
    for (const QJsonValue& row : QJsonDocument::fromJson(jsonList.toUtf8()).array())
        fields.append(row.toObject().value("field").toString());
    return fields;
}

bool WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
}

class TestCliProfiles : public QObject {
    Q_OBJECT
private slots:
    void backupDiffRestoreWritesOnlyWhatDiffers();
    void restoreGuardsTheDevice_data();
    void restoreGuardsTheDevice();
    void badProfileSendsNothing_data();
    void badProfileSendsNothing();
    void restoreWithTheGreeting();
    void restoreConvertsAGreetingOfAnotherFormat();
    void manyDevicesEachEndOnTheirOwn();
    void manyDevicesShareOneRecording();
    void allFindsEveryDevice();
    void interruptStopsEveryDevice();
};

void TestCliProfiles::backupDiffRestoreWritesOnlyWhatDiffers()
{
    QTemporaryDir dir;
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0421"}));
    const QString port = emu.linkPath();
    const QString profilePath = dir.filePath("device.json");

    Run run = Cli({"--port", port, "backup", profilePath});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(Writes(emu).isEmpty(), qPrintable(emu.frameLog()));
    const TProfileRead read = ReadProfileFile(profilePath);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    QCOMPARE(read.Profile->SerialNumber, 421);
    QCOMPARE(read.Profile->FlashBytes, 512 * 1024);

    // What an installer changes by hand afterwards: one channel setting and
    // one parameter.
    QCOMPARE_EQ(Cli({"--port", port, "set-channel", "3", "rings=9"}).exitCode, 0);
    QCOMPARE_EQ(Cli({"--port", port, "set-params", "BusyCount=7"}).exitCode, 0);

    run = Cli({"--port", port, "--json", "diff", profilePath});
    QCOMPARE_EQ(run.exitCode, 1);
    QCOMPARE(Fields(run.out), (QStringList{"channels.3.rings", "params.BusyCount"}));
    const QJsonObject rings = QJsonDocument::fromJson(run.out.toUtf8()).array().at(0).toObject();
    QCOMPARE(rings.value("device").toString(), QString("9"));
    QCOMPARE(rings.value("profile").toString(), QString("1"));

    const QString channel1Before = emu.state().value("channel1");
    const qsizetype framesBefore = emu.receivedFrames().size();
    run = Cli({"--port", port, "restore", profilePath, "--yes"});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(run.out.contains("channels.3.rings, params.BusyCount written"), qPrintable(Describe(run)));
    // One channel record and the parameter record, nothing else.
    QCOMPARE(Writes(emu, framesBefore), (QList<int>{0x14, 0x0B}));
    QCOMPARE(emu.state().value("channel1"), channel1Before);

    QCOMPARE_EQ(Cli({"--port", port, "diff", profilePath}).exitCode, 0);
    const qsizetype framesMatching = emu.receivedFrames().size();
    run = Cli({"--port", port, "restore", "--yes", profilePath});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(Writes(emu, framesMatching).isEmpty(), qPrintable(emu.frameLog()));
}

void TestCliProfiles::restoreGuardsTheDevice_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("serial");   // the device's; the profile is 0421's
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<bool>("written");
    QTest::addColumn<QString>("said");
    QTest::newRow("no answer to the question") << QStringList{} << "0421" << 1 << false
                                               << "restore cancelled; nothing was written";
    QTest::newRow("dry run") << QStringList{"--dry-run"} << "0421" << 1 << false << "";
    QTest::newRow("another device") << QStringList{"--yes"} << "0777" << 65 << false
                                    << "the profile was taken from device 0421, this is device 0777";
    QTest::newRow("another device, any serial") << QStringList{"--yes", "--any-serial"} << "0777" << 0 << true << "";
}

void TestCliProfiles::restoreGuardsTheDevice()
{
    QFETCH(QStringList, options);
    QFETCH(QString, serial);
    QFETCH(int, exitCode);
    QFETCH(bool, written);
    QFETCH(QString, said);
    QTemporaryDir dir;
    const QString profilePath = dir.filePath("device.json");
    {
        EmulatorProcess source;
        QVERIFY(source.start({"--serial", "0421"}));
        QCOMPARE_EQ(Cli({"--port", source.linkPath(), "set-channel", "1", "after=hangup"}).exitCode, 0);
        QCOMPARE_EQ(Cli({"--port", source.linkPath(), "backup", profilePath}).exitCode, 0);
    }
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", serial}));
    const Run run = Cli(QStringList{"--port", emu.linkPath(), "restore", profilePath} + options);
    QCOMPARE_EQ(run.exitCode, exitCode);
    QVERIFY2(run.err.contains(said), qPrintable(Describe(run)));
    // The difference is always shown first.
    if (exitCode != 65)
        QVERIFY2(run.out.contains("channels.1.after  device busy, profile hangup"), qPrintable(Describe(run)));
    QCOMPARE(Writes(emu), written ? QList<int>{0x14} : QList<int>{});
}

void TestCliProfiles::badProfileSendsNothing_data()
{
    QTest::addColumn<QByteArray>("profile");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("said");
    QTest::newRow("cut short") << QByteArray("{\n  \"format\": \"quillon-device-profile\",\n") << QStringList{}
                               << "not readable JSON at line 3";
    QTest::newRow("another format") << QByteArray(R"({"format": "something-else", "schemaVersion": 1})")
                                    << QStringList{} << "not a device profile";
    QTest::newRow("newer schema") << QByteArray(R"({"format": "quillon-device-profile", "schemaVersion": 9})")
                                  << QStringList{} << "schema version 9 is newer than this program reads";
    // The rest are made from a good profile below.
    QTest::newRow("out of range") << QByteArray("rings-300") << QStringList{} << "channels.2.rings: 300 is out of range (0 to 255)";
    QTest::newRow("greeting changed") << QByteArray("greeting-changed") << QStringList{"--with-message"}
                                      << "is not the recording the profile was made with";
    QTest::newRow("greeting missing") << QByteArray("greeting-missing") << QStringList{"--with-message"}
                                      << "no such file";
    QTest::newRow("no greeting named") << QByteArray("good") << QStringList{"--with-message"}
                                       << "the profile names no greeting";
}

void TestCliProfiles::badProfileSendsNothing()
{
    QFETCH(QByteArray, profile);
    QFETCH(QStringList, options);
    QFETCH(QString, said);
    QTemporaryDir dir;
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QString profilePath = dir.filePath("device.json");
    if (!profile.startsWith('{')) {
        const QString wav = dir.filePath("greeting.wav");
        QVERIFY(WriteFile(wav, MonoWav(Sound(800))));
        const QStringList message = profile.startsWith("greeting") ? QStringList{"--message", wav} : QStringList{};
        QCOMPARE_EQ(Cli(QStringList{"--port", emu.linkPath(), "backup", profilePath} + message).exitCode, 0);
        QFile file(profilePath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        if (profile == "rings-300")
            text.replace("\"2\": {\"rings\": 1", "\"2\": {\"rings\": 300");
        QVERIFY(WriteFile(profilePath, text));
        if (profile == "greeting-changed")
            QVERIFY(WriteFile(wav, MonoWav(Sound(800)).replace(100, 1, "\x01")));
        if (profile == "greeting-missing")
            QVERIFY(QFile::remove(wav));
    } else {
        QVERIFY(WriteFile(profilePath, profile));
    }
    const qsizetype framesBefore = emu.receivedFrames().size();
    for (const QString& verb : {QString("diff"), QString("restore")}) {
        const Run run = Cli(QStringList{"--port", emu.linkPath(), "--yes", verb, profilePath} + options);
        QCOMPARE_EQ(run.exitCode, 65);
        QVERIFY2(run.err.contains(said) && run.err.contains("nothing was sent"), qPrintable(Describe(run)));
    }
    // Refused before any port was opened.
    QCOMPARE(emu.receivedFrames().size(), framesBefore);
}

void TestCliProfiles::restoreWithTheGreeting()
{
    QTemporaryDir dir;
    EmulatorProcess emu;
    QVERIFY(emu.start());
    const QString port = emu.linkPath();
    const QByteArray sound = Sound(5000);
    const QString wav = dir.filePath("greeting.wav");
    QVERIFY(WriteFile(wav, MonoWav(sound)));
    const QString profilePath = dir.filePath("device.json");
    QCOMPARE_EQ(Cli({"--port", port, "backup", "--message", wav, profilePath}).exitCode, 0);
    QCOMPARE_EQ(Cli({"--port", port, "set-channel", "4", "message=on"}).exitCode, 0);

    // The device holds no message yet: its length differs from the greeting's.
    Run run = Cli({"--port", port, "--json", "diff", "--with-message", profilePath});
    QCOMPARE_EQ(run.exitCode, 1);
    QCOMPARE(Fields(run.out), (QStringList{"channels.4.message", "greeting"}));

    run = Cli({"--port", port, "--yes", "restore", "--with-message", profilePath});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(run.out.contains("greeting, channels.4.message written"), qPrintable(Describe(run)));
    QCOMPARE(emu.message(), sound);
    QCOMPARE(emu.state().value("channel4"), emu.state().value("channel1"));

    // Now the lengths match, which is all the device can tell.
    run = Cli({"--port", port, "diff", "--with-message", profilePath});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(run.err.contains("whether it is the same recording cannot be told"), qPrintable(Describe(run)));
}

void TestCliProfiles::restoreConvertsAGreetingOfAnotherFormat()
{
    QTemporaryDir dir;
    EmulatorProcess emu;
    QVERIFY(emu.start());
    // Half a second at 16 kHz, 16 bits: the device's 8 kHz, 8 bits after
    // conversion.
    QByteArray samples;
    for (int i = 0; i < 8000; ++i)
        samples += Le16(quint16(qint16((i % 40 - 20) * 800)));
    const QString wav = dir.filePath("greeting.wav");
    QVERIFY(WriteFile(wav, Riff(Chunk("fmt ", Format(1, 16000, 16)) + Chunk("data", samples))));
    const QString profilePath = dir.filePath("device.json");
    QCOMPARE_EQ(Cli({"--port", emu.linkPath(), "backup", "--message", wav, profilePath}).exitCode, 0);

    const Run run = Cli({"--port", emu.linkPath(), "--yes", "restore", "--with-message", profilePath});
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(run.err.contains("-> WAV, 8000 Hz, unsigned 8 bit, mono, 0.5 s"), qPrintable(Describe(run)));
    QCOMPARE(emu.message().size(), 4000);
}

void TestCliProfiles::manyDevicesEachEndOnTheirOwn()
{
    QTemporaryDir dir;
    const QString profilePath = dir.filePath("device.json");
    std::vector<std::unique_ptr<EmulatorProcess>> emus;
    // The second device never answers a channel write; the third hangs up
    // at the upload's first packet.
    const QList<QStringList> faults{{}, {"--no-reply", "0x14"}, {"--hangup-after", "1"}, {}};
    for (int i = 0; i < 4; ++i) {
        emus.push_back(std::make_unique<EmulatorProcess>());
        QVERIFY(emus.back()->start(QStringList{"--serial", QString("010%1").arg(i)} + faults[i]));
    }
    const QString wav = dir.filePath("greeting.wav");
    QVERIFY(WriteFile(wav, MonoWav(Sound(3000))));
    QCOMPARE_EQ(Cli({"--port", emus[0]->linkPath(), "set-channel", "2", "rings=4"}).exitCode, 0);
    QCOMPARE_EQ(Cli({"--port", emus[0]->linkPath(), "backup", "--message", wav, profilePath}).exitCode, 0);

    QStringList args{"--json", "--yes", "--any-serial", "restore", "--with-message", profilePath};
    for (const auto& emu : emus)
        args << "--port" << emu->linkPath();
    Run run = Cli(args);
    QCOMPARE_EQ(run.exitCode, 2);   // the worst device's
    QMap<QString, QJsonObject> byPort;
    QJsonObject summary;
    for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains("port"))
            byPort.insert(object.value("port").toString(), object);
        else
            summary = object;
    }
    QCOMPARE(byPort.size(), 4);
    const QJsonObject first = byPort.value(emus[0]->linkPath());
    QCOMPARE(first.value("outcome").toString(), QString("done"));
    QCOMPARE(first.value("serial").toString(), QString("0100"));
    QCOMPARE(first.value("changed").toArray(), (QJsonArray{"greeting"}));
    // The others differ in channel 2 too.
    const QJsonObject last = byPort.value(emus[3]->linkPath());
    QCOMPARE(last.value("outcome").toString(), QString("done"));
    QCOMPARE(last.value("changed").toArray(), (QJsonArray{"greeting", "channels.2.rings"}));
    QCOMPARE(emus[3]->state().value("channel2"), emus[0]->state().value("channel2"));
    // The silent one names what it wrote and what not.
    const QJsonObject silent = byPort.value(emus[1]->linkPath());
    QCOMPARE(silent.value("exit").toInt(), 2);
    QVERIFY2(silent.value("error").toString().contains("not written: channels.2.rings"), qPrintable(run.out));
    QVERIFY2(byPort.value(emus[2]->linkPath()).value("exit").toInt() == 2, qPrintable(run.out));
    QCOMPARE(summary.value("succeeded").toInt(), 2);
    QCOMPARE(summary.value("failed").toInt(), 2);
}

void TestCliProfiles::manyDevicesShareOneRecording()
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<EmulatorProcess>> emus;
    QStringList args{"upload"};
    for (int i = 0; i < 3; ++i) {
        emus.push_back(std::make_unique<EmulatorProcess>());
        QVERIFY(emus.back()->start());
        args << "--port" << emus.back()->linkPath();
    }
    const QByteArray sound = Sound(6000);
    const QString wav = dir.filePath("message.wav");
    QVERIFY(WriteFile(wav, MonoWav(sound)));
    args << wav;
    const Run run = Cli(args);
    QCOMPARE_EQ(run.exitCode, 0);
    QVERIFY2(run.out.contains("3 devices: 3 succeeded, 0 not"), qPrintable(Describe(run)));
    for (const auto& emu : emus)
        QCOMPARE(emu->message(), sound);
}

void TestCliProfiles::allFindsEveryDevice()
{
    QTemporaryDir dir;
    EmulatorProcess first;
    EmulatorProcess second;
    QVERIFY(first.start({"--serial", "0201"}));
    QVERIFY(second.start({"--serial", "0202"}));
    // COM1 and COM3 lead to devices, COM2 to a file where none answers.
    const QString nothing = dir.filePath("not-a-port");
    QVERIFY(WriteFile(nothing, "x"));
    const Run run = Cli({"--all", "--json", "identify"}, {first.linkPath(), nothing, second.linkPath()});
    QCOMPARE_EQ(run.exitCode, 0);
    QStringList serials;
    for (const QString& line : run.out.split('\n', Qt::SkipEmptyParts)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        if (object.contains("serial"))
            serials.append(object.value("serial").toString());
    }
    serials.sort();
    QCOMPARE(serials, (QStringList{"0201", "0202"}));
    QVERIFY2(run.out.contains("\"devices\":2"), qPrintable(Describe(run)));

    // One profile each, named by its device.
    const Run backup = Cli({"--all", "backup", dir.filePath("{serial}.json")},
                              {first.linkPath(), nothing, second.linkPath()});
    QCOMPARE_EQ(backup.exitCode, 0);
    for (const QString& serial : {QString("0201"), QString("0202")}) {
        const TProfileRead read = ReadProfileFile(dir.filePath(serial + ".json"));
        QVERIFY2(read.Profile, qPrintable(read.Error + "\n" + Describe(backup)));
        QCOMPARE(read.Profile->SerialNumber, serial.toInt());
    }
}

void TestCliProfiles::interruptStopsEveryDevice()
{
    QTemporaryDir dir;
    std::vector<std::unique_ptr<EmulatorProcess>> emus;
    QStringList args{"upload"};
    for (int i = 0; i < 2; ++i) {
        emus.push_back(std::make_unique<EmulatorProcess>());
        // At the line rate the message takes seconds: time to interrupt it.
        QVERIFY(emus.back()->start({"--throttle"}));
        args << "--port" << emus.back()->linkPath();
    }
    const QString wav = dir.filePath("message.wav");
    QVERIFY(WriteFile(wav, MonoWav(Sound(60000))));
    args << wav;
    QProcess cli;
    cli.setProcessEnvironment(CliEnvironment({}));
    cli.start(QUILLON_BIN_DIR "/quillon-cli", args);
    QVERIFY(cli.waitForStarted());
    // Both devices are taking the message.
    QTRY_VERIFY_WITH_TIMEOUT(Codes(emus[0]->receivedFrames()).count(0x20) > 2 &&
                                 Codes(emus[1]->receivedFrames()).count(0x20) > 2,
                             30000);
    ::kill(pid_t(cli.processId()), SIGINT);
    QVERIFY(cli.waitForFinished(RunLimitMs));
    QCOMPARE(cli.exitCode(), 130);
    // Each was stopped cleanly: the stop went out, and nothing after it
    // but the channel reset.
    for (const auto& emu : emus) {
        const QList<int> codes = Codes(emu->receivedFrames());
        QVERIFY2(codes.contains(0x24), qPrintable(emu->frameLog()));
        QCOMPARE(codes.mid(codes.indexOf(0x24) + 1), QList<int>{0x01});
    }
}

QTEST_GUILESS_MAIN(TestCliProfiles)
#include "tst_cli_profiles.moc"
