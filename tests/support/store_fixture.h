#pragma once
// The device core over the fake port, whose machine-wide store is a file in
// a temporary folder of its own, with helpers that write and read that store
// directly.

#include "device_fixture.h"
#include "platform/store.h"

#include <QTemporaryDir>
#include <QtTest>

inline const QString MainKey = "SOFTWARE\\Brantel\\KT-52N\\";

inline QString ChannelKey(int n)
{
    return MainKey + QString("Channel_%1").arg(n);
}

struct StoreFixture : DeviceFixture {
    explicit StoreFixture(bool verbose = false) : DeviceFixture(verbose)
    {
        device->SetStoreLocation(dir.filePath("store.sqlite"));
        QObject::connect(device.get(), &TDevice::StoredChannelLoaded, device.get(),
                         [this](const TChannelSettings& s) { loaded.append(s); });
        QObject::connect(device.get(), &TDevice::NoStoredSettings, device.get(), [this] { ++noneStored; });
    }
    QString Path() const { return device->StoreLocation(); }

    // Writes channel values straight into the store.
    void Store(int n, qint32 rings, qint32 speak, qint32 ring, qint32 wait, qint32 count = 4)
    {
        TStore store(Path());
        QVERIFY(store.OpenKey(MainKey, true));
        store.WriteInteger("ChannelsCount", count);
        QVERIFY(store.OpenKey(ChannelKey(n), true));
        store.WriteInteger("AutoAnswer", rings);
        store.WriteInteger("SpeakMSG", speak);
        store.WriteInteger("Ring", ring);
        store.WriteInteger("WaitType", wait);
    }
    // The four values under a channel key; empty when the key is missing.
    QList<qint32> Stored(int n)
    {
        TStore store(Path(), TStoreAccess::ReadOnly);
        if (!store.OpenKey(ChannelKey(n), false))
            return {};
        return {store.ReadInteger("AutoAnswer"), store.ReadInteger("SpeakMSG"), store.ReadInteger("Ring"),
                store.ReadInteger("WaitType")};
    }
    qint32 StoredCount()
    {
        TStore store(Path(), TStoreAccess::ReadOnly);
        return store.OpenKey(MainKey, false) ? store.ReadInteger("ChannelsCount") : -1;
    }

    QTemporaryDir dir;
    QList<TChannelSettings> loaded;
    int noneStored = 0;
};

// A parameter record whose bytes are 0x30, 0x31, ...
inline QByteArray RecordBytes()
{
    QByteArray bytes;
    for (int i = 0; i < AnsSettingsSize; ++i)
        bytes.append(char(0x30 + i));
    return bytes;
}
