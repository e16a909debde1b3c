#include "cli/stored_listing.h"

#include "cli/cli_session.h"
#include "cli/record_text.h"
#include "core/settings/store_keys.h"
#include "platform/store.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
const char* const ChannelValues[] = {"AutoAnswer", "SpeakMSG", "Ring", "WaitType"};

// A value the window's load could not take, in words; empty when it can.
QString ValueProblem(const TStore& store, const QString& name, TStoreValueType wanted, int wantedSize = 0)
{
    const TStoreValueType type = store.ValueType(name);
    if (type == TStoreValueType::None)
        return QStringLiteral("%1 is missing").arg(name);
    if (type != wanted)
        return QStringLiteral("%1 has the wrong type").arg(name);
    if (wanted == TStoreValueType::Binary && store.DataSize(name) != wantedSize)
        return QStringLiteral("%1 holds %2 bytes, not %3").arg(name).arg(store.DataSize(name)).arg(wantedSize);
    return {};
}
}

int PrintStoredSettings(const QString& location, bool json, QTextStream& out, QTextStream& err)
{
    const QString where = location.isEmpty() ? QStringLiteral("the registry") : location;
    try {
        TStore store(location, TStoreAccess::ReadOnly);
        const bool exists = store.Exists();
        if (!exists || !store.OpenKey(StoreMainKey(), false)) {
            if (json)
                out << QJsonDocument(QJsonObject{{"store", where}, {"exists", exists}, {"stored", false}})
                           .toJson(QJsonDocument::Compact)
                    << Qt::endl;
            else
                out << (exists ? QStringLiteral("No settings are stored in %1.").arg(where)
                               : QStringLiteral("No settings are stored: %1 does not exist yet.").arg(where))
                    << Qt::endl;
            return CliExit::Done;
        }

        QStringList problems;
        QJsonObject result{{"store", where}, {"exists", true}, {"stored", true}};
        QString text = QStringLiteral("Store %1\n").arg(where);

        int count = 0;
        const QString countProblem = ValueProblem(store, QStringLiteral("ChannelsCount"), TStoreValueType::Integer);
        if (countProblem.isEmpty()) {
            count = quint8(store.ReadInteger(QStringLiteral("ChannelsCount")));
            result.insert("channelsCount", count);
            text += QStringLiteral("ChannelsCount %1\n").arg(count);
        } else {
            problems << countProblem;
        }

        QJsonValue params;
        TAnsSettingsBytes record{};
        const QString paramsProblem = ValueProblem(store, QStringLiteral("AddSettings"), TStoreValueType::Binary,
                                                   AnsSettingsSize);
        if (paramsProblem.isEmpty()) {
            store.ReadBinaryData(QStringLiteral("AddSettings"), record.data(), int(record.size()));
            params = ParamsJson(AnsSettingsFromBytes(record.data()));
        } else if (store.ValueType(QStringLiteral("AddSettings")) != TStoreValueType::None) {
            problems << paramsProblem;
        }
        store.CloseKey();

        // As loading all channels takes them: without a usable ChannelsCount
        // none (the load fails), else channels 1 to its low byte.
        QJsonArray channels;
        for (int n = 1; n <= StoredChannels; ++n) {
            if (!countProblem.isEmpty() || n > count) {
                channels.append(QJsonValue());
                text += countProblem.isEmpty()
                    ? QStringLiteral("Channel %1: not loaded (ChannelsCount is %2)\n").arg(n).arg(count)
                    : QStringLiteral("Channel %1: cannot be loaded\n").arg(n);
                continue;
            }
            if (!store.OpenKey(StoreChannelKey(n), false)) {
                channels.append(QJsonValue());
                text += QStringLiteral("Channel %1: not stored\n").arg(n);
                continue;
            }
            QStringList channelProblems;
            for (const char* name : ChannelValues) {
                const QString problem = ValueProblem(store, QLatin1String(name), TStoreValueType::Integer);
                if (!problem.isEmpty())
                    channelProblems << QStringLiteral("channel %1: %2").arg(n).arg(problem);
            }
            if (!channelProblems.isEmpty()) {
                problems << channelProblems;
                channels.append(QJsonValue());
                text += QStringLiteral("Channel %1: cannot be loaded\n").arg(n);
                store.CloseKey();
                continue;
            }
            // As loading takes them: the low bits of each value.
            TChannelSettings settings;
            settings.AutoAnswer = quint8(store.ReadInteger(QStringLiteral("AutoAnswer")));
            settings.SpeakMsg = quint8(store.ReadInteger(QStringLiteral("SpeakMSG")));
            settings.Ring = quint8(store.ReadInteger(QStringLiteral("Ring")));
            settings.WaitType = quint16(store.ReadInteger(QStringLiteral("WaitType")));
            channels.append(ChannelJson(n, settings));
            text += ChannelLine(n, settings) + u'\n';
            store.CloseKey();
        }
        result.insert("channels", channels);
        result.insert("params", params);
        if (paramsProblem.isEmpty())
            text += QStringLiteral("Additional parameters:\n") + ParamsText(AnsSettingsFromBytes(record.data()));
        else
            text += QStringLiteral("Additional parameters: not stored\n");

        if (json) {
            result.insert("problems", QJsonArray::fromStringList(problems));
            out << QJsonDocument(result).toJson(QJsonDocument::Compact) << Qt::endl;
        } else {
            out << text << Qt::flush;
            for (const QString& problem : problems)
                err << QStringLiteral("quillon-cli: %1").arg(problem) << Qt::endl;
        }
        return CliExit::Done;
    } catch (const EStoreError& error) {
        err << QStringLiteral("quillon-cli: the store cannot be read: %1").arg(error.Message()) << Qt::endl;
        return CliExit::StoreUnusable;
    }
}
