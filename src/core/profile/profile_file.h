#pragma once
// A profile on disk: written whole or not at all (a temporary file beside
// it, then a rename; never through a link), read only from a regular file,
// and its greeting found beside it and checked against its length and
// SHA-256 before anything of it reaches a device.

#include "core/profile/device_profile.h"

#include <QString>

// The largest profile read: a profile is a few kilobytes; anything far
// larger is not one, and is not read into memory.
constexpr qint64 ProfileFileLimit = 1024 * 1024;

// Writes text to path ("-": standard output). Empty when written; otherwise
// why not (the file at path is then as it was).
QString WriteProfileFile(const QString& path, const QByteArray& text);

// Reads and checks the profile at path; the error names the file.
TProfileRead ReadProfileFile(const QString& path);

// The folder a profile's greeting path is relative to: the profile's own
// folder, or the working folder for a profile on standard output or input.
QString ProfileFolder(const QString& profilePath);

// The greeting entry for the recording at wavPath, relative to the
// profile's folder; the recording must lie inside that folder. Empty
// *error when made.
TProfileGreeting MakeGreetingEntry(const QString& profilePath, const QString& wavPath, QString* error);

// The greeting read once: the bytes checked against the profile's length
// and SHA-256 are the bytes sent, whatever happens to the file afterwards.
struct TGreetingRead {
    QString Path;           // the greeting's file beside the profile
    QByteArray FileBytes;   // the whole file, as checked
    // The sound of a greeting in the device's own format (8 kHz, 8 bits,
    // mono WAV); empty for another recording, which is to be converted
    // from FileBytes.
    std::optional<QByteArray> Sound;
    QString Error;          // set when the file is missing or not the profile's
};
TGreetingRead ReadGreeting(const QString& profilePath, const TProfileGreeting& greeting);
