#include "platform/port_catalog.h"

#include "platform/com_port.h"
#include "platform/port_address.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>
#include <optional>

#ifndef Q_OS_WIN
#  include <climits>
#  include <cstdio>
#  include <cstring>
#  include <dirent.h>
#  include <fcntl.h>
#  include <sys/stat.h>
#  include <sys/sysmacros.h>
#  include <unistd.h>
#endif

namespace {
// The device file a path leads to, links resolved; the path itself where it
// leads nowhere.
QString Resolved(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
}

#ifndef Q_OS_WIN

namespace {
// The device number of a terminal named below /dev ("ttyS0", "pts/3"): what
// the kernel says in /sys/class/tty/NAME/dev, or the node /dev/NAME.
std::optional<dev_t> TerminalNumber(const QString& name)
{
    QFile numbers(QStringLiteral("/sys/class/tty/%1/dev").arg(name));
    if (numbers.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> parts = numbers.read(32).trimmed().split(':');
        bool majorOk = false;
        bool minorOk = false;
        if (parts.size() == 2) {
            const uint major = parts[0].toUInt(&majorOk);
            const uint minor = parts[1].toUInt(&minorOk);
            if (majorOk && minorOk)
                return makedev(major, minor);
        }
    }
    struct stat st {};
    if (::stat(QFile::encodeName(QStringLiteral("/dev/") + name).constData(), &st) == 0 && S_ISCHR(st.st_mode))
        return st.st_rdev;
    return std::nullopt;
}
} // namespace

bool IsConsole(const QString& devicePath, const QString& consolesFile)
{
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return false;
    // The console itself, the calling process's own terminal and the
    // virtual terminal in front, under any name.
    constexpr unsigned kTtyMajor = 5;
    constexpr unsigned kVirtualTerminalMajor = 4;
    if (st.st_rdev == makedev(kTtyMajor, 0) || st.st_rdev == makedev(kTtyMajor, 1)
        || st.st_rdev == makedev(kVirtualTerminalMajor, 0))
        return true;
    QFile file(consolesFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Names separated by blanks ("tty0 ttyS0").
    const QStringList consoles =
        QString::fromLocal8Bit(file.read(4096)).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString& console : consoles)
        if (TerminalNumber(console) == st.st_rdev)
            return true;
    return false;
}

std::optional<qint64> SessionOfTerminal(const QString& devicePath, const QString& procFolder)
{
    struct stat st {};
    if (::stat(QFile::encodeName(devicePath).constData(), &st) != 0 || !S_ISCHR(st.st_mode))
        return std::nullopt;
    // Plain system calls: it runs at every open of a port, and a Refresh
    // opens one; Qt's file objects cost several times as much per process.
    const QByteArray proc = QFile::encodeName(procFolder);
    DIR* folder = ::opendir(proc.constData());
    if (!folder)
        return std::nullopt;
    std::optional<qint64> found;
    char path[PATH_MAX];
    char line[1024];
    while (!found) {
        const dirent* entry = ::readdir(folder);
        if (!entry)
            break;
        if (entry->d_name[0] < '1' || entry->d_name[0] > '9')
            continue;   // not a process
        std::snprintf(path, sizeof path, "%s/%s/stat", proc.constData(), entry->d_name);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;   // gone meanwhile, or hidden from us
        const ssize_t length = ::read(fd, line, sizeof line - 1);
        ::close(fd);
        if (length <= 0)
            continue;
        line[length] = '\0';
        // "pid (command) state ppid pgrp session tty_nr ...": the command may
        // hold blanks and parentheses, so the fields are counted from its
        // last ')'.
        const char* afterCommand = std::strrchr(line, ')');
        char state = 0;
        long long ppid = 0, pgrp = 0, session = 0;
        unsigned long long tty = 0;
        if (!afterCommand
            || std::sscanf(afterCommand + 1, " %c %lld %lld %lld %llu", &state, &ppid, &pgrp, &session, &tty) != 5
            || tty == 0)
            continue;
        // The kernel's encoding of a device number: minor bits 0-7 and
        // 20-31, major bits 8-19.
        const unsigned ttyMajor = (tty >> 8) & 0xfff;
        const unsigned ttyMinor = (tty & 0xff) | ((tty >> 12) & 0xfff00);
        if (ttyMajor == major(st.st_rdev) && ttyMinor == minor(st.st_rdev))
            found = session;
    }
    ::closedir(folder);
    return found;
}

#else

bool IsConsole(const QString&, const QString&)
{
    return false;
}

std::optional<qint64> SessionOfTerminal(const QString&, const QString&)
{
    return std::nullopt;
}

#endif

QList<TPortInfo> TSystemPortCatalog::Ports() const
{
    // The stable names: each link in /dev/serial/by-id leads to one port.
    QHash<QString, QString> stableNames;
    const QDir byId(QStringLiteral("/dev/serial/by-id"));
    for (const QFileInfo& link : byId.entryInfoList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        stableNames.insert(Resolved(link.filePath()), link.filePath());

    QList<TPortInfo> ports;
    for (const QSerialPortInfo& system : QSerialPortInfo::availablePorts()) {
        TPortInfo port;
        port.DevicePath = system.systemLocation();
        port.Description = system.description();
        port.Manufacturer = system.manufacturer();
        port.SerialNumber = system.serialNumber();
        if (system.hasVendorIdentifier())
            port.VendorId = system.vendorIdentifier();
        if (system.hasProductIdentifier())
            port.ProductId = system.productIdentifier();
        port.StableName = stableNames.value(Resolved(port.DevicePath));
        port.Console = IsConsole(port.DevicePath);
        ports.append(port);
    }
    return ports;
}

QList<TComPortRow> ComPortTable(const TPortCatalog& catalog)
{
    const QList<TPortInfo> ports = catalog.Ports();
    QList<TComPortRow> table;
    for (int n = 1; n <= 10; ++n) {
        TComPortRow row;
        row.ComNumber = n;
        row.Path = ComPortPath(n);
        // A serial server's address is taken as there: only connecting tells.
        row.Exists = !row.Path.isEmpty() && (IsNetworkPortAddress(row.Path) || QFileInfo::exists(row.Path));
        const QString device = Resolved(row.Path);
        for (const TPortInfo& port : ports) {
            if (!row.Path.isEmpty() && Resolved(port.DevicePath) == device) {
                row.Info = port;
                break;
            }
        }
        table.append(row);
    }
    return table;
}

QList<TPortInfo> OtherPorts(const TPortCatalog& catalog, const QList<TComPortRow>& table)
{
    QList<TPortInfo> others;
    for (const TPortInfo& port : catalog.Ports()) {
        const QString device = Resolved(port.DevicePath);
        const bool numbered = std::any_of(table.begin(), table.end(), [&](const TComPortRow& row) {
            return !row.Path.isEmpty() && Resolved(row.Path) == device;
        });
        if (!numbered)
            others.append(port);
    }
    return others;
}

QString ComPortCaption(const TComPortRow& row)
{
    QString caption = QStringLiteral("COM%1").arg(row.ComNumber);
    QStringList about;
    if (row.Info && !row.Info->Description.isEmpty())
        about.append(row.Info->Description);
    if (!row.Path.isEmpty())
        about.append(row.Path);
    if (!about.isEmpty())
        caption += QStringLiteral(" — ") + about.join(QStringLiteral(", "));
    return caption;
}

QList<quint8> UsbFirstOrder(const QList<TComPortRow>& table)
{
    QList<quint8> usb;
    QList<quint8> others;
    for (const TComPortRow& row : table)
        (row.Info && row.Info->Usb() ? usb : others).append(quint8(row.ComNumber));
    return usb + others;
}
