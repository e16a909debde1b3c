// Whatever the store file holds, loading the channel settings and the
// parameter record either brings values back or reports the store's error;
// it never crashes, reads outside a buffer or leaks.
//
// Input: one byte of switches, then the rest.
//   bit 0  clear: the rest is the store file, byte for byte;
//          set:   the rest describes a sound store, which the store layer
//                 writes: values of any type and contents under the keys
//                 that loading reads (see BuildStore)
//   bit 1  "/log" (the detailed debug lines)
//   bits 2-4  what is loaded, as the window's menu commands load it:
//          0 every channel; 1 to 4 that channel alone; 5 the parameter
//          record; 6 and 7 all of these one after the other
// Each load opens the store anew, and opening it is most of an input's
// time: one load an input lets the fuzzer try several times as many files.
// The file is made afresh for each input.

#include "fuzz_support.h"
#include "core/addparams/ans_settings.h"
#include "core/settings/store_keys.h"
#include "platform/store.h"
#include "sqlite_heap.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace {

// The input's bytes one at a time; zeros once they run out.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    QByteArray Bytes(int count)
    {
        QByteArray bytes;
        for (int i = 0; i < count; ++i)
            bytes.append(char(Byte()));
        return bytes;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

enum class Kind { Missing, Integer, Binary };

// One value: a kind byte (0 missing, 1 integer, 2 binary, by its value mod
// 3; bit 7 spells the name in capitals), then four bytes of an integer or a
// length byte (mod 64) and that many bytes of binary data. Gives back the
// kind written and, for binary data, its size.
Kind WriteValue(TStore& store, Reader& in, const QString& name, int* binarySize = nullptr)
{
    const uint8_t kind = in.Byte();
    const QString spelled = kind & 0x80 ? name.toUpper() : name;
    switch (kind % 3) {
    case 1: {
        quint32 value = 0;
        for (int i = 0; i < 4; ++i)
            value |= quint32(in.Byte()) << (8 * i);
        store.WriteInteger(spelled, qint32(value));
        return Kind::Integer;
    }
    case 2: {
        const QByteArray bytes = in.Bytes(in.Byte() % 64);
        store.WriteBinaryData(spelled, bytes.constData(), int(bytes.size()));
        if (binarySize)
            *binarySize = int(bytes.size());
        return Kind::Binary;
    }
    default:
        return Kind::Missing;
    }
}

// Writes the main key (a byte: present when odd) with ChannelsCount and
// AddSettings, then each of the four channel keys (a byte: present when
// odd) with AutoAnswer, SpeakMSG, Ring and WaitType. True when the store
// holds a parameter record that loading must accept: binary data of the
// record's size.
bool BuildStore(const QString& path, Reader& in)
{
    TStore store(path);
    TStoreTransaction save(store);
    bool wholeRecord = false;
    if (in.Byte() & 1) {
        if (!store.OpenKey(StoreMainKey(), true))
            std::abort();
        WriteValue(store, in, QStringLiteral("ChannelsCount"));
        int size = -1;
        wholeRecord = WriteValue(store, in, QStringLiteral("AddSettings"), &size) == Kind::Binary
                      && size == AnsSettingsSize;
        store.CloseKey();
    }
    for (int n = 1; n <= StoredChannels; ++n) {
        if (!(in.Byte() & 1))
            continue;
        if (!store.OpenKey(StoreChannelKey(n), true))
            std::abort();
        for (const char* name : {"AutoAnswer", "SpeakMSG", "Ring", "WaitType"})
            WriteValue(store, in, QString::fromLatin1(name));
        store.CloseKey();
    }
    save.Commit();
    return wholeRecord;
}

// SQLite's memory comes from the harness's pool (sqlite_heap.h).
const bool kSqliteHeap = [] {
    sqlite_heap::Install();
    return true;
}();

// The fuzzer is the store file's only user, so SQLite's file locks (fcntl
// calls at every read) guard nothing here and only take its time.
const bool kWithoutFileLocks = [] {
    sqlite3_vfs* withoutLocks = sqlite3_vfs_find("unix-none");
    if (!withoutLocks || sqlite3_vfs_register(withoutLocks, 1) != SQLITE_OK)
        std::abort();
    return true;
}();

// While loading, each connection keeps its lock and its page cache from
// one statement to the next instead of checking the file anew (a hot
// journal, a WAL file, the change counter: several system calls) for each
// of the store's reads. Nothing writes the file then, so the checks could
// find nothing; what the store layer reads and how it parses it is the same.
bool exclusiveReads = false;

const bool kExclusiveReadsHook = [] {
    using EntryPoint = void (*)();
    auto keepLock = [](sqlite3* db, char**, const sqlite3_api_routines*) -> int {
        if (exclusiveReads && sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
            std::abort();
        return SQLITE_OK;
    };
    using KeepLock = int (*)(sqlite3*, char**, const sqlite3_api_routines*);
    if (sqlite3_auto_extension(reinterpret_cast<EntryPoint>(static_cast<KeepLock>(keepLock))) != SQLITE_OK)
        std::abort();
    return true;
}();

void Remove(const QString& path)
{
    for (const char* suffix : {"", "-journal", "-wal", "-shm"})
        ::unlink(QFile::encodeName(path + QString::fromLatin1(suffix)).constData());
}

// Loads what the switches choose from the store file at path, as the
// window's menu commands do.
void Load(const QString& path, uint8_t switches, bool wholeRecord)
{
    exclusiveReads = true;
    struct EndOfReads {
        ~EndOfReads() { exclusiveReads = false; }
    } endOfReads;
    fuzz::Core f;
    f.device.SetVerboseLog(switches & 2);
    f.device.SetStoreLocation(path);
    const int load = (switches >> 2) & 7;
    for (quint8 channel = 0; channel <= StoredChannels; ++channel) {
        if (load != channel && load < 6)
            continue;
        try {
            f.device.LoadChannelSettings(channel);
        } catch (const EStoreError&) {
        }
    }
    if (load < 5)
        return;
    bool loaded = false;
    try {
        loaded = f.device.LoadAddSettings();
    } catch (const EStoreError&) {
    }
    if ((switches & 1) && loaded != wholeRecord) {
        std::fprintf(stderr, "fuzz_store: the parameter record was %s\n", loaded ? "taken though not whole" : "refused though whole");
        std::abort();
    }
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    static const QString path = fuzz::ScratchDir() + QStringLiteral("/store.sqlite");
    const long heldBefore = sqlite_heap::Live();
    Remove(path);
    const uint8_t switches = data[0];
    bool wholeRecord = false;
    if (switches & 1) {
        Reader in(data + 1, size - 1);
        wholeRecord = BuildStore(path, in);
    } else {
        fuzz::WriteFileOrDie(path, QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)));
    }
    Load(path, switches, wholeRecord);
    Remove(path);
    if (sqlite_heap::Live() != heldBefore) {
        std::fprintf(stderr, "fuzz_store: SQLite still holds %ld blocks after the input (a connection or statement left open)\n",
                     sqlite_heap::Live() - heldBefore);
        std::abort();
    }
    return 0;
}
