#include "cli/port_listing.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {
QString Hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

// What the system knows of a port, in one line's words.
QString About(const TPortInfo& port)
{
    QStringList parts;
    if (!port.Description.isEmpty())
        parts.append(port.Description);
    if (port.VendorId && port.ProductId)
        parts.append(QStringLiteral("USB %1:%2").arg(Hex4(*port.VendorId), Hex4(*port.ProductId)));
    if (!port.SerialNumber.isEmpty())
        parts.append(QStringLiteral("serial %1").arg(port.SerialNumber));
    if (!port.StableName.isEmpty())
        parts.append(port.StableName);
    if (port.Console)
        parts.append(QStringLiteral("the system's console: never opened"));
    return parts.join(QStringLiteral(", "));
}

QJsonObject PortObject(const TPortInfo& port)
{
    QJsonObject object{{"device", port.DevicePath},
                       {"description", port.Description},
                       {"manufacturer", port.Manufacturer},
                       {"serialNumber", port.SerialNumber},
                       {"stableName", port.StableName},
                       {"console", port.Console}};
    if (port.VendorId && port.ProductId)
        object.insert("usb", QJsonObject{{"vendor", Hex4(*port.VendorId)}, {"product", Hex4(*port.ProductId)}});
    return object;
}
}

void PrintPorts(const TPortCatalog& catalog, bool json, QTextStream& out)
{
    const QList<TComPortRow> table = ComPortTable(catalog);
    const QList<TPortInfo> others = OtherPorts(catalog, table);
    if (json) {
        QJsonArray rows;
        for (const TComPortRow& row : table) {
            QJsonObject object{{"com", row.ComNumber}, {"path", row.Path}, {"exists", row.Exists}};
            if (row.Info)
                object.insert("port", PortObject(*row.Info));
            rows.append(object);
        }
        QJsonArray other;
        for (const TPortInfo& port : others)
            other.append(PortObject(port));
        out << QJsonDocument(QJsonObject{{"com", rows}, {"other", other}}).toJson(QJsonDocument::Compact)
            << Qt::endl;
        return;
    }
    for (const TComPortRow& row : table) {
        QString line = QStringLiteral("COM%1").arg(row.ComNumber).leftJustified(7);
        if (row.Path.isEmpty())
            line += QStringLiteral("(no device file on this machine)");
        else
            line += row.Path.leftJustified(16) + QLatin1Char(' ')
                    + (!row.Exists ? QStringLiteral("(missing)") : row.Info ? About(*row.Info) : QString());
        out << line.trimmed() << Qt::endl;
    }
    for (const TPortInfo& port : others)
        out << (QStringLiteral("other  ") + port.DevicePath.leftJustified(16) + QLatin1Char(' ') + About(port)).trimmed()
            << Qt::endl;
}
