#pragma once
// The single-instance lock: a system-wide named lock that the operating
// system releases when the process ends, also after a crash. On Linux it is
// a lock (flock) on a file of the user's own: the holder removes the file
// when it lets go (at the program's end); a file left by a process that was
// killed is locked by nobody and taken over by the next instance.

#include <QCoreApplication>
#include <QString>

// The name every instance of the program locks.
inline constexpr const char* kSingleInstanceLockName = "Quillon_v2";

// What stands where the lock's folder should be, when it may not hold the
// lock: the facts, worded by TSingleInstanceLock::refusal().
struct TLockRefusal {
    enum Kind {
        None,
        Link,           // a symbolic link, not a folder
        NotFolder,      // something else that is no folder
        OtherOwner,     // a folder of another user (Owner)
        OpenToOthers,   // this user's folder with permissions Mode instead of 0700
    };
    Kind What = None;
    QString Folder;
    uint Owner = 0;
    uint Mode = 0;
};

class TSingleInstanceLock {
    Q_DECLARE_TR_FUNCTIONS(TSingleInstanceLock)
public:
    enum class State {
        Acquired,        // this process holds the lock
        HeldElsewhere,   // another running process holds it
        Refused,         // the lock's folder is not this user's alone (see lockFilePath): another
                         // instance cannot be ruled out, so this one must not start; refusal() says why
        Unavailable,     // the lock could not be made; run on as if it were held
    };

    // Takes the lock in one atomic step. name: a plain name of letters,
    // digits, "_", "-" and "."; anything else makes the lock unavailable.
    // Only a regular file of this user's is locked: a link, or anything
    // else, in the lock file's place makes the lock unavailable.
    explicit TSingleInstanceLock(const QString& name = QString::fromLatin1(kSingleInstanceLockName));
    // Lets go of the lock and removes its file (and, without a runtime
    // folder, the user's own lock folder when nothing else is left in it).
    ~TSingleInstanceLock();

    TSingleInstanceLock(const TSingleInstanceLock&) = delete;
    TSingleInstanceLock& operator=(const TSingleInstanceLock&) = delete;

    State state() const { return state_; }
    // Whether this instance must not go on: another one holds the lock, or
    // the lock was refused, and then another one may be running unseen.
    bool anotherInstanceRunning() const { return state_ == State::HeldElsewhere || state_ == State::Refused; }
    // Why the lock was refused, in words for the user in the language in
    // force when it is asked (it is also written to the standard error
    // output); empty unless the state is Refused.
    QString refusal() const;

    // Where the lock of this name lives: a lock file in the session's runtime
    // folder (XDG_RUNTIME_DIR) or, without one, in <temp>/quillon-<uid>, a
    // folder of this user's own that is made (mode 0700) when missing. What
    // stands there is used only when it is a folder (not a link to one) of
    // this user with mode 0700; anything else could be another user's doing,
    // and the lock is then refused. Empty when no such folder can be had
    // (then the lock is refused or unavailable), and on Windows, where the
    // lock is a named mutex.
    static QString lockFilePath(const QString& name);

private:
    State state_ = State::Unavailable;
    TLockRefusal refusal_;
#ifdef Q_OS_WIN
    void* mutex_ = nullptr;
#else
    int fd_ = -1;          // the locked file
    int folderFd_ = -1;    // its folder, for removing the file on release
    QByteArray fileName_;  // its name in that folder
    QString ownFolder_;    // <temp>/quillon-<uid>, when the lock lives there
#endif
};
