/*
 * Forwards the settings calls to one backend chosen at construction, and adds what the backends
 * leave out: splitting key paths, checking types and sizes, and turning a missing value or a
 * refused write into an EStoreError that names the value. Values travel between the two layers as
 * TStoreData. The backend keeps the current key, so OpenKey must succeed before values can be read
 * or written.
 */
#include "platform/store.h"

#include "platform/store_backend.h"


#include <cstring>

namespace {

EStoreError GetDataError(const QString& name)
{
    return EStoreError(QStringLiteral("Failed to get data for '%1'").arg(name));
}

EStoreError InvalidTypeError(const QString& name)
{
    return EStoreError(QStringLiteral("Invalid data type for '%1'").arg(name));
}

EStoreError SetDataError(const QString& name)
{
    return EStoreError(QStringLiteral("Failed to set data for '%1'").arg(name));
}

} // namespace

QString TStore::DefaultStoreFile()
{
    return QStringLiteral("/var/lib/quillon/store.sqlite");
}

QString TStore::StoreLocation()
{
    if (!qEnvironmentVariableIsEmpty("QUILLON_STORE"))
        return qEnvironmentVariable("QUILLON_STORE");
#ifdef Q_OS_WIN
    return QString();
#else
    return DefaultStoreFile();
#endif
}

TStore::TStore(const QString& location, TStoreAccess access)
{
#ifdef Q_OS_WIN
    // Only on Windows does an empty location select the registry; elsewhere it reaches the SQLite
    // backend, which throws for it.
    if (location.isEmpty()) {
        backend_ = MakeRegistryStoreBackend(access);
        return;
    }
#endif
    backend_ = MakeSqliteStoreBackend(location, access);
}

TStore::~TStore() = default;

QStringList TStore::KeyPathParts(const QString& path)
{
    // Letter case is kept here, because matching without regard to case is left to the backend.
    return path.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

bool TStore::Exists() const
{
    return backend_->exists();
}

bool TStore::OpenKey(const QString& path, bool canCreate)
{
    const QStringList parts = KeyPathParts(path);
    // A path such as "" or "\" has no parts, and backends count on never being given an empty
    // list.
    if (parts.isEmpty())
        return false;
    return backend_->openKey(parts, canCreate);
}

void TStore::CloseKey()
{
    backend_->closeKey();
}

bool TStore::HasCurrentKey() const
{
    return backend_->hasCurrentKey();
}

qint32 TStore::ReadInteger(const QString& name)
{
    const std::optional<TStoreData> data = backend_->readValue(name);
    if (!data)
        throw GetDataError(name);
    if (data->type != TStoreValueType::Integer)
        throw InvalidTypeError(name);
    return data->integer;
}

void TStore::WriteInteger(const QString& name, qint32 value)
{
    TStoreData data;
    data.type = TStoreValueType::Integer;
    data.integer = value;
    if (!backend_->writeValue(name, data))
        throw SetDataError(name);
}

int TStore::ReadBinaryData(const QString& name, void* buffer, int size)
{
    const std::optional<TStoreData> data = backend_->readValue(name);
    if (!data)
        return 0;
    // A negative size counts as 0, so only an empty value fits it. A shorter value is accepted: 4
    // bytes read into a buffer of 8 give back 4 and leave the rest of the buffer untouched.
    if (data->type != TStoreValueType::Binary || data->binary.size() > qMax(size, 0))
        throw InvalidTypeError(name);
    if (!data->binary.isEmpty())
        std::memcpy(buffer, data->binary.constData(), size_t(data->binary.size()));
    return int(data->binary.size());
}

void TStore::WriteBinaryData(const QString& name, const void* data, int size)
{
    // A negative size must be stopped here, since QByteArray would take it as a request to measure
    // the data up to a null byte. Null data with size 0 is allowed and stores an empty value.
    if (size < 0 || (size > 0 && data == nullptr))
        throw SetDataError(name);
    TStoreData value;
    value.type = TStoreValueType::Binary;
    value.binary = QByteArray(static_cast<const char*>(data), size);
    if (!backend_->writeValue(name, value))
        throw SetDataError(name);
}

QStringList TStore::ValueNames() const
{
    return backend_->valueNames();
}

QStringList TStore::SubKeyNames() const
{
    return backend_->subKeyNames();
}

TStoreValueType TStore::ValueType(const QString& name) const
{
    const std::optional<TStoreData> data = backend_->readValue(name);
    // None also comes back for a value that exists but whose stored type the backend does not
    // recognise.
    return data ? data->type : TStoreValueType::None;
}

int TStore::DataSize(const QString& name) const
{
    const std::optional<TStoreData> data = backend_->readValue(name);
    if (!data)
        return 0;
    // The binary member stays empty for an integer, so its size is given as the fixed 4 bytes.
    return data->type == TStoreValueType::Integer ? int(sizeof(qint32)) : int(data->binary.size());
}

void TStore::BeginTransaction()
{
    backend_->beginTransaction();
}

void TStore::CommitTransaction()
{
    backend_->commitTransaction();
}

void TStore::RollbackTransaction()
{
    backend_->rollbackTransaction();
}
