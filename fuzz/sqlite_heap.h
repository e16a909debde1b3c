#pragma once
// SQLite's memory comes from a pool of the harness's own instead of the
// sanitizer's allocator, which spent half the fuzzer's time on SQLite's
// thousands of small allocations an input (stack traces, quarantine,
// the fuzzer's malloc hooks). The sanitizer's checks stay: only the bytes
// SQLite asked for are addressable, so the store layer reading past memory
// of SQLite's, or reading it after SQLite freed it, is reported as before
// (a freed block waits behind the class's next kHeldFree frees before it
// is handed out again). And since the pool knows which blocks
// are out, a connection or statement the store layer left open shows up
// as a block still out when the input is done (see Live).
// SQLite's own lookaside and page-cache pools are off, so that every
// allocation comes here and is checked. The fuzzer has one thread and
// counts no memory, so SQLite's mutexes and its memory statistics (a
// mutex and a size look-up at every allocation) are off too.
//
// The pool is the harness, not code under test: it is built without the
// fuzzer's coverage hooks, so that its size classes neither steer the
// fuzzer nor take its time. The sanitizer still checks it.

namespace sqlite_heap {

// Makes the pool SQLite's allocator; before SQLite is first used.
void Install();

// Blocks SQLite holds now.
long Live();

}  // namespace sqlite_heap
