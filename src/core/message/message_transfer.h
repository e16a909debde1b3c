#pragma once
// Pure pieces of the message transfer.

#include <QtGlobal>

// The gauge's percentage: bytesSent × 100 / messageSize rounded to the
// nearest, a half to the even neighbour (12.5 -> 12, 13.5 -> 14), kept
// within 0..100. An empty message (messageSize 0 or less) shows 0.
int TransferPercent(qint32 bytesSent, qint32 messageSize);

#include <QString>

// The device plays 8000 bytes of sound a second (8 kHz, 8-bit, mono).
constexpr qint64 MessageBytesPerSecond = 8000;

// The largest flash the device is made with (4 MB): the most a message may
// take where the device has not said its own size (or reports no pages).
constexpr qint64 LargestFlashBytes = 4 * 1024 * 1024;

// The length of bytes of sound in seconds, one decimal, as the language in
// force writes numbers ("3,0" in Russian, "3.0" in English).
QString SoundSecondsText(qint64 bytes);
