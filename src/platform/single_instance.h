#pragma once
// The single-instance lock: a system-wide named lock that the operating
// system releases when the process ends, also after a crash.

#include <QString>

// The name every instance of the program locks.
inline constexpr const char* kSingleInstanceLockName = "Quillon_v2";

class TSingleInstanceLock {
public:
    enum class State {
        Acquired,        // this process holds the lock
        HeldElsewhere,   // another running process holds it
        Unavailable,     // the lock could not be made; run on as if it were held
    };

    // Takes the lock in one atomic step. name: a plain name of letters,
    // digits, "_", "-" and "."; anything else makes the lock unavailable.
    explicit TSingleInstanceLock(const QString& name = QString::fromLatin1(kSingleInstanceLockName));
    ~TSingleInstanceLock();

    TSingleInstanceLock(const TSingleInstanceLock&) = delete;
    TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

    State state() const { return state_; }
    bool anotherInstanceRunning() const { return state_ == State::HeldElsewhere; }

    // Where the lock of this name lives: a lock file in the session's runtime
    // folder (XDG_RUNTIME_DIR) or, without one, in <temp>/quillon-<uid>, a
    // folder of this user's own that is made (mode 0700) when missing. Empty
    // when no such folder can be had (then the lock is unavailable), and on
    // Windows, where the lock is a named mutex.
    static QString lockFilePath(const QString& name);

private:
    State state_ = State::Unavailable;
#ifdef Q_OS_WIN
    void* mutex_ = nullptr;
#else
    int fd_ = -1;
#endif
};
