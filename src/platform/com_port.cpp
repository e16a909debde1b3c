#include "platform/com_port.h"

#include <QtGlobal>

QString ComPortPath(int n)
{
    const QByteArray variable = "QUILLON_COM" + QByteArray::number(n);
    if (qEnvironmentVariableIsSet(variable.constData()))
        return qEnvironmentVariable(variable.constData());
#ifdef Q_OS_WIN
    return QStringLiteral("COM%1").arg(n);
#else
    // Without configuration the search should find a plugged-in USB-serial
    // adapter: COM1-COM4 are the usual FTDI/PL2303/CH340 adapters, COM5-COM8
    // the CDC-ACM ones, COM9-COM10 the first two built-in ports.
    if (n >= 1 && n <= 4)
        return QStringLiteral("/dev/ttyUSB%1").arg(n - 1);
    if (n >= 5 && n <= 8)
        return QStringLiteral("/dev/ttyACM%1").arg(n - 5);
    if (n >= 9 && n <= 10)
        return QStringLiteral("/dev/ttyS%1").arg(n - 9);
    return QString();
#endif
}

QString TComPort::Path() const
{
    return devicePath_.isEmpty() ? ComPortPath(comNumber_) : devicePath_;
}
