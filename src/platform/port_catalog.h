#pragma once
// The machine's serial ports as the system knows them, and the COM numbers
// COM1..COM10 with the device file each leads to.

#include <QList>
#include <QString>
#include <optional>

struct TPortInfo {
    QString DevicePath;     // /dev/ttyUSB0
    QString Description;    // "FT232R USB UART"
    QString Manufacturer;
    QString SerialNumber;
    std::optional<quint16> VendorId;    // USB adapters only
    std::optional<quint16> ProductId;
    QString StableName;     // its /dev/serial/by-id name, where there is one
    bool Console = false;   // the system uses it as a console: never written to

    bool Usb() const { return VendorId.has_value(); }
};

// Where the list of ports comes from: the system, or a test's own.
class TPortCatalog {
public:
    virtual ~TPortCatalog() = default;
    virtual QList<TPortInfo> Ports() const = 0;
};

// Qt SerialPort's port information, with the stable names found in
// /dev/serial/by-id and the consoles named in /sys/class/tty/console/active.
class TSystemPortCatalog final : public TPortCatalog {
public:
    QList<TPortInfo> Ports() const override;
};

// One row of the Port menu and of `quillon-cli ports`.
struct TComPortRow {
    int ComNumber = 0;
    QString Path;                    // the device file (or network address) COMn leads to (empty: COMn does not exist here)
    bool Exists = false;             // the file is there (a network address: always)
    std::optional<TPortInfo> Info;   // what the system knows of it
};

// COM1..COM10, each with its device file (QUILLON_COMn wins) and what the
// catalog knows of the port it leads to, links resolved.
QList<TComPortRow> ComPortTable(const TPortCatalog& catalog);
// The catalog's ports that no COM number leads to.
QList<TPortInfo> OtherPorts(const TPortCatalog& catalog, const QList<TComPortRow>& table);
// COM1..COM10 with the USB adapters first, then the others, each in number
// order: the order a search that need not follow COM numbers tries them in.
QList<quint8> UsbFirstOrder(const QList<TComPortRow>& table);
// "COM1 — FT232R USB UART, /dev/ttyUSB0", or without the description when
// none is known.
QString ComPortCaption(const TComPortRow& row);
// Whether the device file is a console of the system, by its device number
// (whatever name or link leads to it): /dev/console, /dev/tty, /dev/tty0 and
// the terminals named in /sys/class/tty/console/active. consolesFile: that
// list's path (tests give their own); a name in it is one below /dev
// ("ttyS0", "pts/3").
bool IsConsole(const QString& devicePath,
               const QString& consolesFile = QStringLiteral("/sys/class/tty/console/active"));
// The session whose controlling terminal the device file is (links
// followed), when a process of it can be seen in /proc; nothing for a
// terminal no session uses, or a file that is no terminal. (The terminal's
// own answer, tcgetsid(), is given only to a process of that session.)
// procFolder: /proc, or a test's own.
std::optional<qint64> SessionOfTerminal(const QString& devicePath, const QString& procFolder = QStringLiteral("/proc"));
