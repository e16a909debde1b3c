#include "platform/recent_network_ports.h"

#include "platform/safe_file.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <algorithm>

namespace {
// More than the kept addresses can take: a host name is at most 253
// characters. Whatever is longer was not written here and is not read.
constexpr qint64 kMostBytesRead = 4096;

// Host names and the hex of IPv6 addresses are the same in any case; the
// scheme is written in lower case and the port in digits.
bool SameAddress(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

bool Listed(const QStringList& list, const QString& address)
{
    return std::any_of(list.begin(), list.end(), [&](const QString& kept) { return SameAddress(kept, address); });
}
} // namespace

QString RecentNetworkPortsFile()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/quillon/network-ports");
}

QStringList RecentNetworkPorts()
{
    // Only a regular file: a FIFO planted there would hold the menu for
    // good, and a link would read whatever it points at.
    const TRegularFileOpen opened = OpenRegularFile(RecentNetworkPortsFile());
    if (!opened.file)
        return {};
    QStringList addresses;
    const QList<QByteArray> lines = opened.file->read(kMostBytesRead).split('\n');
    for (const QByteArray& line : lines) {
        const std::optional<TNetworkPortAddress> address = ParseNetworkPortAddress(QString::fromUtf8(line.trimmed()));
        if (!address || Listed(addresses, address->Text()))
            continue;
        addresses.append(address->Text());
        if (addresses.size() == kMostRecentNetworkPorts)
            break;
    }
    return addresses;
}

QString RememberNetworkPort(const TNetworkPortAddress& address)
{
    const QString chosen = address.Text();
    QStringList addresses{chosen};
    for (const QString& kept : RecentNetworkPorts()) {
        if (!SameAddress(kept, chosen) && addresses.size() < kMostRecentNetworkPorts)
            addresses.append(kept);
    }
    const QString path = RecentNetworkPortsFile();
    if (!QDir().mkpath(QFileInfo(path).path()))
        return QStringLiteral("%1: the folder cannot be made").arg(QFileInfo(path).path());
    // Whole or not at all, and never through a link or into a FIFO.
    TSafeFileWriter file(path);
    if (!file.Open() || !file.Write(addresses.join(QLatin1Char('\n')).toUtf8() + '\n') || !file.Commit())
        return QStringLiteral("%1: %2").arg(path, file.ErrorString());
    return QString();
}
