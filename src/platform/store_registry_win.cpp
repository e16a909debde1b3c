// The settings store on Windows: the registry under HKEY_LOCAL_MACHINE.
// Keys are opened with full access; a key that may only be read (a user
// without administrator rights) is still opened for loading. The registry
// makes each value write atomic on its own but offers no transaction over
// several: a group's commit flushes the key to disk, and a rollback undoes
// nothing.

#include "platform/store_backend.h"

#ifdef Q_OS_WIN

#include <windows.h>

#include <cstring>
#include <iterator>

namespace {

// Holds at most one open registry handle, the current key, which all value calls work on. The
// handle is owned here: it is closed when another key replaces it, on closeKey and on destruction.
class TRegistryStore final : public TStoreBackend {
public:
    explicit TRegistryStore(TStoreAccess access) : access_(access) {}
    ~TRegistryStore() override { closeKey(); }

    bool exists() const override { return true; }

    bool openKey(const QStringList& parts, bool canCreate) override
    {
        const std::wstring path = parts.join(QLatin1Char('\\')).toStdWString();
        HKEY key = nullptr;
        LONG rc;
        if (canCreate) {
            // Creating a key is a write, so read-only access is refused before the registry is
            // touched, even if the key already exists.
            if (access_ == TStoreAccess::ReadOnly)
                return false;
            // This call opens a key that exists and otherwise creates it with every missing key
            // above it. Non-volatile keys are kept across a restart.
            rc = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                 KEY_ALL_ACCESS, nullptr, &key, nullptr);
        } else {
            // Starting from "access denied" sends read-only access straight to the KEY_READ open
            // below. With read-write access that open is tried only if full access was denied;
            // another error, such as a missing key, ends in false.
            rc = ERROR_ACCESS_DENIED;
            if (access_ == TStoreAccess::ReadWrite)
                rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &key);
            if (rc == ERROR_ACCESS_DENIED)
                rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key);
        }
        if (rc != ERROR_SUCCESS)
            return false;
        // The old key is closed only once the new one is open, so a failed open leaves the current
        // key as it was.
        closeKey();
        key_ = key;
        return true;
    }

    void closeKey() override
    {
        if (key_)
            RegCloseKey(key_);
        // Cleared so that a second close, such as the destructor's after an explicit one, does
        // nothing.
        key_ = nullptr;
    }

    bool hasCurrentKey() const override { return key_ != nullptr; }

    std::optional<TStoreData> readValue(const QString& name) const override
    {
        if (!key_)
            return std::nullopt;
        const std::wstring wname = name.toStdWString();
        DWORD type = 0;
        DWORD size = 0;
        // Without a buffer this call gives only the size, which the second call needs to fetch the
        // bytes.
        if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return std::nullopt;
        QByteArray bytes(qsizetype(size), '\0');
        if (RegQueryValueExW(key_, wname.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(bytes.data()), &size)
            != ERROR_SUCCESS)
            return std::nullopt;
        // The second call sets size to the bytes it really delivered, so the array is cut to that.
        bytes.resize(qsizetype(size));
        TStoreData data;
        // A value of another registry type, such as a string, keeps type None but is still
        // returned, so TStore reports an invalid type instead of missing data.
        if (type == REG_DWORD && size == sizeof(DWORD)) {
            data.type = TStoreValueType::Integer;
            DWORD value = 0;
            memcpy(&value, bytes.constData(), sizeof value);
            // The sign survives the unsigned registry type: -1 is written as 0xFFFFFFFF and read
            // back as -1.
            data.integer = qint32(value);
        } else if (type == REG_BINARY) {
            data.type = TStoreValueType::Binary;
            data.binary = bytes;
        }
        return data;
    }

    bool writeValue(const QString& name, const TStoreData& data) override
    {
        // A key that could be opened only for reading passes this check under read-write access;
        // the registry then refuses the write itself, which also gives false.
        if (!key_ || access_ == TStoreAccess::ReadOnly)
            return false;
        const std::wstring wname = name.toStdWString();
        if (data.type == TStoreValueType::Integer) {
            const DWORD value = DWORD(data.integer);
            return RegSetValueExW(key_, wname.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                  sizeof value) == ERROR_SUCCESS;
        }
        return RegSetValueExW(key_, wname.c_str(), 0, REG_BINARY,
                              reinterpret_cast<const BYTE*>(data.binary.constData()), DWORD(data.binary.size()))
            == ERROR_SUCCESS;
    }

    QStringList valueNames() const override
    {
        QStringList names;
        wchar_t name[16384];
        for (DWORD i = 0;; ++i) {
            // The length goes in as the buffer's capacity and comes out as the name's length
            // without its terminating null, so it must be set again in each round.
            DWORD length = DWORD(std::size(name));
            if (RegEnumValueW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names << QString::fromWCharArray(name, int(length));
        }
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    QStringList subKeyNames() const override
    {
        QStringList names;
        // Room for the longest key name the registry allows, 255 characters, and its terminating
        // null.
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD length = DWORD(std::size(name));
            if (RegEnumKeyExW(key_, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            names << QString::fromWCharArray(name, int(length));
        }
        // The registry promises no order for enumerated names, so they are sorted here as TStore's
        // listing requires.
        names.sort(Qt::CaseInsensitive);
        return names;
    }

    void beginTransaction() override {}
    void commitTransaction() override
    {
        // The group may end with no key open; the flush is then asked of the root key.
        RegFlushKey(key_ ? key_ : HKEY_LOCAL_MACHINE);
    }
    void rollbackTransaction() override {}

private:
    TStoreAccess access_;
    HKEY key_ = nullptr;
};

} // namespace

std::unique_ptr<TStoreBackend> MakeRegistryStoreBackend(TStoreAccess access)
{
    return std::make_unique<TRegistryStore>(access);
}

#endif
