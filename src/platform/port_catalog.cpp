#include "platform/port_catalog.h"

#include "platform/com_port.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSerialPortInfo>

#include <algorithm>

namespace {
// The device file a path leads to, links resolved; the path itself where it
// leads nowhere.
QString Resolved(const QString& path)
{
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? path : canonical;
}
}

bool IsConsole(const QString& devicePath, const QString& consolesFile)
{
    QFile file(consolesFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString name = QFileInfo(Resolved(devicePath)).fileName();
    // Names separated by blanks ("tty0 ttyS0"); no pattern to compile at each open.
    const QStringList consoles =
        QString::fromLocal8Bit(file.read(4096)).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return !name.isEmpty() && consoles.contains(name);
}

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
        row.Exists = !row.Path.isEmpty() && QFileInfo::exists(row.Path);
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
