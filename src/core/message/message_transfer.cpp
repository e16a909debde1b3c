#include "core/message/message_transfer.h"

#include "platform/number_text.h"

#include <algorithm>
#include <cmath>

QString SoundSecondsText(qint64 bytes)
{
    return FixedNumberText(double(bytes) / MessageBytesPerSecond, 1);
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
