// Device profiles: the text the writer makes and the reader takes back, every
// refusal of a bad file named by its field, the diff between a device and a
// profile, the records a restore writes, and the profile and its greeting on
// disk.

#include "core/addparams/ans_fields.h"
#include "core/profile/device_profile.h"
#include "core/profile/profile_file.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimeZone>
#include "wav_builder.h"

#include <QtTest>

#include <sys/stat.h>

namespace {

using WaitTypes::HangUp;
using WaitTypes::WaitForBusy;

TProfileChannel Channel(quint8 rings, bool message, bool before, bool during, bool after, quint16 waitType)
{
    TProfileChannel channel;
    channel.Rings = rings;
    channel.Message = message;
    channel.RingBefore = before;
    channel.RingDuring = during;
    channel.RingAfter = after;
    channel.WaitType = waitType;
    return channel;
}

// The operator's settings of a parameter record, in the record's order.
TAnsSettings Params(const std::array<int, 14>& values)
{
    TAnsSettings params;
    params.PauseBeforeMsg = quint8(values[0]);
    params.BusyCount = quint8(values[1]);
    params.SilentLength = quint16(values[2]);
    params.SilentPauseMin = quint16(values[3]);
    params.RingPeriod = quint8(values[4]);
    params.BusyPeriod = quint8(values[5]);
    params.SilentPauseInBusy = quint16(values[6]);
    params.BusyPeriodMax = quint16(values[7]);
    params.BusyPeriodMin = quint16(values[8]);
    params.OknoMax = quint8(values[9]);
    params.OknoMin = quint8(values[10]);
    params.AddErrorInSilent = quint8(values[11]);
    params.AddErrorInBusy = quint8(values[12]);
    params.BusyDetectMask = quint8(values[13]);
    return params;
}

TAnsSettings FactoryParams()
{
    return Params({2, 3, 10, 4000, 6, 2, 1600, 5600, 2400, 30, 20, 5, 3, 0xFF});
}

// Channel 1 waits for busy, 2 hangs up, 3 waits 3 seconds, 4 waits the
// longest wait there is.
TDeviceProfile SampleProfile(bool withGreeting)
{
    TDeviceProfile profile;
    profile.SerialNumber = 4711;
    profile.FirmwareVersion = 23;
    profile.MemoryType = 0x1C;
    profile.FlashBytes = 512 * 1024;
    profile.Taken = QDateTime(QDate(2026, 12, 18), QTime(8, 9, 13), QTimeZone::utc());
    profile.Channels = {Channel(3, true, true, false, true, WaitForBusy), Channel(0, false, false, false, false, HangUp),
                        Channel(5, true, false, true, false, 3), Channel(255, true, true, true, true, 65535)};
    profile.Params = FactoryParams();
    if (withGreeting)
        profile.Greeting = TProfileGreeting{QStringLiteral("greeting.wav"), 160044, QByteArray(64, 'a')};
    return profile;
}

QByteArray Bytes(const TAnsSettings& settings)
{
    const TAnsSettingsBytes bytes = AnsSettingsToBytes(settings);
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

// The operator's part of a record (bytes 0-18): what a profile holds of it.
QByteArray OperatorBytes(const TAnsSettings& settings)
{
    return Bytes(settings).left(AnsSettingsWritableSize);
}

void CompareProfiles(const TDeviceProfile& actual, const TDeviceProfile& expected)
{
    QCOMPARE(actual.SerialNumber, expected.SerialNumber);
    QCOMPARE(actual.FirmwareVersion, expected.FirmwareVersion);
    QCOMPARE(actual.MemoryType, expected.MemoryType);
    QCOMPARE(actual.FlashBytes, expected.FlashBytes);
    QCOMPARE(actual.Taken, expected.Taken);
    for (int n = 0; n < 4; ++n) {
        QVERIFY2(actual.Channels[n] == expected.Channels[n], qPrintable(QStringLiteral("channel %1").arg(n + 1)));
    }
    QCOMPARE(OperatorBytes(actual.Params).toHex(' '), OperatorBytes(expected.Params).toHex(' '));
    QCOMPARE(actual.Greeting.has_value(), expected.Greeting.has_value());
    if (expected.Greeting) {
        QCOMPARE(actual.Greeting->File, expected.Greeting->File);
        QCOMPARE(actual.Greeting->Bytes, expected.Greeting->Bytes);
        QCOMPARE(actual.Greeting->Sha256, expected.Greeting->Sha256);
    }
}

// Sets (or, given an undefined value, removes) the value at a dotted path
// of a JSON object, making the objects on the way.
void SetAt(QJsonObject& object, const QStringList& path, const QJsonValue& value)
{
    if (path.size() == 1) {
        if (value.isUndefined())
            object.remove(path.first());
        else
            object.insert(path.first(), value);
        return;
    }
    QJsonObject inner = object.value(path.first()).toObject();
    SetAt(inner, path.mid(1), value);
    object.insert(path.first(), inner);
}

// The device's records as a restore leaves them when it wrote profile.
TDeviceRecords RecordsOf(const TDeviceProfile& profile)
{
    TDeviceRecords records;
    for (int n = 0; n < 4; ++n) {
        TChannelSettings record;
        record.Channel = quint8(n);
        records.Channels[n] = WithProfileChannel(record, profile.Channels[n]);
    }
    TAnsSettings params;
    params.FlashPages = 2048;
    params.PageSize = 256;
    params.MessagePages = 626;
    records.Params = WithProfileParams(params, profile.Params);
    return records;
}

QString Rows(const QList<TProfileDifference>& differences)
{
    QStringList rows;
    for (const TProfileDifference& d : differences)
        rows.append(QStringLiteral("%1 [%2] %3 -> %4").arg(d.Field).arg(d.Channel).arg(d.Device, d.Profile));
    return rows.join(u'\n');
}

QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

bool IsFifo(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISFIFO(st.st_mode);
}

} // namespace

Q_DECLARE_METATYPE(TAnsSettings)
Q_DECLARE_METATYPE(TChannelSettings)

class TestDeviceProfile : public QObject {
    Q_OBJECT
private slots:
    void profileReadsBackAsWritten_data();
    void profileReadsBackAsWritten();
    void deviceRecordsBackUpIntoAProfileThatReadsBack_data();
    void deviceRecordsBackUpIntoAProfileThatReadsBack();
    void badProfileIsRefusedByName_data();
    void badProfileIsRefusedByName();
    void unreadableTextIsPlacedByLineAndColumn_data();
    void unreadableTextIsPlacedByLineAndColumn();

    void matchingDeviceShowsNoDifference();
    void diffNamesExactlyTheChangedFields();
    void unreadRecordDiffersInEveryField();
    void secondsAreComparedOnlyWhileTheChannelWaits_data();
    void secondsAreComparedOnlyWhileTheChannelWaits();
    void ringMaskAboveSevenCountsAsNoBox();
    void greetingLengthIsComparedInWholePages_data();
    void greetingLengthIsComparedInWholePages();

    void channelRecordKeepsWhatTheProfileDoesNotHold();
    void paramsRecordKeepsTheDeviceReportedBytes();

    void profileFileIsWrittenWhole();
    void profileFileIsNotWrittenOverALinkOrAFifo_data();
    void profileFileIsNotWrittenOverALinkOrAFifo();
    void profileFileIsReadOnlyFromARegularFileOfAProfilesSize();
    void greetingEntryIsMadeOnlyInsideTheProfilesFolder();
    void greetingFileIsCheckedAgainstItsEntry();

    void docsExampleIsWhatTheWriterWrites();
};

// ---- The text -------------------------------------------------------------

void TestDeviceProfile::profileReadsBackAsWritten_data()
{
    QTest::addColumn<bool>("greeting");
    QTest::addColumn<TAnsSettings>("params");
    QTest::addColumn<QString>("greetingFile");
    QTest::newRow("busy, hang up, shortest and longest wait; no greeting") << false << FactoryParams() << QString();
    QTest::newRow("with a greeting") << true << FactoryParams() << QStringLiteral("greeting.wav");
    QTest::newRow("greeting in a subfolder, its name needing escapes")
        << true << FactoryParams() << QStringLiteral("записи/приветствие \"1\"\\.wav");
    // Every field at the top of what the reader takes.
    QTest::newRow("params at their largest")
        << false << Params({255, 10, 65535, 65535, 255, 10, 65535, 65535, 65535, 255, 255, 255, 255, 255}) << QString();
    QTest::newRow("params at their smallest")
        << false << Params({0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0}) << QString();
}

void TestDeviceProfile::profileReadsBackAsWritten()
{
    QFETCH(bool, greeting);
    QFETCH(TAnsSettings, params);
    QFETCH(QString, greetingFile);
    TDeviceProfile profile = SampleProfile(greeting);
    profile.Params = params;
    if (greeting)
        profile.Greeting->File = greetingFile;

    const QByteArray text = ProfileJson(profile);
    QVERIFY(text.endsWith("}\n"));
    const TProfileRead read = ReadProfileJson(text);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    QVERIFY(read.Error.isEmpty());
    CompareProfiles(*read.Profile, profile);
    // Read and written again, the text is the same to the byte.
    QCOMPARE(ProfileJson(*read.Profile), text);
}

void TestDeviceProfile::deviceRecordsBackUpIntoAProfileThatReadsBack_data()
{
    QTest::addColumn<TChannelSettings>("record");
    QTest::addColumn<QString>("channelLine");   // the channel as the profile's text holds it
    auto record = [](quint8 ring, quint8 speak, quint16 waitType) {
        TChannelSettings settings;
        settings.Channel = 1;
        settings.AutoAnswer = 4;
        settings.SpeakMsg = speak;
        settings.Ring = ring;
        settings.WaitType = waitType;
        return settings;
    };
    const QString head = QStringLiteral("\"2\": {\"rings\": 4, \"message\": ");
    QTest::newRow("waits for busy") << record(5, 1, WaitForBusy)
                                    << head + "true, \"ring-before\": true, \"ring-during\": false, "
                                              "\"ring-after\": true, \"after\": \"busy\"}";
    QTest::newRow("hangs up") << record(2, 0, HangUp)
                              << head + "false, \"ring-before\": false, \"ring-during\": true, "
                                        "\"ring-after\": false, \"after\": \"hangup\"}";
    QTest::newRow("waits 40 seconds, plays message 3")
        << record(7, 3, 40)
        << head + "true, \"ring-before\": true, \"ring-during\": true, \"ring-after\": true, \"after\": \"wait\", "
                  "\"seconds\": 40}";
    // A mask the channel page cannot show checks no box.
    QTest::newRow("ring mask above 7") << record(9, 1, WaitForBusy)
                                       << head + "true, \"ring-before\": false, \"ring-during\": false, "
                                                 "\"ring-after\": false, \"after\": \"busy\"}";
    // A wait below the shortest one is taken as the shortest, as the channel
    // page and set-channel take it: the profile must stay readable.
    QTest::newRow("a wait of 1 second") << record(0, 0, 1)
                                        << head + "false, \"ring-before\": false, \"ring-during\": false, "
                                                  "\"ring-after\": false, \"after\": \"wait\", \"seconds\": 3}";
}

void TestDeviceProfile::deviceRecordsBackUpIntoAProfileThatReadsBack()
{
    QFETCH(TChannelSettings, record);
    QFETCH(QString, channelLine);
    TDeviceRecords device = RecordsOf(SampleProfile(false));
    device.Channels[1] = record;

    TDeviceProfile profile = SampleProfile(false);
    for (int n = 0; n < 4; ++n)
        profile.Channels[n] = ProfileChannelOf(*device.Channels[n]);
    profile.Params = *device.Params;

    const QByteArray text = ProfileJson(profile);
    QVERIFY2(text.contains(channelLine.toUtf8()), text.constData());
    const TProfileRead read = ReadProfileJson(text);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    QVERIFY2(DiffProfile(device, *read.Profile).isEmpty(), qPrintable(Rows(DiffProfile(device, *read.Profile))));
}

void TestDeviceProfile::badProfileIsRefusedByName_data()
{
    QTest::addColumn<QString>("path");      // the field changed, dotted
    QTest::addColumn<QJsonValue>("value");  // undefined: the field removed
    QTest::addColumn<QString>("error");     // the whole refusal

    const QJsonValue removed(QJsonValue::Undefined);
    auto row = [](const char* name, const QString& path, const QJsonValue& value, const QString& error) {
        QTest::newRow(name) << path << value << error;
    };

    // Another kind of file, or a newer one.
    row("format unknown", "format", "settings-backup",
        R"(not a device profile: "format" is "settings-backup", not "quillon-device-profile")");
    row("format missing", "format", removed, R"(not a device profile: "format" is missing, not "quillon-device-profile")");
    row("format not a text", "format", 7, R"(not a device profile: "format" is 7, not "quillon-device-profile")");
    row("schema version newer", "schemaVersion", 2, "schema version 2 is newer than this program reads (1 and older)");
    row("schema version 0", "schemaVersion", 0, "schemaVersion: 0 is out of range (1 to 1000000)");
    row("schema version missing", "schemaVersion", removed, "schemaVersion: field missing");
    row("schema version a text", "schemaVersion", "1", "schemaVersion: a whole number is needed (1 to 1000000)");

    // Missing fields, at every level.
    row("date missing", "date", removed, "date: field missing");
    row("device missing", "device", removed, "device: field missing");
    row("channels missing", "channels", removed, "channels: field missing");
    row("params missing", "params", removed, "params: field missing");
    row("device serial missing", "device.serial", removed, "device.serial: field missing");
    row("device firmware missing", "device.firmware", removed, "device.firmware: field missing");
    row("device memory type missing", "device.memoryType", removed, "device.memoryType: field missing");
    row("device flash size missing", "device.flashBytes", removed, "device.flashBytes: field missing");
    row("a channel missing", "channels.3", removed, "channels.3: field missing");
    for (const char* key : {"rings", "message", "ring-before", "ring-during", "ring-after", "after"}) {
        const QString path = QStringLiteral("channels.2.%1").arg(QLatin1String(key));
        QTest::addRow("channel's %s missing", key) << path << removed << path + ": field missing";
    }
    row("seconds missing while the channel waits", "channels.3.seconds", removed, "channels.3.seconds: field missing");
    for (const TAnsFieldRule& rule : AnsFieldRules()) {
        const QString path = QStringLiteral("params.%1").arg(QLatin1String(rule.Name));
        QTest::addRow("param %s missing", rule.Name) << path << removed << path + ": field missing";
    }
    row("param BusyDetectMask missing", "params.BusyDetectMask", removed, "params.BusyDetectMask: field missing");
    row("greeting file missing", "greeting.file", removed, "greeting.file: field missing");
    row("greeting length missing", "greeting.bytes", removed, "greeting.bytes: field missing");
    row("greeting sha256 missing", "greeting.sha256", removed, "greeting.sha256: field missing");

    // Unknown fields.
    row("unknown top-level field", "colour", "blue", "unknown field 'colour'");
    row("unknown device field", "device.model", "KT-52N", "device: unknown field 'model'");
    row("a fifth channel", "channels.5", QJsonObject{}, "channels: unknown field '5'");
    row("unknown channel field", "channels.1.volume", 3, "channels.1: unknown field 'volume'");
    row("unknown param", "params.Volume", 3, "params: unknown field 'Volume'");
    row("param named in other letter case", "params.busycount", 3, "params: unknown field 'busycount'");
    row("unknown greeting field", "greeting.name", "x", "greeting: unknown field 'name'");

    // Out of range, each with its allowed range.
    row("rings 256", "channels.1.rings", 256, "channels.1.rings: 256 is out of range (0 to 255)");
    row("rings negative", "channels.4.rings", -1, "channels.4.rings: -1 is out of range (0 to 255)");
    row("seconds 2", "channels.3.seconds", 2, "channels.3.seconds: 2 is out of range (3 to 65535)");
    row("seconds 65536", "channels.4.seconds", 65536, "channels.4.seconds: 65536 is out of range (3 to 65535)");
    row("BusyCount 0", "params.BusyCount", 0, "params.BusyCount: 0 is out of range (1 to 10)");
    row("BusyCount 11", "params.BusyCount", 11, "params.BusyCount: 11 is out of range (1 to 10)");
    row("BusyPeriod 0", "params.BusyPeriod", 0, "params.BusyPeriod: 0 is out of range (1 to 10)");
    row("two-byte field 65536", "params.SilentLength", 65536, "params.SilentLength: 65536 is out of range (0 to 65535)");
    row("two-byte field negative", "params.BusyPeriodMin", -1, "params.BusyPeriodMin: -1 is out of range (0 to 65535)");
    row("one-byte field 256", "params.PauseBeforeMsg", 256, "params.PauseBeforeMsg: 256 is out of range (0 to 255)");
    row("one-byte field negative", "params.OknoMin", -5, "params.OknoMin: -5 is out of range (0 to 255)");
    row("busy detection mask 256", "params.BusyDetectMask", 256,
        "params.BusyDetectMask: 256 is out of range (0 to 255)");
    row("huge number", "params.RingPeriod", 1e20, "params.RingPeriod: 1e+20 is out of range (0 to 255)");
    row("serial 65536", "device.serial", 65536, "device.serial: 65536 is out of range (0 to 65535)");
    row("firmware 256", "device.firmware", 256, "device.firmware: 256 is out of range (0 to 255)");
    row("greeting length negative", "greeting.bytes", -1,
        "greeting.bytes: -1 is out of range (0 to 1099511627776)");

    // Not whole numbers, and values of the wrong type.
    row("rings 2.5", "channels.2.rings", 2.5, "channels.2.rings: a whole number is needed (0 to 255)");
    row("two-byte field 1.5", "params.SilentLength", 1.5, "params.SilentLength: a whole number is needed (0 to 65535)");
    row("rings as text", "channels.1.rings", "3", "channels.1.rings: a whole number is needed (0 to 255)");
    row("param as true", "params.BusyCount", true, "params.BusyCount: a whole number is needed (1 to 10)");
    row("param as null", "params.OknoMax", QJsonValue(QJsonValue::Null),
        "params.OknoMax: a whole number is needed (0 to 255)");
    row("message as 1", "channels.1.message", 1, "channels.1.message: true or false is needed");
    row("ring-after as text", "channels.4.ring-after", "on", "channels.4.ring-after: true or false is needed");
    row("after as a number", "channels.1.after", 0, "channels.1.after: a text in quotes is needed");
    row("date as a number", "date", 2026, "date: a text in quotes is needed");
    row("date not a date", "date", "yesterday", "date: 'yesterday' is not a date and time (ISO 8601)");
    row("device as a number", "device", 4711, "device: an object {...} is needed");
    row("channels as a list", "channels", QJsonArray{1, 2, 3, 4}, "channels: an object {...} is needed");
    row("a channel as a word", "channels.2", "busy", "channels.2: an object {...} is needed");
    row("params as a list", "params", QJsonArray{}, "params: an object {...} is needed");
    row("greeting as a file name", "greeting", "greeting.wav", "greeting: an object {...} is needed");
    row("greeting file as a number", "greeting.file", 5, "greeting.file: a text in quotes is needed");

    // The wait's seconds and its kind.
    row("seconds with after=busy", "channels.1.seconds", 10,
        R"(channels.1.seconds: goes with "after": "wait", not with "busy")");
    row("seconds with after=hangup", "channels.2.seconds", 10,
        R"(channels.2.seconds: goes with "after": "wait", not with "hangup")");
    row("after an unknown word", "channels.1.after", "later", "channels.1.after: 'later' is not busy, hangup or wait");
    row("after in capitals", "channels.1.after", "BUSY", "channels.1.after: 'BUSY' is not busy, hangup or wait");

    // A greeting outside the profile's folder.
    for (const char* file : {"/etc/passwd", "../greeting.wav", "records/../../greeting.wav", "..",
                             "records\\..\\..\\greeting.wav", "\\\\server\\share\\greeting.wav", "C:/greeting.wav",
                             ""}) {
        QTest::addRow("greeting file '%s'", file)
            << QStringLiteral("greeting.file") << QJsonValue(QString::fromUtf8(file))
            << QStringLiteral("greeting.file: '%1' is not a path inside the profile's folder").arg(QString::fromUtf8(file));
    }
    const QString sha256Needed = QStringLiteral("greeting.sha256: 64 hexadecimal digits are needed");
    row("sha256 too short", "greeting.sha256", QString(63, u'a'), sha256Needed);
    row("sha256 too long", "greeting.sha256", QString(65, u'a'), sha256Needed);
    row("sha256 not hexadecimal", "greeting.sha256", QString(63, u'a') + u'g', sha256Needed);
    row("sha256 with a line break", "greeting.sha256", QString(64, u'a') + u'\n', sha256Needed);
    row("sha256 as a number", "greeting.sha256", 12, "greeting.sha256: a text in quotes is needed");
}

void TestDeviceProfile::badProfileIsRefusedByName()
{
    QFETCH(QString, path);
    QFETCH(QJsonValue, value);
    QFETCH(QString, error);
    QJsonObject top = QJsonDocument::fromJson(ProfileJson(SampleProfile(true))).object();
    QVERIFY(!top.isEmpty());
    SetAt(top, path.split(u'.'), value);

    const TProfileRead read = ReadProfileJson(QJsonDocument(top).toJson());
    QVERIFY(!read.Profile);
    QCOMPARE(read.Error, error);
}

void TestDeviceProfile::unreadableTextIsPlacedByLineAndColumn_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("error");

    const QByteArray whole = ProfileJson(SampleProfile(false));
    // Cut after the third line: the text ends at the start of line 4.
    qsizetype cut = 0;
    for (int line = 0; line < 3; ++line)
        cut = whole.indexOf('\n', cut) + 1;
    QTest::newRow("cut short after a line") << whole.left(cut)
                                            << "not readable JSON at line 4, column 1: unterminated object";
    QTest::newRow("cut short inside a text")
        << QByteArray("{\n  \"format\": \"quillon-dev")
        << "not readable JSON at line 2, column 25: unterminated string";
    QTest::newRow("cut short after a number") << QByteArray("{\n  \"schemaVersion\": 1")
                                              << "not readable JSON at line 2, column 21: invalid termination by number";
    QTest::newRow("empty") << QByteArray() << "not readable JSON at line 1, column 1: illegal value";
    // The column counts characters, not bytes: the name is in Cyrillic.
    QTest::newRow("a bad value after a Cyrillic name")
        << QByteArray("{\n  \"format\": \"quillon-device-profile\",\n  \"дата\": x\n}\n")
        << "not readable JSON at line 3, column 11: illegal number";
    QTest::newRow("something after the end")
        << QByteArray("{\n  \"format\": \"quillon-device-profile\"\n}\n  ]\n")
        << "not readable JSON at line 4, column 3: garbage at the end of the document";
    QTest::newRow("a list, not an object") << QByteArray("[1, 2, 3]\n")
                                           << "not a profile: the file is no JSON object {...}";
}

void TestDeviceProfile::unreadableTextIsPlacedByLineAndColumn()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, error);
    const TProfileRead read = ReadProfileJson(text);
    QVERIFY(!read.Profile);
    QCOMPARE(read.Error, error);
}

// ---- The diff -------------------------------------------------------------

void TestDeviceProfile::matchingDeviceShowsNoDifference()
{
    for (bool greeting : {false, true}) {
        const TDeviceProfile profile = SampleProfile(greeting);
        const QList<TProfileDifference> differences = DiffProfile(RecordsOf(profile), profile);
        QVERIFY2(differences.isEmpty(), qPrintable(Rows(differences)));
    }
}

void TestDeviceProfile::diffNamesExactlyTheChangedFields()
{
    const TDeviceProfile profile = SampleProfile(false);
    TDeviceRecords device = RecordsOf(profile);
    device.Channels[2]->AutoAnswer = 9;   // the profile says 5
    device.Params->BusyCount = 7;         // the profile says 3

    const QList<TProfileDifference> differences = DiffProfile(device, profile);
    QCOMPARE(differences.size(), 2);
    QCOMPARE(differences[0].Field, QStringLiteral("channels.3.rings"));
    QCOMPARE(differences[0].Device, QStringLiteral("9"));
    QCOMPARE(differences[0].Profile, QStringLiteral("5"));
    QCOMPARE(differences[0].Channel, 3);
    QCOMPARE(differences[1].Field, QStringLiteral("params.BusyCount"));
    QCOMPARE(differences[1].Device, QStringLiteral("7"));
    QCOMPARE(differences[1].Profile, QStringLiteral("3"));
    QCOMPARE(differences[1].Channel, 0);

    QCOMPARE(FieldsOf(differences, 3), QStringList{"channels.3.rings"});
    QCOMPARE(FieldsOf(differences, 0), QStringList{"params.BusyCount"});
    QVERIFY(FieldsOf(differences, 1).isEmpty());
}

void TestDeviceProfile::unreadRecordDiffersInEveryField()
{
    const TDeviceProfile profile = SampleProfile(false);
    TDeviceRecords device = RecordsOf(profile);
    device.Channels[3].reset();   // channel 4 waits: its seconds too
    device.Params.reset();

    const QList<TProfileDifference> differences = DiffProfile(device, profile);
    QStringList fields;
    for (const TProfileDifference& d : differences) {
        fields.append(d.Field);
        QCOMPARE(d.Device, QStringLiteral("not read"));
    }
    QStringList expected{"channels.4.rings",      "channels.4.message", "channels.4.ring-before",
                         "channels.4.ring-during", "channels.4.ring-after", "channels.4.after",
                         "channels.4.seconds"};
    for (const char* name : {"PauseBeforeMsg", "BusyCount", "SilentLength", "SilentPauseMin", "RingPeriod",
                             "BusyPeriod", "SilentPauseInBusy", "BusyPeriodMax", "BusyPeriodMin", "OknoMax", "OknoMin",
                             "AddErrorInSilent", "AddErrorInBusy", "BusyDetectMask"})
        expected.append(QStringLiteral("params.%1").arg(QLatin1String(name)));
    QCOMPARE(fields, expected);
    QCOMPARE(differences[0].Profile, QStringLiteral("255"));
    QCOMPARE(differences[5].Profile, QStringLiteral("wait"));
    QCOMPARE(differences[6].Profile, QStringLiteral("65535"));
    QCOMPARE(differences.last().Profile, QStringLiteral("255"));
    QCOMPARE(FieldsOf(differences, 4).size(), 7);
    QCOMPARE(FieldsOf(differences, 0).size(), 14);
}

void TestDeviceProfile::secondsAreComparedOnlyWhileTheChannelWaits_data()
{
    QTest::addColumn<quint16>("device");
    QTest::addColumn<quint16>("profile");
    QTest::addColumn<QString>("rows");
    QTest::newRow("both wait, the same") << quint16(30) << quint16(30) << QString();
    QTest::newRow("both wait, longer") << quint16(30) << quint16(45)
                                       << "channels.1.seconds [1] 30 -> 45";
    QTest::newRow("waits, then waits for busy") << quint16(30) << WaitForBusy << "channels.1.after [1] wait -> busy";
    QTest::newRow("waits, then hangs up") << quint16(30) << HangUp << "channels.1.after [1] wait -> hangup";
    QTest::newRow("waits for busy, then waits") << WaitForBusy << quint16(30)
                                                << "channels.1.after [1] busy -> wait\n"
                                                   "channels.1.seconds [1] - -> 30";
    QTest::newRow("hangs up, then waits for busy") << HangUp << WaitForBusy << "channels.1.after [1] hangup -> busy";
    QTest::newRow("busy on both") << WaitForBusy << WaitForBusy << QString();
}

void TestDeviceProfile::secondsAreComparedOnlyWhileTheChannelWaits()
{
    QFETCH(quint16, device);
    QFETCH(quint16, profile);
    QFETCH(QString, rows);
    TDeviceProfile wanted = SampleProfile(false);
    TDeviceRecords records = RecordsOf(wanted);
    records.Channels[0]->WaitType = device;
    wanted.Channels[0].WaitType = profile;
    QCOMPARE(Rows(DiffProfile(records, wanted)), rows);
}

void TestDeviceProfile::ringMaskAboveSevenCountsAsNoBox()
{
    TDeviceProfile profile = SampleProfile(false);
    profile.Channels[1] = Channel(0, false, false, false, false, HangUp);
    TDeviceRecords device = RecordsOf(profile);
    device.Channels[1]->Ring = 9;   // bit 0 is set, but the page shows no box
    QCOMPARE(Rows(DiffProfile(device, profile)), QString());

    profile.Channels[1].RingBefore = true;
    QCOMPARE(Rows(DiffProfile(device, profile)), QStringLiteral("channels.2.ring-before [2] off -> on"));
}

void TestDeviceProfile::greetingLengthIsComparedInWholePages_data()
{
    QTest::addColumn<int>("messagePages");
    QTest::addColumn<qint64>("soundBytes");
    QTest::addColumn<QString>("device");    // empty: no difference
    QTest::addColumn<QString>("profile");
    QTest::newRow("four whole pages") << 4 << qint64(1024) << QString() << QString();
    QTest::newRow("rounded up to four pages") << 4 << qint64(769) << QString() << QString();
    QTest::newRow("one byte into a fifth page") << 4 << qint64(1025) << "1024 bytes" << "1280 bytes";
    QTest::newRow("one page short") << 4 << qint64(768) << "1024 bytes" << "768 bytes";
    QTest::newRow("no message, no sound") << 0 << qint64(0) << QString() << QString();
    QTest::newRow("no message, one byte of sound") << 0 << qint64(1) << "0 bytes" << "256 bytes";
    QTest::newRow("the longest message") << 65535 << qint64(65535) * 256 << QString() << QString();
}

void TestDeviceProfile::greetingLengthIsComparedInWholePages()
{
    QFETCH(int, messagePages);
    QFETCH(qint64, soundBytes);
    QFETCH(QString, device);
    QFETCH(QString, profile);
    TAnsSettings settings = FactoryParams();
    settings.FlashPages = 2048;
    settings.PageSize = 256;
    settings.MessagePages = quint16(messagePages);
    const std::optional<TProfileDifference> difference = DiffGreetingLength(settings, soundBytes);
    QCOMPARE(difference.has_value(), !device.isEmpty());
    if (difference) {
        QCOMPARE(difference->Field, QStringLiteral("greeting"));
        QCOMPARE(difference->Device, device);
        QCOMPARE(difference->Profile, profile);
        QCOMPARE(difference->Channel, -1);
    }
}

// ---- The records a restore writes -------------------------------------------

void TestDeviceProfile::channelRecordKeepsWhatTheProfileDoesNotHold()
{
    TChannelSettings record;
    record.Channel = 2;
    record.AutoAnswer = 1;
    record.SpeakMsg = 5;   // a message value of the device's own
    record.Ring = 9;
    record.WaitType = WaitForBusy;

    const TChannelSettings written = WithProfileChannel(record, Channel(4, true, false, true, false, 30));
    QCOMPARE(written.Channel, quint8(2));
    QCOMPARE(written.AutoAnswer, quint8(4));
    QCOMPARE(written.SpeakMsg, quint8(5));
    QCOMPARE(written.Ring, quint8(2));
    QCOMPARE(quint16(written.WaitType), quint16(30));

    const TChannelSettings silenced = WithProfileChannel(record, Channel(4, false, true, true, true, HangUp));
    QCOMPARE(silenced.SpeakMsg, quint8(0));
    QCOMPARE(silenced.Ring, quint8(7));
    QCOMPARE(quint16(silenced.WaitType), HangUp);

    record.SpeakMsg = 0;
    QCOMPARE(WithProfileChannel(record, Channel(4, true, false, false, false, 3)).SpeakMsg, quint8(1));
    QCOMPARE(WithProfileChannel(record, Channel(4, false, false, false, false, 3)).SpeakMsg, quint8(0));
}

void TestDeviceProfile::paramsRecordKeepsTheDeviceReportedBytes()
{
    TAnsSettings device = Params({9, 9, 999, 999, 9, 9, 999, 999, 999, 9, 9, 9, 9, 0x0F});
    device.FlashPages = 2048;
    device.PageSize = 256;
    device.MessagePages = 626;
    TAnsSettings wanted = Params({255, 10, 65535, 1, 200, 1, 258, 5600, 2400, 30, 20, 0, 3, 0xF0});
    // What the profile's record says of the device-reported fields is not its
    // business: the device's own values stay.
    wanted.FlashPages = 1;
    wanted.PageSize = 2;
    wanted.MessagePages = 3;

    const TAnsSettings written = WithProfileParams(device, wanted);
    QCOMPARE(OperatorBytes(written).toHex(' '), OperatorBytes(wanted).toHex(' '));
    QCOMPARE(Bytes(written).mid(AnsSettingsWritableSize).toHex(' '),
             Bytes(device).mid(AnsSettingsWritableSize).toHex(' '));
}

// ---- On disk ----------------------------------------------------------------

void TestDeviceProfile::profileFileIsWrittenWhole()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("device.profile.json");
    // A longer file there before: nothing of it may remain.
    QVERIFY(WriteFile(path, QByteArray(10000, 'x')));
    const QByteArray text = ProfileJson(SampleProfile(true));
    QCOMPARE(WriteProfileFile(path, text), QString());
    QCOMPARE(ReadAll(path), text);
    QCOMPARE(Entries(dir.path()), QStringList{"device.profile.json"});

    const TProfileRead read = ReadProfileFile(path);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    CompareProfiles(*read.Profile, SampleProfile(true));
}

void TestDeviceProfile::profileFileIsNotWrittenOverALinkOrAFifo_data()
{
    QTest::addColumn<bool>("fifo");   // false: a symbolic link
    QTest::newRow("symbolic link") << false;
    QTest::newRow("FIFO") << true;
}

void TestDeviceProfile::profileFileIsNotWrittenOverALinkOrAFifo()
{
    QFETCH(bool, fifo);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath("device.profile.json");
    const QString victim = dir.filePath("victim");
    const QByteArray victimText = "the victim's own text\n";
    QVERIFY(WriteFile(victim, victimText));
    if (fifo)
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(victim, path));
    const QStringList before = Entries(dir.path());

    const QString error = WriteProfileFile(path, ProfileJson(SampleProfile(false)));
    QVERIFY(error.startsWith(path + u':'));
    QVERIFY2(error.contains(fifo ? "pipe" : "link"), qPrintable(error));
    QCOMPARE(Entries(dir.path()), before);
    QCOMPARE(ReadAll(victim), victimText);
    if (fifo)
        QVERIFY(IsFifo(path));
    else
        QCOMPARE(QFileInfo(path).symLinkTarget(), victim);
}

void TestDeviceProfile::profileFileIsReadOnlyFromARegularFileOfAProfilesSize()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QByteArray text = ProfileJson(SampleProfile(false));

    const QString missing = dir.filePath("missing.json");
    TProfileRead read = ReadProfileFile(missing);
    QVERIFY(!read.Profile);
    QCOMPARE(read.Error, missing + ": no such file");

    const QString real = dir.filePath("real.json");
    QVERIFY(WriteFile(real, text));
    const QString link = dir.filePath("link.json");
    QVERIFY(QFile::link(real, link));
    read = ReadProfileFile(link);
    QVERIFY(!read.Profile);
    QVERIFY2(read.Error.startsWith(link + ": ") && read.Error.contains("symbolic link"), qPrintable(read.Error));

    // Nobody writes to this FIFO: the read must come back, not wait.
    const QString fifo = dir.filePath("fifo.json");
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    read = ReadProfileFile(fifo);
    QVERIFY(!read.Profile);
    QVERIFY2(read.Error.startsWith(fifo + ": ") && read.Error.contains("pipe"), qPrintable(read.Error));

    // A profile padded with blanks to the limit is still read; one byte
    // more and it is not.
    const QString largest = dir.filePath("largest.json");
    QVERIFY(WriteFile(largest, text + QByteArray(ProfileFileLimit - text.size(), ' ')));
    read = ReadProfileFile(largest);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    const QString tooLarge = dir.filePath("too-large.json");
    QVERIFY(WriteFile(tooLarge, text + QByteArray(ProfileFileLimit - text.size() + 1, ' ')));
    read = ReadProfileFile(tooLarge);
    QVERIFY(!read.Profile);
    QCOMPARE(read.Error, tooLarge + ": larger than a profile can be (1048576 bytes at most)");

    // A bad profile's refusal names the file and then the field.
    const QString bad = dir.filePath("bad.json");
    QVERIFY(WriteFile(bad, QByteArray(text).replace("\"BusyCount\": 3", "\"BusyCount\": 0")));
    read = ReadProfileFile(bad);
    QVERIFY(!read.Profile);
    QCOMPARE(read.Error, bad + ": params.BusyCount: 0 is out of range (1 to 10)");
}

void TestDeviceProfile::greetingEntryIsMadeOnlyInsideTheProfilesFolder()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("profiles/records"));
    QVERIFY(QDir(dir.path()).mkpath("profiles-other"));
    const QString profile = dir.filePath("profiles/device.json");
    QByteArray sound = "RIFF";
    for (int i = 0; i < 5000; ++i)
        sound.append(char(i * 7));
    const QString inside = dir.filePath("profiles/records/greeting.wav");
    QVERIFY(WriteFile(inside, sound));

    QString error = QStringLiteral("left from before");
    const TProfileGreeting entry = MakeGreetingEntry(profile, inside, &error);
    QCOMPARE(error, QString());
    QCOMPARE(entry.File, QStringLiteral("records/greeting.wav"));
    QCOMPARE(entry.Bytes, sound.size());
    QCOMPARE(entry.Sha256, QCryptographicHash::hash(sound, QCryptographicHash::Sha256).toHex());
    // Named from elsewhere, by a path that wanders out and back in.
    const TProfileGreeting again =
        MakeGreetingEntry(profile, dir.filePath("profiles-other/../profiles/records/greeting.wav"), &error);
    QCOMPARE(error, QString());
    QCOMPARE(again.File, entry.File);

    // Beside the folder, and in a folder whose name only starts the same.
    for (const QString& outside : {dir.filePath("greeting.wav"), dir.filePath("profiles-other/greeting.wav")}) {
        QVERIFY(WriteFile(outside, sound));
        const TProfileGreeting refused = MakeGreetingEntry(profile, outside, &error);
        QVERIFY2(error.startsWith(outside + ": the greeting must lie in the profile's folder"), qPrintable(error));
        QVERIFY(refused.File.isEmpty());
    }

    const QString missing = dir.filePath("profiles/records/missing.wav");
    MakeGreetingEntry(profile, missing, &error);
    QCOMPARE(error, missing + ": no such file");
}

void TestDeviceProfile::greetingFileIsCheckedAgainstItsEntry()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QVERIFY(QDir(dir.path()).mkpath("records"));
    const QString profile = dir.filePath("device.json");
    const QString sound = dir.filePath("records/greeting.wav");
    // Not the device's format: the checked bytes come back for conversion.
    const QByteArray recording = QByteArray("RIFF") + QByteArray(4000, 'a');
    QVERIFY(WriteFile(sound, recording));
    QString error;
    TProfileGreeting entry = MakeGreetingEntry(profile, sound, &error);
    QCOMPARE(error, QString());

    TGreetingRead read = ReadGreeting(profile, entry);
    QCOMPARE(read.Error, QString());
    QCOMPARE(read.Path, sound);
    QCOMPARE(read.FileBytes, recording);
    QVERIFY(!read.Sound);

    // A message in the device's format: its sound, from the bytes checked.
    const QByteArray message = MonoWav(QByteArray(3000, char(0x80)) + QByteArray(10, char(0x7F)));
    QVERIFY(WriteFile(sound, message));
    entry = MakeGreetingEntry(profile, sound, &error);
    read = ReadGreeting(profile, entry);
    QCOMPARE(read.Error, QString());
    QVERIFY(read.Sound);
    QCOMPARE(*read.Sound, QByteArray(3000, char(0x80)) + QByteArray(10, char(0x7F)));

    // Another recording of the same length, and a longer one.
    QByteArray changed = message;
    changed[2000] = 'b';
    for (const QByteArray& other : {changed, message + "x"}) {
        QVERIFY(WriteFile(sound, other));
        read = ReadGreeting(profile, entry);
        QVERIFY2(read.Error.startsWith(QStringLiteral("the profile's greeting %1 is not the recording").arg(sound)),
                 qPrintable(read.Error));
        QVERIFY(read.Error.contains(QString::fromLatin1(entry.Sha256)));
        QVERIFY(!read.Sound);
    }

    QVERIFY(QFile::remove(sound));
    QCOMPARE(ReadGreeting(profile, entry).Error, QStringLiteral("the profile's greeting %1: no such file").arg(sound));
}

// ---- The docs ---------------------------------------------------------------

void TestDeviceProfile::docsExampleIsWhatTheWriterWrites()
{
    const QString path = QStringLiteral(QUILLON_SOURCE_DIR "/docs/profile-example.json");
    const QByteArray text = ReadAll(path);
    QVERIFY2(!text.isEmpty(), qPrintable(path));
    const TProfileRead read = ReadProfileJson(text);
    QVERIFY2(read.Profile, qPrintable(read.Error));
    // Not written by hand: the writer gives back the same text.
    QCOMPARE(ProfileJson(*read.Profile), text);
    QVERIFY(read.Profile->Greeting);

    // The schema's page shows the same text.
    const QByteArray page = ReadAll(QStringLiteral(QUILLON_SOURCE_DIR "/docs/profiles.md"));
    QVERIFY(page.contains("```json\n" + text + "```\n"));
}

QTEST_GUILESS_MAIN(TestDeviceProfile)
#include "tst_device_profile.moc"
