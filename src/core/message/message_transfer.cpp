#include "core/message/message_transfer.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

QString SoundSecondsText(qint64 bytes)
{
    return QLocale().toString(double(bytes) / MessageBytesPerSecond, 'f', 1);
}

int TransferPercent(qint32 bytesSent, qint32 messageSize)
{
    // The gauge needs a size to measure against.
    if (messageSize <= 0)
        return 0;
    // nearbyint rounds in the default mode: to the nearest, ties to even.
    const double exact = double(bytesSent) * 100.0 / double(messageSize);
    return int(std::clamp(std::nearbyint(exact), 0.0, 100.0));
}
