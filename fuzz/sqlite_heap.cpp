#include "sqlite_heap.h"

#include <sanitizer/asan_interface.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <sys/mman.h>

namespace {

class SqliteHeap {
public:
    static void Install()
    {
        static const sqlite3_mem_methods methods = {
            &Malloc, &Free, &Realloc, &Size, &Roundup, &Init, &Shutdown, nullptr};
        if (sqlite3_config(SQLITE_CONFIG_SINGLETHREAD) != SQLITE_OK
            || sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) != SQLITE_OK
            || sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) != SQLITE_OK
            || sqlite3_config(SQLITE_CONFIG_LOOKASIDE, 0, 0) != SQLITE_OK
            || sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0) != SQLITE_OK)
            std::abort();
    }

    // Blocks SQLite holds now.
    static long Live() { return live_; }

private:
    // A block: a header (its class and the size SQLite asked for), the
    // bytes, and at least kRedZone poisoned bytes. Classes are 32 bytes to
    // 256 KiB; a larger request is mapped on its own and unmapped when freed.
    struct Header {
        uint32_t sizeClass;
        uint32_t size;
        Header* nextFree;  // while in its class's queue of freed blocks
    };
    static constexpr int kHeader = int(sizeof(Header));
    static constexpr int kRedZone = 16;
    static constexpr uint32_t kClasses = 14;
    static constexpr uint32_t kLarge = kClasses;
    static constexpr size_t kHeldFree = 64;

    static int BlockSize(uint32_t sizeClass) { return 32 << sizeClass; }
    static int Usable(uint32_t sizeClass) { return BlockSize(sizeClass) - kHeader - kRedZone; }

    static Header ReadHeader(void* bytes)
    {
        auto* header = static_cast<Header*>(bytes) - 1;
        ASAN_UNPOISON_MEMORY_REGION(header, kHeader);
        const Header copy = *header;
        ASAN_POISON_MEMORY_REGION(header, kHeader);
        return copy;
    }

    static void* Malloc(int size)
    {
        if (size <= 0)
            return nullptr;
        uint32_t sizeClass = 0;
        while (sizeClass < kClasses && Usable(sizeClass) < size)
            ++sizeClass;
        Header* header = nullptr;
        if (sizeClass == kLarge) {
            header = static_cast<Header*>(Map(LargeMapping(size)));
            if (!header)
                return nullptr;
            ASAN_POISON_MEMORY_REGION(header, LargeMapping(size));
        } else if (free_[sizeClass].count > kHeldFree) {
            header = free_[sizeClass].PopOldest();
        } else {
            header = static_cast<Header*>(Carve(size_t(BlockSize(sizeClass))));
            if (!header)
                return nullptr;
            ASAN_POISON_MEMORY_REGION(header, size_t(BlockSize(sizeClass)));
        }
        ASAN_UNPOISON_MEMORY_REGION(header, kHeader);
        *header = Header{sizeClass, uint32_t(size), nullptr};
        ASAN_POISON_MEMORY_REGION(header, kHeader);
        ASAN_UNPOISON_MEMORY_REGION(header + 1, size_t(size));
        ++live_;
        return header + 1;
    }

    static void Free(void* bytes)
    {
        if (!bytes)
            return;
        const Header header = ReadHeader(bytes);
        --live_;
        auto* block = static_cast<Header*>(bytes) - 1;
        if (header.sizeClass == kLarge) {
            // Memory mapped here later must not find this block's poison.
            ASAN_UNPOISON_MEMORY_REGION(block, LargeMapping(int(header.size)));
            ::munmap(block, LargeMapping(int(header.size)));
            return;
        }
        ASAN_POISON_MEMORY_REGION(bytes, size_t(Usable(header.sizeClass)));
        free_[header.sizeClass].Push(block);
    }

    // The pool's memory is mapped, not taken from the sanitizer's
    // allocator: the fuzzer then sees no allocation without its free after
    // an input (which would make it look for leaks every time the pool
    // grows), and the leak check has no blocks of SQLite's to scan.
    static void* Map(size_t bytes)
    {
        void* memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        return memory == MAP_FAILED ? nullptr : memory;
    }

    static size_t LargeMapping(int size)
    {
        const size_t page = 4096;
        return (size_t(kHeader) + size_t(size) + page - 1) / page * page;
    }

    // A class block from the current slab of 1 MiB; slabs are never
    // given back.
    static void* Carve(size_t bytes)
    {
        static char* next = nullptr;
        static char* end = nullptr;
        if (size_t(end - next) < bytes) {
            const size_t slab = std::max<size_t>(size_t(1) << 20, bytes);
            next = static_cast<char*>(Map(slab));
            if (!next)
                return nullptr;
            end = next + slab;
        }
        void* block = next;
        next += bytes;
        return block;
    }

    static void* Realloc(void* bytes, int size)
    {
        void* moved = Malloc(size);
        if (moved && bytes)
            std::memcpy(moved, bytes, size_t(std::min<int>(size, Size(bytes))));
        if (moved)
            Free(bytes);
        return moved;
    }

    static int Size(void* bytes) { return bytes ? int(ReadHeader(bytes).size) : 0; }
    static int Roundup(int size) { return (size + 7) & ~7; }
    static int Init(void*) { return SQLITE_OK; }
    static void Shutdown(void*) {}

    // A class's freed blocks, oldest first, linked through their headers
    // (so that keeping them allocates nothing). Zero when the program
    // starts, as static storage is.
    struct FreeQueue {
        Header* oldest;
        Header* newest;
        size_t count;

        void Push(Header* block)
        {
            ASAN_UNPOISON_MEMORY_REGION(block, kHeader);
            block->nextFree = nullptr;
            ASAN_POISON_MEMORY_REGION(block, kHeader);
            if (newest) {
                ASAN_UNPOISON_MEMORY_REGION(newest, kHeader);
                newest->nextFree = block;
                ASAN_POISON_MEMORY_REGION(newest, kHeader);
            } else {
                oldest = block;
            }
            newest = block;
            ++count;
        }

        Header* PopOldest()
        {
            Header* block = oldest;
            ASAN_UNPOISON_MEMORY_REGION(block, kHeader);
            oldest = block->nextFree;
            ASAN_POISON_MEMORY_REGION(block, kHeader);
            if (!oldest)
                newest = nullptr;
            --count;
            return block;
        }
    };

    static inline FreeQueue free_[kClasses];
    static inline long live_ = 0;
};


}  // namespace

namespace sqlite_heap {

void Install()
{
    SqliteHeap::Install();
}

long Live()
{
    return SqliteHeap::Live();
}

}  // namespace sqlite_heap
