#pragma once
// What a store backend does for TStore (platform/store.h): the SQLite file,
// or the Windows registry. TStore keeps the error texts and the rules about
// types and sizes; a backend only finds, reads and writes.

#include "platform/store.h"

#include <QByteArray>
#include <QStringList>

#include <optional>

struct TStoreData {
    TStoreValueType type = TStoreValueType::None;
    qint32 integer = 0;
    QByteArray binary;
};

class TStoreBackend {
public:
    virtual ~TStoreBackend() = default;

    virtual bool exists() const = 0;
    // parts: KeyPathParts of the path, never empty.
    virtual bool openKey(const QStringList& parts, bool canCreate) = 0;
    virtual void closeKey() = 0;
    virtual bool hasCurrentKey() const = 0;

    // Of the current key. readValue: nullopt when the value is missing.
    virtual std::optional<TStoreData> readValue(const QString& name) const = 0;
    // false when the store refuses the write.
    virtual bool writeValue(const QString& name, const TStoreData& data) = 0;
    virtual QStringList valueNames() const = 0;
    virtual QStringList subKeyNames() const = 0;

    virtual void beginTransaction() = 0;
    virtual void commitTransaction() = 0;
    virtual void rollbackTransaction() = 0;
};

std::unique_ptr<TStoreBackend> MakeSqliteStoreBackend(const QString& file, TStoreAccess access);
#ifdef Q_OS_WIN
std::unique_ptr<TStoreBackend> MakeRegistryStoreBackend(TStoreAccess access);
#endif
