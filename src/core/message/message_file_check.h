#pragma once
// The message file's open and check, as the upload and quillon-cli's check
// before any port is opened both make it: the file must exist, must be ours
// to hold (no other program has it), and must pass the WAV check.

#include "core/message/wav_check.h"

#include <QFile>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

struct TMessageFileCheck {
    // Open at the first sound byte when the check passed; null otherwise.
    std::unique_ptr<QFile> File;
    // What the check found (DataSize and DataPosition when it passed).
    TWavCheckResult Wav;
    // Everything to report, in order: debug lines and status texts.
    std::vector<TWavCheckMessage> Messages;
    // Why the file could not be opened, in words for a log (empty otherwise).
    QString OpenFailure;
    // The file was found and opened: the WAV check ran on it.
    bool Checked = false;

    bool Passed() const { return File != nullptr; }
};

TMessageFileCheck OpenAndCheckMessageFile(const QString& path, bool verbose);

// The check refused the file for its format (or it is no WAV at all): it is
// a recording to convert, not a file that cannot be had or a damaged
// message of the device's own format, which stays refused as it is.
bool RefusedForItsFormat(const TMessageFileCheck& check);

// The sound of a message file that passes the check, read whole and the file
// let go: what several devices are given when the same recording goes to all
// of them. Empty with the reasons in *error (the check's texts) otherwise.
std::optional<QByteArray> ReadMessageSound(const QString& path, QString* error);
