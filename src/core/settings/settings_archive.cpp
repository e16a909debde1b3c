/*
 * Moves channel records and the parameter record between memory and the store, and tells the
 * outcome through report_. Both saves follow one path: open for writing, begin a transaction,
 * write, commit, and only then report success. Both loads open the store read-only. The main key
 * holds ChannelsCount and the parameter record, while each channel has a key of its own, which is
 * why the channel routines close one key before they open the next. Channel records read back
 * leave through Loaded one by one; the parameter record is returned.
 */
#include "core/settings/settings_archive.h"

#include "core/settings/store_keys.h"
#include "platform/store.h"

namespace {
// Built from a literal alone, so it does not depend on the order in which globals of other files
// are initialised.
const QString MainKey = StoreMainKey();

// Status texts of a save the store refused, whether it said so or threw.
constexpr const char* kChannelsNotSaved = QT_TRANSLATE_NOOP("TSettingsArchive", "Невозможно записать настройки!");
// The macro only marks the text for the translation tools and leaves the literal unchanged; the
// translation is looked up when the text is shown, under the same context name.
constexpr const char* kParamsNotSaved =
    QT_TRANSLATE_NOOP("TSettingsArchive", "Невозможно записать дополнительные настройки!");

QString ChannelKey(int n)
{
    return StoreChannelKey(n);
}

// Expects the target channel's key to be open already. The channel number itself is not written,
// because the key's path carries it.
void WriteChannelValues(TStore& store, const TChannelSettings& settings)
{
    store.WriteInteger(QStringLiteral("AutoAnswer"), settings.AutoAnswer);
    store.WriteInteger(QStringLiteral("SpeakMSG"), settings.SpeakMsg);
    store.WriteInteger(QStringLiteral("Ring"), settings.Ring);
    store.WriteInteger(QStringLiteral("WaitType"), settings.WaitType);
}

// Expects the channel's key to be open; the number comes from the caller, as the key has no value
// for it. The casts keep the low bits: a stored 300 comes back as 44 in an 8-bit field, but as 300
// in WaitType.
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

QString TSettingsArchive::Location() const
{
    return location_.isEmpty() ? TStore::StoreLocation() : location_;
}

// Leaves by an early return or an exception before Commit unless the writes were gone through.
// With Channel 5, for example, ChannelsCount has already been written when the number is refused,
// but that write is never committed.
bool TSettingsArchive::SaveChannels(const TChannelSettings& settings)
{
    try {
        TStore store(Location());
        // Declared after store, so on each way out it is destroyed first, while the store it
        // refers to still exists.
        TStoreTransaction save(store);
        if (!store.OpenKey(MainKey, true)) {
            report_.Debug(QStringLiteral("Невозможно записать настройки"));
            report_.Status(QCoreApplication::translate("TSettingsArchive", kChannelsNotSaved));
            return false;
        }
        // LoadChannels(0) takes this as its upper bound. It is 4 even when only channel 2 is being
        // saved, so that a later load looks at channel 2 as well; channels without a key are
        // passed over there.
        store.WriteInteger(QStringLiteral("ChannelsCount"), StoredChannels);
        store.CloseKey();
        if (settings.Channel == 0) {
            for (int n = 1; n <= StoredChannels; ++n) {
                if (!store.OpenKey(ChannelKey(n), true)) {
                    if (report_.Verbose)
                        report_.Debug(QStringLiteral("Невозможно открыть/создать ключ для канала %1").arg(n));
                    // One refused key does not end the save: if channel 3 cannot be opened,
                    // channels 1, 2 and 4 are still written and committed.
                    continue;
                }
                WriteChannelValues(store, settings);
                store.CloseKey();
            }
        } else if (settings.Channel <= StoredChannels) {
            if (!store.OpenKey(ChannelKey(settings.Channel), true)) {
                report_.LogAndShow(tr("Невозможно сохранить настроки для канала %1").arg(settings.Channel));
                return false;
            }
            WriteChannelValues(store, settings);
            store.CloseKey();
        } else {
            if (report_.Verbose)
                report_.Debug(QStringLiteral("Не верный номер канала для записи настроек в реестр"));
            return false;
        }
        save.Commit();
    } catch (...) {
        // The transaction and the store are already destroyed here, as both live inside the try
        // block. The bare throw passes on the same exception with its type kept.
        report_.Debug(QStringLiteral("Невозможно записать настройки"));
        report_.Status(QCoreApplication::translate("TSettingsArchive", kChannelsNotSaved));
        throw;
    }
    report_.Debug(QStringLiteral("Настройки сохранены"));
    report_.Status(tr("Настройки сохранены!"));
    return true;
}

// With 0 the stored count sets the range; with another number only the presence of that channel's
// key decides. Exceptions are not caught here and reach the caller.
bool TSettingsArchive::LoadChannels(quint8 channel)
{
    TStore store(Location(), TStoreAccess::ReadOnly);
    if (!store.OpenKey(MainKey, false)) {
        if (NoneStored)
            NoneStored();
        return false;
    }
    // Read before the main key is closed, since the channel keys are opened in its place. The cast
    // keeps 8 bits, so a stored 260 would count as 4.
    const quint8 count = quint8(store.ReadInteger(QStringLiteral("ChannelsCount")));
    store.CloseKey();

    // Must be called with channel n's key open. Loaded runs before the log lines and while that
    // key is still open.
    auto showStored = [&](quint8 n) {
        const TChannelSettings settings = ReadChannelValues(store, n);
        if (Loaded)
            Loaded(settings);
        if (report_.Verbose) {
            report_.Debug(QStringLiteral("--Считаны настройки для канала %1 из реестра--").arg(n));
            report_.Debug(QStringLiteral("AutoAnswer = %1").arg(settings.AutoAnswer));
            report_.Debug(QStringLiteral("SpeakeMsg = %1").arg(settings.SpeakMsg));
            report_.Debug(QStringLiteral("Ring = %1").arg(settings.Ring));
            report_.Debug(QStringLiteral("Wait type = %1").arg(settings.WaitType));
            report_.Debug(QString(48, QLatin1Char('-')));
        }
    };

    if (channel == 0) {
        // An int counter lets the loop end even at a count of 255, where a quint8 would wrap to 0
        // and go on.
        for (int n = 1; n <= count; ++n) {
            if (!store.OpenKey(ChannelKey(n), false)) {
                report_.Debug(QStringLiteral("Не найден раздел настроек для канала %1").arg(n));
                continue;
            }
            showStored(quint8(n));
            report_.Debug(QStringLiteral("Получены настройки для канала %1").arg(n));
            store.CloseKey();
        }
        report_.LogAndShow(tr("Прочитаны настройки из реестра"));
        return true;
    }
    if (!store.OpenKey(ChannelKey(channel), false)) {
        report_.LogAndShow(tr("Не найден раздел настроек для канала %1").arg(channel));
        return false;
    }
    showStored(channel);
    report_.LogAndShow(tr("Почитаны настройки из реестра для канала %1").arg(channel));
    store.CloseKey();
    return true;
}

// Keeps the record as one binary value, so it is replaced as a whole and not field by field.
bool TSettingsArchive::SaveParams(const TAnsSettings& settings)
{
    try {
        TStore store(Location());
        TStoreTransaction save(store);
        if (!store.OpenKey(MainKey, true)) {
            report_.Debug(QStringLiteral("Невозможно записать дополнительные настройки"));
            report_.Status(QCoreApplication::translate("TSettingsArchive", kParamsNotSaved));
            return false;
        }
        const TAnsSettingsBytes bytes = AnsSettingsToBytes(settings);
        store.WriteBinaryData(QStringLiteral("AddSettings"), bytes.data(), int(bytes.size()));
        save.Commit();
        store.CloseKey();
    } catch (...) {
        report_.Debug(QStringLiteral("Невозможно записать дополнительные настройки"));
        report_.Status(QCoreApplication::translate("TSettingsArchive", kParamsNotSaved));
        throw;
    }
    report_.LogAndShow(tr("Дополнительные параметры успешно сохранены"));
    return true;
}

std::optional<TAnsSettings> TSettingsArchive::LoadParams()
{
    TStore store(Location(), TStoreAccess::ReadOnly);
    if (!store.OpenKey(MainKey, false)) {
        report_.Debug(QStringLiteral("Нет дополнительных настроек для чтения"));
        report_.Status(tr("Нет дополнительных настроек для чтения!"));
        return std::nullopt;
    }
    TAnsSettingsBytes buffer{};
    const int size = store.ReadBinaryData(QStringLiteral("AddSettings"), buffer.data(), int(buffer.size()));
    std::optional<TAnsSettings> loaded;
    // The length is the only check on the record: 24 bytes where 25 are due are not decoded, and
    // the result stays empty.
    if (size != AnsSettingsSize) {
        report_.Debug(QStringLiteral("Прочитано ошибочное количество данных дополнительных настроек"));
        report_.Status(tr("Ошибка при чтении доп. параметров из реестра"));
    } else {
        loaded = AnsSettingsFromBytes(buffer.data());
        report_.Debug(QStringLiteral("Прочитаны дополнительные параметры"));
        report_.Status(tr("Прочитаны дополнительные параметры."));
    }
    store.CloseKey();
    return loaded;
}
