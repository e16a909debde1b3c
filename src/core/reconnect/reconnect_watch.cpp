#include "core/reconnect/reconnect_watch.h"

#include "platform/port_address.h"

#include <QFile>
#include <QFileInfo>

#ifndef Q_OS_WIN
#  include <sys/stat.h>
#endif

QString DeviceFileIdentity(const QString& path)
{
    if (path.isEmpty())
        return {};
#ifdef Q_OS_WIN
    // COMn names no file to look at; the name is all there is.
    return QFileInfo::exists(path) ? path : QString();
#else
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QStringLiteral("%1:%2:%3").arg(quint64(st.st_dev)).arg(quint64(st.st_ino)).arg(quint64(st.st_rdev));
#endif
}

TReconnectWatch::TReconnectWatch(const TReporter& report, std::unique_ptr<TTickSource> ticks, TPathIdentity identity)
    : report_(report),
      source_(ticks ? std::move(ticks) : std::make_unique<TQtTickSource>()),
      identity_(identity ? std::move(identity) : TPathIdentity(DeviceFileIdentity))
{
    source_->OnTick = [this] { Tick(); };   // until the owner wraps it
}

void TReconnectWatch::SetEnabled(bool on)
{
    enabled_ = on;
    if (!on)
        Stop();
}

void TReconnectWatch::PortLost(quint8 comNumber, const QString& path)
{
    if (!enabled_ || path.isEmpty())
        return;
    comNumber_ = comNumber;
    path_ = path;
    lostIdentity_ = identity_(path);
    watching_ = true;
    report_.Debug(QStringLiteral("Ожидаем возвращения порта COM%1 (%2)").arg(comNumber).arg(path));
    source_->Start();
}

void TReconnectWatch::Stop()
{
    watching_ = false;
    source_->Stop();
}

void TReconnectWatch::Tick()
{
    if (!watching_)
        return;
    // Whether a serial server answers again cannot be seen without
    // connecting to it: each tick tries.
    if (IsNetworkPortAddress(path_)) {
        if (PathBack)
            PathBack();
        return;
    }
    const QString now = identity_(path_);
    if (now.isEmpty()) {
        // Gone: whatever stands here next is a new file, even at the same
        // place on the same device (a pseudo-terminal's number reused).
        lostIdentity_.clear();
        return;
    }
    if (now == lostIdentity_)
        return;
    if (PathBack)
        PathBack();
}
