#pragma once
// The machine-wide settings store: named, typed values (32-bit integers and
// binary data) under keys that are backslash-separated paths, such as
// "SOFTWARE\Brantel\KT-52N\Channel_1". Key paths and value names are matched
// without regard to letter case; a key path is always taken from the root,
// and empty parts (a trailing or doubled backslash) are ignored.
//
// A TStore is made, used and released within one routine. On Linux it is an
// SQLite file (StoreLocation()); on Windows, without QUILLON_STORE, it is the
// registry under HKEY_LOCAL_MACHINE. Each write is durable when it returns;
// several writes made while a TStoreTransaction is alive become durable
// together at its Commit(), or not at all.

#include "platform/app_errors.h"

#include <QString>
#include <QStringList>

#include <memory>

// A read or write of a value that the store cannot carry out: the texts
// "Failed to get data for '%s'", "Invalid data type for '%s'" and
// "Failed to set data for '%s'", with the value's name.
class EStoreError : public EAppError {
public:
    using EAppError::EAppError;
};

// The store as a whole cannot be used: its file is damaged, is not a
// settings store of this program, cannot be opened (it or a folder on its
// path is a symbolic link, or it holds an interrupted save that this user
// may not undo), or a group of writes could not be made durable. The
// message names the file; the file is left exactly as it was found.
class EStoreFileError : public EStoreError {
public:
    enum class Kind { CannotOpen, NotAStore, Damaged, CommitFailed };
    EStoreFileError(Kind kind, const QString& location, const QString& message)
        : EStoreError(message), kind_(kind), location_(location) {}
    Kind kind() const { return kind_; }
    QString location() const { return location_; }

private:
    Kind kind_;
    QString location_;
};

enum class TStoreAccess {
    ReadWrite,   // read and write where the file allows it, else read only
    ReadOnly,    // never write: every write is refused (an interrupted save
                 // is still undone where the file may be written)
};

enum class TStoreValueType { None, Integer, Binary };

class TStoreBackend;

class TStore {
public:
    // Opens the store at location: an SQLite file path or, on Windows, an
    // empty text for the registry. A missing file is not created here (a
    // store that is only read never creates it); the first OpenKey with
    // canCreate creates the file, not its folder. Throws EStoreFileError
    // when an existing file is damaged, not a store or cannot be opened, and
    // when the file is reached through a symbolic link. A save that was
    // killed before its commit is undone here where the file may be written.
    explicit TStore(const QString& location = StoreLocation(), TStoreAccess access = TStoreAccess::ReadWrite);
    ~TStore();
    TStore(const TStore&) = delete;
    TStore& operator=(const TStore&) = delete;

    // Where the store lives: the file that QUILLON_STORE names; when it is
    // unset or empty, /var/lib/quillon/store.sqlite, or on Windows the
    // registry (empty text).
    static QString StoreLocation();
    static QString DefaultStoreFile();

    // True when the store file (or the registry) exists. A missing file
    // holds no keys.
    bool Exists() const;

    // Makes the key at path the current key. canCreate: the key and every key
    // above it are created when missing; false when the store cannot be
    // written (or the file cannot be created). Without canCreate: false when
    // the key does not exist. On false the current key stays as it was.
    bool OpenKey(const QString& path, bool canCreate);
    void CloseKey();
    bool HasCurrentKey() const;

    // The integer value called name of the current key. Throws EStoreError
    // "Failed to get data for 'name'" when it is missing and "Invalid data
    // type for 'name'" when it is not an integer.
    qint32 ReadInteger(const QString& name);
    // Throws "Failed to set data for 'name'" when the store refuses it.
    void WriteInteger(const QString& name, qint32 value);

    // Copies the binary value called name into buffer and gives back its
    // size; 0 when it is missing (buffer untouched). Throws "Invalid data
    // type for 'name'" when it is not binary or longer than size.
    int ReadBinaryData(const QString& name, void* buffer, int size);
    // Throws "Failed to set data for 'name'" when the store refuses it.
    void WriteBinaryData(const QString& name, const void* data, int size);

    // For listing: the values and subkeys of the current key, spelled as
    // they were first written and sorted without regard to case, and a
    // value's type and size (None and 0 when it is missing).
    QStringList ValueNames() const;
    QStringList SubKeyNames() const;
    TStoreValueType ValueType(const QString& name) const;
    int DataSize(const QString& name) const;

    // Used by TStoreTransaction.
    void BeginTransaction();
    void CommitTransaction();
    void RollbackTransaction();

    // Key paths as the store compares them: the parts between backslashes,
    // empty ones dropped.
    static QStringList KeyPathParts(const QString& path);

private:
    std::unique_ptr<TStoreBackend> backend_;
};

// Groups every write made while it lives into one transaction: Commit()
// makes them durable together; without Commit() (an error, a return) they are
// all undone when it goes out of scope. One at a time per store. The file may
// still be missing when the transaction begins; it is created by the first
// write that needs it.
class TStoreTransaction {
public:
    explicit TStoreTransaction(TStore& store) : store_(store) { store_.BeginTransaction(); }
    ~TStoreTransaction()
    {
        if (!done_)
            store_.RollbackTransaction();
    }
    TStoreTransaction(const TStoreTransaction&) = delete;
    TStoreTransaction& operator=(const TStoreTransaction&) = delete;

    // Throws EStoreFileError (CommitFailed) when the writes cannot be made
    // durable; they are then undone. A write refused within the group is
    // undone by itself and the others stand, unless the store had to undo
    // the whole group: then this throws as well.
    void Commit()
    {
        done_ = true;
        store_.CommitTransaction();
    }

private:
    TStore& store_;
    bool done_ = false;
};
