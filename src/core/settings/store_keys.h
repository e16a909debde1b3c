#pragma once
// Where the records live in the machine-wide store: the same key paths and
// value names wherever the store is.

#include <QString>

// The main key: ChannelsCount (always 4) and AddSettings (the 25-byte record).
inline QString StoreMainKey()
{
    return QStringLiteral("SOFTWARE\\Brantel\\KT-52N\\");
}

// Channel n's key: AutoAnswer, SpeakMSG, Ring, WaitType.
inline QString StoreChannelKey(int n)
{
    return StoreMainKey() + QStringLiteral("Channel_%1").arg(n);
}

constexpr int StoredChannels = 4;
