#include "core/profile/device_profile.h"

#include "core/addparams/ans_fields.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QStringList>
#include <cmath>

namespace {
using WaitTypes::HangUp;
using WaitTypes::MinimumSeconds;
using WaitTypes::WaitForBusy;

// A parameter's name, where it sits and what the profile takes for it: the
// parameters dialog's range where it has one, else what the field can hold.
struct TParamField {
    const char* Name;
    std::optional<TAnsField> Field;   // none: BusyDetectMask, set by its eight boxes
    int Min;
    int Max;
};

// In the record's order, as quillon-cli's params lists them.
QList<TParamField> ParamFields()
{
    static const QList<TParamField> fields = [] {
        QList<TParamField> list;
        auto add = [&](const char* name, int width) {
            const TAnsFieldRule* rule = AnsFieldRuleByName(QLatin1String(name));
            const int widest = width == 1 ? 0xFF : 0xFFFF;
            list.append({name, rule ? std::optional(rule->Field) : std::nullopt,
                         rule && rule->HasRange() ? rule->Min : 0, rule && rule->HasRange() ? rule->Max : widest});
        };
        add("PauseBeforeMsg", 1);
        add("BusyCount", 1);
        add("SilentLength", 2);
        add("SilentPauseMin", 2);
        add("RingPeriod", 1);
        add("BusyPeriod", 1);
        add("SilentPauseInBusy", 2);
        add("BusyPeriodMax", 2);
        add("BusyPeriodMin", 2);
        add("OknoMax", 1);
        add("OknoMin", 1);
        add("AddErrorInSilent", 1);
        add("AddErrorInBusy", 1);
        add("BusyDetectMask", 1);
        return list;
    }();
    return fields;
}

int ParamValue(const TAnsSettings& settings, const TParamField& field)
{
    return field.Field ? AnsFieldValue(settings, *field.Field) : settings.BusyDetectMask;
}

void SetParamValue(TAnsSettings& settings, const TParamField& field, int value)
{
    if (field.Field)
        StoreAnsField(settings, *field.Field, value);
    else
        settings.BusyDetectMask = quint8(value);
}

QString OnOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

QString AfterWord(quint16 waitType)
{
    switch (WaitTypes::AfterMessage(waitType)) {
    case WaitTypes::TAfterMessage::WaitForBusy: return QStringLiteral("busy");
    case WaitTypes::TAfterMessage::HangUp: return QStringLiteral("hangup");
    case WaitTypes::TAfterMessage::Seconds: break;
    }
    return QStringLiteral("wait");
}

// A string as a JSON text, quotes and escapes included.
QByteArray JsonString(const QString& text)
{
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}

// The fields of one channel, in the order the file gives them.
const QStringList& ChannelKeys()
{
    static const QStringList keys{"rings", "message", "ring-before", "ring-during", "ring-after", "after", "seconds"};
    return keys;
}

// Reading: each refusal names the field by its path in the file.
class TReader {
public:
    QString error;

    bool Fail(const QString& text)
    {
        if (error.isEmpty())
            error = text;
        return false;
    }

    // Refuses any key of object outside allowed.
    bool OnlyKnown(const QJsonObject& object, const QStringList& allowed, const QString& where)
    {
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (!allowed.contains(it.key()))
                return Fail(where.isEmpty() ? QStringLiteral("unknown field '%1'").arg(it.key())
                                            : QStringLiteral("%1: unknown field '%2'").arg(where, it.key()));
        }
        return true;
    }

    std::optional<QJsonValue> Field(const QJsonObject& object, const QString& key, const QString& where)
    {
        if (!object.contains(key)) {
            Fail(QStringLiteral("%1: field missing").arg(Path(where, key)));
            return std::nullopt;
        }
        return object.value(key);
    }

    std::optional<QJsonObject> Object(const QJsonObject& object, const QString& key, const QString& where)
    {
        const std::optional<QJsonValue> value = Field(object, key, where);
        if (!value)
            return std::nullopt;
        if (!value->isObject()) {
            Fail(QStringLiteral("%1: an object {...} is needed").arg(Path(where, key)));
            return std::nullopt;
        }
        return value->toObject();
    }

    std::optional<qint64> Integer(const QJsonObject& object, const QString& key, const QString& where, qint64 min,
                                  qint64 max, const QString& range = {})
    {
        const std::optional<QJsonValue> value = Field(object, key, where);
        if (!value)
            return std::nullopt;
        const QString path = Path(where, key);
        const QString allowed = range.isEmpty() ? QStringLiteral("%1 to %2").arg(min).arg(max) : range;
        const double number = value->toDouble();
        if (!value->isDouble() || std::floor(number) != number) {
            Fail(QStringLiteral("%1: a whole number is needed (%2)").arg(path, allowed));
            return std::nullopt;
        }
        if (number < double(min) || number > double(max)) {
            Fail(QStringLiteral("%1: %2 is out of range (%3)").arg(path, NumberText(number), allowed));
            return std::nullopt;
        }
        return qint64(number);
    }

    std::optional<bool> Boolean(const QJsonObject& object, const QString& key, const QString& where)
    {
        const std::optional<QJsonValue> value = Field(object, key, where);
        if (!value)
            return std::nullopt;
        if (!value->isBool()) {
            Fail(QStringLiteral("%1: true or false is needed").arg(Path(where, key)));
            return std::nullopt;
        }
        return value->toBool();
    }

    std::optional<QString> String(const QJsonObject& object, const QString& key, const QString& where)
    {
        const std::optional<QJsonValue> value = Field(object, key, where);
        if (!value)
            return std::nullopt;
        if (!value->isString()) {
            Fail(QStringLiteral("%1: a text in quotes is needed").arg(Path(where, key)));
            return std::nullopt;
        }
        return value->toString();
    }

    static QString Path(const QString& where, const QString& key)
    {
        return where.isEmpty() ? key : where + u'.' + key;
    }

    static QString NumberText(double number)
    {
        return std::fabs(number) < 1e15 ? QString::number(qint64(number)) : QString::number(number, 'g', 17);
    }
};

// The line and column of a byte offset into text, both counted from 1.
QString Place(const QByteArray& text, qsizetype offset)
{
    offset = qBound<qsizetype>(0, offset, text.size());
    int line = 1;
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < offset; ++i) {
        if (text.at(i) == '\n') {
            ++line;
            lineStart = i + 1;
        }
    }
    const int column = int(QString::fromUtf8(text.constData() + lineStart, offset - lineStart).size()) + 1;
    return QStringLiteral("line %1, column %2").arg(line).arg(column);
}

std::optional<TProfileChannel> ReadChannel(TReader& reader, const QJsonObject& object, const QString& where)
{
    if (!reader.OnlyKnown(object, ChannelKeys(), where))
        return std::nullopt;
    TProfileChannel channel;
    const auto rings = reader.Integer(object, "rings", where, 0, 255);
    const auto message = reader.Boolean(object, "message", where);
    const auto before = reader.Boolean(object, "ring-before", where);
    const auto during = reader.Boolean(object, "ring-during", where);
    const auto after = reader.Boolean(object, "ring-after", where);
    const auto afterMessage = reader.String(object, "after", where);
    if (!rings || !message || !before || !during || !after || !afterMessage)
        return std::nullopt;
    channel.Rings = quint8(*rings);
    channel.Message = *message;
    channel.RingBefore = *before;
    channel.RingDuring = *during;
    channel.RingAfter = *after;
    const QString afterPath = TReader::Path(where, "after");
    if (*afterMessage == u"wait") {
        const auto seconds = reader.Integer(object, "seconds", where, MinimumSeconds, 65535);
        if (!seconds)
            return std::nullopt;
        channel.WaitType = quint16(*seconds);
    } else if (*afterMessage == u"busy" || *afterMessage == u"hangup") {
        if (object.contains("seconds")) {
            reader.Fail(QStringLiteral("%1: goes with \"after\": \"wait\", not with \"%2\"")
                            .arg(TReader::Path(where, "seconds"), *afterMessage));
            return std::nullopt;
        }
        channel.WaitType = *afterMessage == u"busy" ? WaitForBusy : HangUp;
    } else {
        reader.Fail(QStringLiteral("%1: '%2' is not busy, hangup or wait").arg(afterPath, *afterMessage));
        return std::nullopt;
    }
    return channel;
}

// A greeting's file is named relative to the profile and stays in its
// folder: a profile from elsewhere cannot send any other file of this
// machine to a device.
bool GreetingPathAllowed(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/') || path.startsWith(u'\\') || path.contains(u':'))
        return false;
    const QStringList parts = path.split(QRegularExpression(QStringLiteral("[/\\\\]")));
    return !parts.contains(QStringLiteral(".."));
}

std::optional<TProfileGreeting> ReadGreeting(TReader& reader, const QJsonObject& object)
{
    const QString where = QStringLiteral("greeting");
    if (!reader.OnlyKnown(object, {"file", "bytes", "sha256"}, where))
        return std::nullopt;
    const auto file = reader.String(object, "file", where);
    const auto bytes = reader.Integer(object, "bytes", where, 0, qint64(1) << 40);
    const auto sha = reader.String(object, "sha256", where);
    if (!file || !bytes || !sha)
        return std::nullopt;
    if (!GreetingPathAllowed(*file)) {
        reader.Fail(QStringLiteral("greeting.file: '%1' is not a path inside the profile's folder").arg(*file));
        return std::nullopt;
    }
    // Anchored to the whole text: "$" alone would also take a line break
    // after the digits.
    static const QRegularExpression hex(QRegularExpression::anchoredPattern(QStringLiteral("[0-9a-fA-F]{64}")));
    if (!hex.match(*sha).hasMatch()) {
        reader.Fail(QStringLiteral("greeting.sha256: 64 hexadecimal digits are needed"));
        return std::nullopt;
    }
    return TProfileGreeting{*file, *bytes, sha->toLower().toLatin1()};
}
}

TProfileChannel ProfileChannelOf(const TChannelSettings& record)
{
    // A mask the channel page cannot show checks no box.
    const quint8 ring = record.Ring <= 7 ? record.Ring : 0;
    TProfileChannel channel;
    channel.Rings = record.AutoAnswer;
    channel.Message = record.SpeakMsg > 0;
    channel.RingBefore = ring & 1;
    channel.RingDuring = ring & 2;
    channel.RingAfter = ring & 4;
    // A wait shorter than the shortest one is taken as the shortest, as the
    // page and set-channel take it: a profile holds no wait it would refuse.
    const quint16 waitType = record.WaitType;
    const bool tooShort =
        WaitTypes::AfterMessage(waitType) == WaitTypes::TAfterMessage::Seconds && waitType < MinimumSeconds;
    channel.WaitType = tooShort ? MinimumSeconds : waitType;
    return channel;
}

TChannelSettings WithProfileChannel(TChannelSettings record, const TProfileChannel& channel)
{
    record.AutoAnswer = channel.Rings;
    // A record that already plays the message keeps its own value for it.
    if (channel.Message != (record.SpeakMsg > 0))
        record.SpeakMsg = channel.Message ? 1 : 0;
    record.Ring = quint8((channel.RingBefore ? 1 : 0) | (channel.RingDuring ? 2 : 0) | (channel.RingAfter ? 4 : 0));
    record.WaitType = channel.WaitType;
    return record;
}

TAnsSettings WithProfileParams(TAnsSettings record, const TAnsSettings& params)
{
    for (const TParamField& field : ParamFields())
        SetParamValue(record, field, ParamValue(params, field));
    return record;
}

QByteArray ProfileJson(const TDeviceProfile& profile)
{
    // Written by hand: the fields stay in the order a reader expects
    // (JSON objects in Qt sort their keys).
    QByteArray text = "{\n";
    text += "  \"format\": " + JsonString(QString::fromLatin1(ProfileFormat::Name)) + ",\n";
    text += "  \"schemaVersion\": " + QByteArray::number(ProfileFormat::Version) + ",\n";
    text += "  \"date\": " + JsonString(profile.Taken.toUTC().toString(Qt::ISODate)) + ",\n";
    text += "  \"device\": {\n";
    text += "    \"serial\": " + QByteArray::number(profile.SerialNumber) + ",\n";
    text += "    \"firmware\": " + QByteArray::number(profile.FirmwareVersion) + ",\n";
    text += "    \"memoryType\": " + QByteArray::number(profile.MemoryType) + ",\n";
    text += "    \"flashBytes\": " + QByteArray::number(profile.FlashBytes) + "\n";
    text += "  },\n";
    text += "  \"channels\": {\n";
    for (int n = 1; n <= 4; ++n) {
        const TProfileChannel& c = profile.Channels[n - 1];
        auto flag = [](bool on) { return on ? QByteArray("true") : QByteArray("false"); };
        text += "    \"" + QByteArray::number(n) + "\": {\"rings\": " + QByteArray::number(c.Rings) +
                ", \"message\": " + flag(c.Message) + ", \"ring-before\": " + flag(c.RingBefore) +
                ", \"ring-during\": " + flag(c.RingDuring) + ", \"ring-after\": " + flag(c.RingAfter) +
                ", \"after\": " + JsonString(AfterWord(c.WaitType));
        if (WaitTypes::AfterMessage(c.WaitType) == WaitTypes::TAfterMessage::Seconds)
            text += ", \"seconds\": " + QByteArray::number(c.WaitType);
        text += n < 4 ? "},\n" : "}\n";
    }
    text += "  },\n";
    text += "  \"params\": {\n";
    const QList<TParamField> fields = ParamFields();
    for (qsizetype i = 0; i < fields.size(); ++i) {
        text += "    \"" + QByteArray(fields[i].Name) + "\": " + QByteArray::number(ParamValue(profile.Params, fields[i]));
        text += i + 1 < fields.size() ? ",\n" : "\n";
    }
    text += profile.Greeting ? "  },\n" : "  }\n";
    if (profile.Greeting) {
        text += "  \"greeting\": {\"file\": " + JsonString(profile.Greeting->File) +
                ", \"bytes\": " + QByteArray::number(profile.Greeting->Bytes) + ", \"sha256\": \"" +
                profile.Greeting->Sha256 + "\"}\n";
    }
    text += "}\n";
    return text;
}

TProfileRead ReadProfileJson(const QByteArray& text)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(text, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return {std::nullopt, QStringLiteral("not readable JSON at %1: %2")
                                  .arg(Place(text, parseError.offset), parseError.errorString())};
    if (!document.isObject())
        return {std::nullopt, QStringLiteral("not a profile: the file is no JSON object {...}")};
    const QJsonObject top = document.object();
    TReader reader;
    auto refused = [&reader] { return TProfileRead{std::nullopt, reader.error}; };

    // The format and version first: a file of another kind is named as such,
    // not picked apart field by field.
    const QJsonValue format = top.value("format");
    if (format.toString() != QLatin1String(ProfileFormat::Name))
        return {std::nullopt, QStringLiteral("not a device profile: \"format\" is %1, not \"%2\"")
                                  .arg(format.isUndefined() ? QStringLiteral("missing")
                                                            : QString::fromUtf8(QJsonDocument(QJsonArray{format})
                                                                                    .toJson(QJsonDocument::Compact)
                                                                                    .chopped(1)
                                                                                    .mid(1)),
                                       QLatin1String(ProfileFormat::Name))};
    const std::optional<qint64> version = reader.Integer(top, "schemaVersion", {}, 1, 1'000'000);
    if (!version)
        return refused();
    if (*version > ProfileFormat::Version)
        return {std::nullopt, QStringLiteral("schema version %1 is newer than this program reads (%2 and older)")
                                  .arg(*version)
                                  .arg(ProfileFormat::Version)};
    if (!reader.OnlyKnown(top, {"format", "schemaVersion", "date", "device", "channels", "params", "greeting"}, {}))
        return refused();

    TDeviceProfile profile;
    const std::optional<QString> date = reader.String(top, "date", {});
    if (!date)
        return refused();
    profile.Taken = QDateTime::fromString(*date, Qt::ISODate);
    if (!profile.Taken.isValid())
        return {std::nullopt, QStringLiteral("date: '%1' is not a date and time (ISO 8601)").arg(*date)};

    const std::optional<QJsonObject> device = reader.Object(top, "device", {});
    if (!device || !reader.OnlyKnown(*device, {"serial", "firmware", "memoryType", "flashBytes"}, "device"))
        return refused();
    const auto serial = reader.Integer(*device, "serial", "device", 0, 0xFFFF);
    const auto firmware = reader.Integer(*device, "firmware", "device", 0, 0xFF);
    const auto memory = reader.Integer(*device, "memoryType", "device", 0, 0xFF);
    const auto flash = reader.Integer(*device, "flashBytes", "device", -1, qint64(0xFFFF) * 0xFFFF);
    if (!serial || !firmware || !memory || !flash)
        return refused();
    profile.SerialNumber = qint32(*serial);
    profile.FirmwareVersion = qint32(*firmware);
    profile.MemoryType = quint8(*memory);
    profile.FlashBytes = *flash;

    const std::optional<QJsonObject> channels = reader.Object(top, "channels", {});
    if (!channels || !reader.OnlyKnown(*channels, {"1", "2", "3", "4"}, "channels"))
        return refused();
    for (int n = 1; n <= 4; ++n) {
        const QString where = QStringLiteral("channels.%1").arg(n);
        const std::optional<QJsonObject> object = reader.Object(*channels, QString::number(n), "channels");
        if (!object)
            return refused();
        const std::optional<TProfileChannel> channel = ReadChannel(reader, *object, where);
        if (!channel)
            return refused();
        profile.Channels[n - 1] = *channel;
    }

    const std::optional<QJsonObject> params = reader.Object(top, "params", {});
    if (!params)
        return refused();
    QStringList names;
    for (const TParamField& field : ParamFields())
        names.append(QLatin1String(field.Name));
    if (!reader.OnlyKnown(*params, names, "params"))
        return refused();
    for (const TParamField& field : ParamFields()) {
        const auto value = reader.Integer(*params, QLatin1String(field.Name), "params", field.Min, field.Max);
        if (!value)
            return refused();
        SetParamValue(profile.Params, field, int(*value));
    }

    if (top.contains("greeting")) {
        const std::optional<QJsonObject> greeting = reader.Object(top, "greeting", {});
        if (!greeting)
            return refused();
        profile.Greeting = ReadGreeting(reader, *greeting);
        if (!profile.Greeting)
            return refused();
    }
    return {profile, {}};
}

QList<TProfileDifference> DiffProfile(const TDeviceRecords& device, const TDeviceProfile& profile)
{
    QList<TProfileDifference> differences;
    const QString notRead = QStringLiteral("not read");
    for (int n = 1; n <= 4; ++n) {
        const TProfileChannel& wanted = profile.Channels[n - 1];
        const std::optional<TChannelSettings>& record = device.Channels[n - 1];
        // A plain value and a flag, not an optional: g++ 12 misreads the
        // optional's payload as uninitialised here.
        const bool read = record.has_value();
        const TProfileChannel held = read ? ProfileChannelOf(*record) : TProfileChannel{};
        auto compare = [&](const char* key, auto value, auto text) {
            const auto want = value(wanted);
            if (read && value(held) == want)
                return;
            differences.append({QStringLiteral("channels.%1.%2").arg(n).arg(QLatin1String(key)),
                                read ? text(value(held)) : notRead, text(want), n});
        };
        auto number = [](auto v) { return QString::number(v); };
        compare("rings", [](const TProfileChannel& c) { return c.Rings; }, number);
        compare("message", [](const TProfileChannel& c) { return c.Message; }, OnOff);
        compare("ring-before", [](const TProfileChannel& c) { return c.RingBefore; }, OnOff);
        compare("ring-during", [](const TProfileChannel& c) { return c.RingDuring; }, OnOff);
        compare("ring-after", [](const TProfileChannel& c) { return c.RingAfter; }, OnOff);
        compare("after", [](const TProfileChannel& c) { return AfterWord(c.WaitType); },
                [](const QString& word) { return word; });
        // Seconds mean something only while the channel waits.
        const bool waits = WaitTypes::AfterMessage(wanted.WaitType) == WaitTypes::TAfterMessage::Seconds;
        const bool heldWaits = read && WaitTypes::AfterMessage(held.WaitType) == WaitTypes::TAfterMessage::Seconds;
        if (waits && heldWaits && held.WaitType != wanted.WaitType)
            differences.append({QStringLiteral("channels.%1.seconds").arg(n), QString::number(held.WaitType),
                                QString::number(wanted.WaitType), n});
        else if (waits && !heldWaits)
            differences.append({QStringLiteral("channels.%1.seconds").arg(n), read ? QStringLiteral("-") : notRead,
                                QString::number(wanted.WaitType), n});
    }
    for (const TParamField& field : ParamFields()) {
        const int want = ParamValue(profile.Params, field);
        if (device.Params && ParamValue(*device.Params, field) == want)
            continue;
        differences.append({QStringLiteral("params.%1").arg(QLatin1String(field.Name)),
                            device.Params ? QString::number(ParamValue(*device.Params, field)) : notRead,
                            QString::number(want), 0});
    }
    return differences;
}

std::optional<TProfileDifference> DiffGreetingLength(const TAnsSettings& device, qint64 soundBytes)
{
    const qint64 pageSize = device.PageSize;
    const qint64 held = qint64(device.MessagePages) * pageSize;
    const qint64 wanted = pageSize > 0 ? (soundBytes + pageSize - 1) / pageSize * pageSize : soundBytes;
    if (held == wanted)
        return std::nullopt;
    return TProfileDifference{QStringLiteral("greeting"), QStringLiteral("%1 bytes").arg(held),
                              QStringLiteral("%1 bytes").arg(wanted), -1};
}

QStringList FieldsOf(const QList<TProfileDifference>& differences, int channel)
{
    QStringList fields;
    for (const TProfileDifference& difference : differences) {
        if (difference.Channel == channel)
            fields.append(difference.Field);
    }
    return fields;
}
