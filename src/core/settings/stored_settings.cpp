// Channel records and the parameter record kept in the machine-wide store
// and brought back. The store is opened, used and released within each
// routine; a whole save is one transaction, so an interrupted save leaves
// the previous settings. A save the store refuses ends with its failure in
// the status bar (never the success text of an earlier save) and its error
// thrown to the caller.

#include "core/settings/store_keys.h"
#include "core/device.h"
#include "platform/store.h"

namespace {
// Needs no other global to be initialised first, as it is made from a literal.
const QString MainKey = StoreMainKey();

QString ChannelKey(int n)
{
    return StoreChannelKey(n);
}

// Writes into whichever key the caller has opened; for Channel 0 the same settings are passed here
// once for each channel key that opens.
void WriteChannelValues(TStore& store, const TChannelSettings& settings)
{
    store.WriteInteger(QStringLiteral("AutoAnswer"), settings.AutoAnswer);
    store.WriteInteger(QStringLiteral("SpeakMSG"), settings.SpeakMsg);
    store.WriteInteger(QStringLiteral("Ring"), settings.Ring);
    store.WriteInteger(QStringLiteral("WaitType"), settings.WaitType);
}

// Needs the channel's key open and fills in Channel from the argument. Values wider than their
// field lose the high bits: 257 read as Ring becomes 1, while WaitType holds up to 65535.
TChannelSettings ReadChannelValues(TStore& store, quint8 channel)
{
    TChannelSettings settings;
    settings.Channel = channel;
    settings.AutoAnswer = quint8(store.ReadInteger(QStringLiteral("AutoAnswer")));
    settings.SpeakMsg = quint8(store.ReadInteger(QStringLiteral("SpeakMSG")));
    settings.Ring = quint8(store.ReadInteger(QStringLiteral("Ring")));
    settings.WaitType = quint16(store.ReadInteger(QStringLiteral("WaitType")));
    return settings;
}
}

// Asked anew at the start of each save or load, so a changed storeLocation_ takes effect from the
// next call.
QString TDevice::StoreLocation() const
{
    return storeLocation_.isEmpty() ? TStore::StoreLocation() : storeLocation_;
}

// Returns nothing, so a caller learns of a refused key or channel number only from the log or
// status, while an exception from the store is passed on. Success is told only after Commit.
void TDevice::SaveChannelSettings(const TChannelSettings& settings)
{
    try {
        TStore store(StoreLocation());
        // The order of these two objects matters: the transaction refers to the store and has to
        // be destroyed before it.
        TStoreTransaction save(store);
        if (!store.OpenKey(MainKey, true)) {
            DebugLog(QStringLiteral("Невозможно записать настройки"));
            ShowStatus(QStringLiteral("Невозможно записать настройки!"));
            return;
        }
        // Bounds the loop in LoadChannelSettings(0), and is the full 4 even if one channel is
        // saved. After saving only channel 3 into an empty store, that load tries 1 to 4, logs
        // three missing keys and emits one record.
        store.WriteInteger(QStringLiteral("ChannelsCount"), StoredChannels);
        store.CloseKey();
        if (settings.Channel == 0) {
            for (int n = 1; n <= StoredChannels; ++n) {
                if (!store.OpenKey(ChannelKey(n), true)) {
                    if (verboseLog_)
                        DebugLog(QStringLiteral("Невозможно открыть/создать ключ для канала %1").arg(n));
                    // Skips just this channel; the loop goes on and the commit below covers the
                    // channels that were written.
                    continue;
                }
                WriteChannelValues(store, settings);
                store.CloseKey();
            }
        } else if (settings.Channel <= StoredChannels) {
            if (!store.OpenKey(ChannelKey(settings.Channel), true)) {
                LogAndShow(QStringLiteral("Невозможно сохранить настроки для канала %1").arg(settings.Channel));
                return;
            }
            WriteChannelValues(store, settings);
            store.CloseKey();
        } else {
            if (verboseLog_)
                DebugLog(QStringLiteral("Не верный номер канала для записи настроек в реестр"));
            // Leaves before Commit, so the ChannelsCount written above is not committed either.
            // For a number such as 9 the log gets a line only when verboseLog_ is set.
            return;
        }
        save.Commit();
    } catch (...) {
        // Unwinding has ended the transaction and released the store before these lines run.
        // Rethrowing lets the caller handle the error as well, after the status bar already shows
        // the failure.
        DebugLog(QStringLiteral("Невозможно записать настройки"));
        ShowStatus(QStringLiteral("Невозможно записать настройки!"));
        throw;
    }
    DebugLog(QStringLiteral("Настройки сохранены"));
    ShowStatus(QStringLiteral("Настройки сохранены!"));
}

// Results go out as signals: NoStoredSettings when the main key cannot be opened, otherwise
// StoredChannelLoaded for each channel found. A missing channel key is logged, and does not raise
// NoStoredSettings.
void TDevice::LoadChannelSettings(quint8 channel)
{
    TStore store(StoreLocation(), TStoreAccess::ReadOnly);
    if (!store.OpenKey(MainKey, false)) {
        emit NoStoredSettings();
        return;
    }
    // Has to be read while the main key is open. Only the low 8 bits count, so 256 would give 0
    // and the loop below would not run.
    const quint8 count = quint8(store.ReadInteger(QStringLiteral("ChannelsCount")));
    store.CloseKey();

    // Works on the key that is open at the moment of the call. Slots connected directly run inside
    // the emit, before the key is closed and before the values are logged.
    auto showStored = [&](quint8 n) {
        const TChannelSettings settings = ReadChannelValues(store, n);
        emit StoredChannelLoaded(settings);
        if (verboseLog_) {
            DebugLog(QStringLiteral("--Считаны настройки для канала %1 из реестра--").arg(n));
            DebugLog(QStringLiteral("AutoAnswer = %1").arg(settings.AutoAnswer));
            DebugLog(QStringLiteral("SpeakeMsg = %1").arg(settings.SpeakMsg));
            DebugLog(QStringLiteral("Ring = %1").arg(settings.Ring));
            DebugLog(QStringLiteral("Wait type = %1").arg(settings.WaitType));
            DebugLog(QString(48, QLatin1Char('-')));
        }
    };

    if (channel == 0) {
        // The counter is wider than count, so it can pass 255 and end the loop; the cast to quint8
        // below loses nothing, as n is at most count.
        for (int n = 1; n <= count; ++n) {
            if (!store.OpenKey(ChannelKey(n), false)) {
                DebugLog(QStringLiteral("Не найден раздел настроек для канала %1").arg(n));
                continue;
            }
            showStored(quint8(n));
            DebugLog(QStringLiteral("Получены настройки для канала %1").arg(n));
            store.CloseKey();
        }
        LogAndShow(QStringLiteral("Прочитаны настройки из реестра"));
        return;
    }
    if (!store.OpenKey(ChannelKey(channel), false)) {
        LogAndShow(QStringLiteral("Не найден раздел настроек для канала %1").arg(channel));
        return;
    }
    showStored(channel);
    LogAndShow(QStringLiteral("Почитаны настройки из реестра для канала %1").arg(channel));
    store.CloseKey();
}

// Takes the record from state_.AddSettings as it stands at the call, turns it into bytes and
// stores them as a single value.
void TDevice::SaveAddSettings()
{
    try {
        TStore store(StoreLocation());
        TStoreTransaction save(store);
        if (!store.OpenKey(MainKey, true)) {
            DebugLog(QStringLiteral("Невозможно записать дополнительные настройки"));
            ShowStatus(QStringLiteral("Невозможно записать дополнительные настройки!"));
            return;
        }
        const TAnsSettingsBytes bytes = AnsSettingsToBytes(state_.AddSettings);
        store.WriteBinaryData(QStringLiteral("AddSettings"), bytes.data(), int(bytes.size()));
        save.Commit();
        store.CloseKey();
    } catch (...) {
        DebugLog(QStringLiteral("Невозможно записать дополнительные настройки"));
        ShowStatus(QStringLiteral("Невозможно записать дополнительные настройки!"));
        throw;
    }
    LogAndShow(QStringLiteral("Дополнительные параметры успешно сохранены"));
}

// Replaces state_.AddSettings only when a record of the full length was read. On a missing key or
// a wrong length it returns false and the settings in memory stay as they were.
bool TDevice::LoadAddSettings()
{
    TStore store(StoreLocation(), TStoreAccess::ReadOnly);
    if (!store.OpenKey(MainKey, false)) {
        DebugLog(QStringLiteral("Нет дополнительных настроек для чтения"));
        ShowStatus(QStringLiteral("Нет дополнительных настроек для чтения!"));
        return false;
    }
    TAnsSettingsBytes buffer{};
    const int size = store.ReadBinaryData(QStringLiteral("AddSettings"), buffer.data(), int(buffer.size()));
    bool loaded = false;
    // Compared before decoding, so a record cut short, say 10 bytes, is not mixed with the zeros
    // the buffer started with.
    if (size != AnsSettingsSize) {
        DebugLog(QStringLiteral("Прочитано ошибочное количество данных дополнительных настроек"));
        ShowStatus(QStringLiteral("Ошибка при чтении доп. параметров из реестра"));
    } else {
        state_.AddSettings = AnsSettingsFromBytes(buffer.data());
        DebugLog(QStringLiteral("Прочитаны дополнительные параметры"));
        ShowStatus(QStringLiteral("Прочитаны дополнительные параметры."));
        loaded = true;
    }
    store.CloseKey();
    return loaded;
}
