#pragma once
// The size of the flash a device last reported to this user's Quillon (the
// window or quillon-cli), kept in the user's cache folder, so that a
// recording can be measured against it without the device at hand.

#include <QString>
#include <optional>

// $XDG_CACHE_HOME/quillon/last-flash (~/.cache/... by default).
QString LastFlashFile();
// Keeps bytes when they differ from what is kept; a failure to write is
// no failure of the caller's (the cache is a convenience).
void RememberFlashBytes(qint64 bytes);
// Nothing when no device has reported its flash yet, or the file is not a
// size.
std::optional<qint64> LastFlashBytes();
