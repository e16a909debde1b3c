#include "cli/record_text.h"

#include <QJsonArray>
#include <QLocale>
#include <QStringList>

namespace {
QString OnOff(bool on)
{
    return on ? QStringLiteral("on") : QStringLiteral("off");
}

// How the channel page shows the ring mask: a mask above 7 checks no box.
bool RingBit(const TChannelSettings& s, int bit)
{
    return s.Ring <= 7 && (s.Ring >> bit) & 1;
}

QString AfterText(quint16 waitType)
{
    switch (WaitTypes::AfterMessage(waitType)) {
    case WaitTypes::TAfterMessage::WaitForBusy: return QStringLiteral("busy");
    case WaitTypes::TAfterMessage::HangUp: return QStringLiteral("hangup");
    case WaitTypes::TAfterMessage::Seconds: break;
    }
    return QStringLiteral("wait");
}
}

QString ChannelLine(int channel, const TChannelSettings& s)
{
    QString line = QStringLiteral("Channel %1: rings=%2 message=%3 ring-before=%4 ring-during=%5 ring-after=%6 after=%7")
                       .arg(channel)
                       .arg(s.AutoAnswer)
                       .arg(OnOff(s.SpeakMsg > 0), OnOff(RingBit(s, 0)), OnOff(RingBit(s, 1)), OnOff(RingBit(s, 2)),
                            AfterText(s.WaitType));
    if (AfterText(s.WaitType) == u"wait")
        line += QStringLiteral(" seconds=%1").arg(s.WaitType);
    return line;
}

QJsonObject ChannelJson(int channel, const TChannelSettings& s)
{
    // Values, not references: the record is packed.
    return QJsonObject{{"channel", channel},
                       {"rings", int(s.AutoAnswer)},
                       {"message", s.SpeakMsg > 0},
                       {"ringBefore", RingBit(s, 0)},
                       {"ringDuring", RingBit(s, 1)},
                       {"ringAfter", RingBit(s, 2)},
                       {"ringMask", int(s.Ring)},
                       {"after", AfterText(s.WaitType)},
                       {"waitType", int(s.WaitType)}};
}

namespace {
struct TNamedField {
    const char* Name;
    int Value;
};

QList<TNamedField> NamedFields(const TAnsSettings& s)
{
    return {{"PauseBeforeMsg", s.PauseBeforeMsg},       {"BusyCount", s.BusyCount},
            {"SilentLength", s.SilentLength},           {"SilentPauseMin", s.SilentPauseMin},
            {"RingPeriod", s.RingPeriod},               {"BusyPeriod", s.BusyPeriod},
            {"SilentPauseInBusy", s.SilentPauseInBusy}, {"BusyPeriodMax", s.BusyPeriodMax},
            {"BusyPeriodMin", s.BusyPeriodMin},         {"OknoMax", s.OknoMax},
            {"OknoMin", s.OknoMin},                     {"AddErrorInSilent", s.AddErrorInSilent},
            {"AddErrorInBusy", s.AddErrorInBusy},       {"BusyDetectMask", s.BusyDetectMask},
            {"FlashPages", s.FlashPages},               {"PageSize", s.PageSize},
            {"MessagePages", s.MessagePages}};
}

// The channels 1..4 whose bits, from firstBit on, are set in the mask.
QList<int> MaskChannels(quint8 mask, int firstBit)
{
    QList<int> channels;
    for (int i = 0; i < 4; ++i) {
        if (mask >> (firstBit + i) & 1)
            channels << i + 1;
    }
    return channels;
}

QString ChannelList(const QList<int>& channels)
{
    QStringList words;
    for (int n : channels)
        words << QString::number(n);
    return words.isEmpty() ? QStringLiteral("none") : words.join(QStringLiteral(", "));
}
}

QString ParamsText(const TAnsSettings& settings)
{
    QString text;
    for (const TNamedField& field : NamedFields(settings)) {
        text += QStringLiteral("%1 %2").arg(QLatin1String(field.Name), -18).arg(field.Value);
        if (QLatin1String(field.Name) == QLatin1String("BusyDetectMask"))
            text += QStringLiteral(" (busy while waiting: %1; while the message plays: %2)")
                        .arg(ChannelList(MaskChannels(settings.BusyDetectMask, 0)),
                             ChannelList(MaskChannels(settings.BusyDetectMask, 4)));
        text += u'\n';
    }
    text += QStringLiteral("%1 %2\n").arg(QStringLiteral("Flash"), -18).arg(FlashSizeText(settings));
    text += QStringLiteral("%1 %2\n").arg(QStringLiteral("Message"), -18).arg(MessageLengthText(settings));
    return text;
}

QJsonObject ParamsJson(const TAnsSettings& settings)
{
    QJsonObject params;
    for (const TNamedField& field : NamedFields(settings))
        params.insert(QLatin1String(field.Name), field.Value);
    QJsonArray waiting;
    QJsonArray playing;
    for (int n : MaskChannels(settings.BusyDetectMask, 0))
        waiting.append(n);
    for (int n : MaskChannels(settings.BusyDetectMask, 4))
        playing.append(n);
    params.insert("busyWhileWaiting", waiting);
    params.insert("busyWhileMessagePlays", playing);
    // JSON is for scripts: its values read the same in every language.
    params.insert("flash", FlashSizeText(settings, TWording::AsWritten));
    params.insert("message", MessageLengthText(settings, TWording::AsWritten));
    return params;
}
