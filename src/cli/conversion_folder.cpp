#include "cli/conversion_folder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#ifdef Q_OS_WIN

bool TConversionFolder::Make()
{
    const QString path =
        QDir(QDir::tempPath()).filePath(QStringLiteral("quillon-cli-%1").arg(QCoreApplication::applicationPid()));
    if (!path_.isEmpty() || !QDir().mkdir(path))
        return false;
    path_ = path;
    return true;
}

TConversionFolder::~TConversionFolder()
{
    if (!path_.isEmpty())
        QDir(path_).removeRecursively();
}

#else

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <iterator>
#include <unistd.h>

namespace {

// The signals that end the program where it stands unless handled.
constexpr int kEndingSignals[] = {SIGPIPE, SIGINT, SIGTERM, SIGHUP};
constexpr std::size_t kSignalCount = std::size(kEndingSignals);

// What the signal handler needs, kept where it may read it: the folder's
// path, whether it is to be removed, and the handlers found before.
char gFolderPath[PATH_MAX];
volatile sig_atomic_t gArmed = 0;
bool gInUse = false;
struct sigaction gPrevious[kSignalCount];
bool gInstalled[kSignalCount];

bool IsDotEntry(const char* name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// Removes what the folder holds and then the folder, only with calls a signal
// handler may make. Nothing in it is followed: entries are unlinked, a link
// in the folder's place is not opened. When something was made in it while
// it was read, it is read again.
void RemoveFolder(const char* path)
{
    for (int pass = 0; pass < 3; ++pass) {
        const int folder = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (folder < 0)
            return;   // gone already
        alignas(dirent64) char entries[4096];
        ssize_t got;
        while ((got = ::getdents64(folder, entries, sizeof entries)) > 0) {
            for (ssize_t at = 0; at < got;) {
                const auto* entry = reinterpret_cast<const dirent64*>(entries + at);
                at += entry->d_reclen;
                if (!IsDotEntry(entry->d_name))
                    ::unlinkat(folder, entry->d_name, 0);
            }
        }
        ::close(folder);
        if (::rmdir(path) == 0 || errno != ENOTEMPTY)
            return;
    }
}

extern "C" void RemoveFolderAndEnd(int signalNumber)
{
    if (gArmed)
        RemoveFolder(gFolderPath);
    // The signal's own end follows: the default action, raised again (it is
    // delivered as this handler returns).
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    ::sigaction(signalNumber, &defaultAction, nullptr);
    ::raise(signalNumber);
}

sigset_t EndingSignalSet()
{
    sigset_t set;
    sigemptyset(&set);
    for (const int signalNumber : kEndingSignals)
        sigaddset(&set, signalNumber);
    return set;
}

} // namespace

bool TConversionFolder::Make()
{
    if (gInUse || !path_.isEmpty())
        return false;
    const QByteArray pattern = QFile::encodeName(QDir(QDir::tempPath()).filePath(QStringLiteral("quillon-cli-XXXXXX")));
    if (pattern.size() >= qsizetype(sizeof gFolderPath))
        return false;

    // No signal between the folder's making and the handlers' arming.
    const sigset_t ending = EndingSignalSet();
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &ending, &before);
    std::memcpy(gFolderPath, pattern.constData(), size_t(pattern.size()) + 1);
    const bool made = ::mkdtemp(gFolderPath) != nullptr;
    if (made) {
        gInUse = true;
        gArmed = 1;
        path_ = QFile::decodeName(gFolderPath);
        struct sigaction handler {};
        handler.sa_handler = RemoveFolderAndEnd;
        sigemptyset(&handler.sa_mask);
        for (std::size_t i = 0; i < kSignalCount; ++i) {
            gInstalled[i] = false;
            // Only where the signal would end the program: an ignored signal
            // (nohup) stays ignored, a handler of someone else's stays.
            if (::sigaction(kEndingSignals[i], nullptr, &gPrevious[i]) == 0 && gPrevious[i].sa_handler == SIG_DFL
                && !(gPrevious[i].sa_flags & SA_SIGINFO))
                gInstalled[i] = ::sigaction(kEndingSignals[i], &handler, nullptr) == 0;
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return made;
}

TConversionFolder::~TConversionFolder()
{
    if (path_.isEmpty())
        return;
    // Still armed: a signal that comes meanwhile removes the same folder.
    RemoveFolder(gFolderPath);
    gArmed = 0;
    for (std::size_t i = 0; i < kSignalCount; ++i) {
        struct sigaction current {};
        // Put back only what is still ours (another handler set later keeps
        // its place until its owner puts ours back).
        if (gInstalled[i] && ::sigaction(kEndingSignals[i], nullptr, &current) == 0
            && current.sa_handler == RemoveFolderAndEnd)
            ::sigaction(kEndingSignals[i], &gPrevious[i], nullptr);
        gInstalled[i] = false;
    }
    gInUse = false;
}

#endif
