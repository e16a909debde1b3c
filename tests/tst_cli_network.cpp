// quillon-cli through a real serial server: ser2net on 127.0.0.1 bridging
// kt52n-emu's pseudo-terminal, once with an RFC 2217 accepter and once raw;
// and the ways a network port fails, each told with its address.

#include "core/conversion/message_conversion.h"
#include "cli_run.h"
#include "emulator_process.h"
#include "ser2net_server.h"
#include "sound_builder.h"
#include "wav_builder.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>
#include <QtEndian>

#include <csignal>

namespace {
// quillon-cli on one port named by its address, every COM number missing.
CliRun CliOn(const QString& address, const QStringList& args)
{
    return RunCliOnPorts(QStringList{"--port", address} + args, {});
}

// The sound the device's flash must hold after an upload of recording.
QByteArray ConvertedSound(const QString& recording, const QString& folder)
{
    const QString converted = folder + QStringLiteral("/expected.wav");
    if (!ConvertMessageFile(recording, converted, TConversionOptions()).Succeeded())
        return {};
    QFile file(converted);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray wav = file.readAll();
    return wav.mid(DeviceSound::HeaderBytes, qFromLittleEndian<quint32>(wav.constData() + 40));
}
}

class TestCliNetwork : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void everyCommandThroughTheServer_data();
    void everyCommandThroughTheServer();
    void serverKilledMidUpload_data();
    void serverKilledMidUpload();
    void serverKilledMidRefresh();
    void connectionFaults_data();
    void connectionFaults();
};

void TestCliNetwork::initTestCase()
{
    if (TSer2NetServer::Program().isEmpty())
        QSKIP("ser2net is not installed (make test installs it)");
}

void TestCliNetwork::everyCommandThroughTheServer_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::newRow("RFC 2217") << true;
    QTest::newRow("raw TCP") << false;
}

// identify, set-channel, set-params and params, and an upload of an MP3
// converted on the way, all through the server: what reaches the device is
// what would reach it on its own line.
void TestCliNetwork::everyCommandThroughTheServer()
{
    QFETCH(bool, rfc2217);
    EmulatorProcess emu;
    QVERIFY(emu.start({"--serial", "0815"}));
    TSer2NetServer server;
    const QString address = server.Start(emu.linkPath(), rfc2217);
    QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));

    const CliRun identify = CliOn(address, {"--json", "identify"});
    QVERIFY2(identify.exitCode == 0, qPrintable(Describe(identify) + server.Output()));
    QCOMPARE(QJsonDocument::fromJson(identify.out.toUtf8()).object().value("serial").toInt(), 815);
    QCOMPARE(QJsonDocument::fromJson(identify.out.toUtf8()).object().value("path").toString(), address);

    const CliRun channel = CliOn(address, {"set-channel", "2", "rings=6", "message=on", "ring-before=on", "seconds=1000"});
    QVERIFY2(channel.exitCode == 0, qPrintable(Describe(channel) + server.Output()));
    QCOMPARE(emu.state().value("channel2"), QString("5,6,1000,1"));

    const CliRun setParams = CliOn(address, {"set-params", "BusyCount=7"});
    QVERIFY2(setParams.exitCode == 0, qPrintable(Describe(setParams) + server.Output()));
    const CliRun params = CliOn(address, {"--json", "params"});
    QVERIFY2(params.exitCode == 0, qPrintable(Describe(params) + server.Output()));
    QCOMPARE(QJsonDocument::fromJson(params.out.toUtf8()).object().value("params").toObject().value("BusyCount").toInt(),
             7);

    QTemporaryDir dir;
    const QString recording = dir.filePath("greeting.mp3");
    const int mp3 = SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III;
    if (!sound::CanWrite(mp3, 44100, 2))
        QSKIP("libsndfile cannot write MP3 on this machine");
    QVERIFY(sound::Write(recording, mp3, 44100, 2, sound::Tone(440, 44100, 2, 44100)));
    const QByteArray expected = ConvertedSound(recording, dir.path());
    QVERIFY(!expected.isEmpty());
    const CliRun upload = CliOn(address, {"upload", recording});
    QVERIFY2(upload.exitCode == 0, qPrintable(Describe(upload) + server.Output()));
    QCOMPARE(emu.message(), expected);
    QCOMPARE(emu.state().value("message_declared_size"), QString::number(expected.size()));
}

void TestCliNetwork::serverKilledMidUpload_data()
{
    everyCommandThroughTheServer_data();
}

// The server going away mid-upload is a lost port: the upload ends at once,
// is not resumed, and is said to have left the device an incomplete message.
void TestCliNetwork::serverKilledMidUpload()
{
    QFETCH(bool, rfc2217);
    EmulatorProcess emu;
    QVERIFY(emu.start({"--throttle"}));   // at the line's own pace, so there is time to kill the server
    TSer2NetServer server;
    const QString address = server.Start(emu.linkPath(), rfc2217);
    QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));
    QTemporaryDir dir;
    const QString path = WriteWav(dir, MonoWav(Sound(20000)));

    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"--port", address, "upload", path});
    QVERIFY(cli.waitForStarted());
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += cli.readAllStandardOutput()).contains("10% "), CliRunLimitMs);
    server.Kill();
    QVERIFY(cli.waitForFinished(CliRunLimitMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 2);
    QVERIFY2(err.contains(QString("the connection to the device was lost on COM1 (%1)").arg(address)), qPrintable(err));
    QVERIFY2(err.contains("incomplete"), qPrintable(err));
    QVERIFY(emu.state().value("message_bytes").toInt() < 20000);
}

// ...and mid-Refresh: the command ends at once with the lost port, the
// server's close named.
void TestCliNetwork::serverKilledMidRefresh()
{
    EmulatorProcess emu;
    QVERIFY(emu.start({"--delay", "0x0A:3000"}));   // the parameter record comes late
    TSer2NetServer server;
    const QString address = server.Start(emu.linkPath(), true);
    QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), QString());
    cli.setProcessEnvironment(env);
    cli.start(QUILLON_BIN_DIR "/quillon-cli", {"--port", address, "identify"});
    QVERIFY(cli.waitForStarted());
    // The Refresh has asked for the parameter record, the last of its steps.
    QTRY_VERIFY_WITH_TIMEOUT(emu.receivedFrames().contains(QByteArray::fromHex("7E01020A097E")), CliRunLimitMs);
    server.Kill();
    QVERIFY(cli.waitForFinished(CliRunLimitMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    QCOMPARE(cli.exitCode(), 2);
    QVERIFY2(err.contains(QString("the connection to the device was lost on COM1 (%1) (the server at %1 closed the "
                                  "connection)")
                              .arg(address)),
             qPrintable(err));
}

void TestCliNetwork::connectionFaults_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("said");   // what the error says after the address
    QTest::newRow("nothing listens") << "nothing listens" << "connection refused";
    QTest::newRow("a name that does not resolve") << "no such name" << "does not resolve";
    QTest::newRow("a raw server for RFC 2217") << "speaks something else" << "RFC 2217";
    QTest::newRow("the server's port held by another client") << "in use" << "Port already in use";
}

// Each way a network port fails ends quillon-cli with "no device" (2) and
// words that name the address, nothing sent anywhere.
void TestCliNetwork::connectionFaults()
{
    QFETCH(QString, fault);
    QFETCH(QString, said);
    EmulatorProcess emu;
    TSer2NetServer server;
    QTcpSocket otherClient;
    QString address;
    if (fault == "nothing listens") {
        const quint16 port = FreeLoopbackPort();
        QVERIFY(port != 0);
        address = QString("tcp://127.0.0.1:%1").arg(port);
    } else if (fault == "no such name") {
        address = "rfc2217://no-such-host.invalid:4000";
    } else {
        // A raw server taken for an RFC 2217 one; an RFC 2217 server that
        // another client holds.
        QVERIFY(emu.start());
        const bool speaksRfc2217 = fault == "in use";
        address = server.Start(emu.linkPath(), speaksRfc2217);
        QVERIFY2(!address.isEmpty(), qPrintable(server.ErrorString()));
        if (!speaksRfc2217)
            address.replace("tcp://", "rfc2217://");
        if (fault == "in use") {
            otherClient.connectToHost(QHostAddress::LocalHost, quint16(address.section(':', -1).toUInt()));
            QVERIFY(otherClient.waitForConnected(5000));
            QVERIFY(otherClient.waitForReadyRead(5000));   // the server's greeting: it serves this client
        }
    }
    const CliRun run = CliOn(address, {"identify"});
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(QString("cannot open COM1 (%1): ").arg(address)), qPrintable(Describe(run)));
    QVERIFY2(run.err.contains(said), qPrintable(Describe(run)));
    if (emu.isRunning())
        QVERIFY(emu.receivedFrames().isEmpty());
}

QTEST_GUILESS_MAIN(TestCliNetwork)
#include "tst_cli_network.moc"
