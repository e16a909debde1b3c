#pragma once
// quillon-cli convert and info: recordings made into the device's message,
// and looked at, without a device.

#include "cli/cli_request.h"

#include <QTextStream>

namespace CliExit {
constexpr int CannotWrite = 73;   // the converted file cannot be written
}

// The text of a greeting from a UTF-8 text file (a byte-order mark is
// dropped); empty with the reason in *error when it cannot be read.
std::optional<QString> ReadSpeechText(const QString& path, QString* error);

// The voice a request names, or the language in force's.
TSpeechVoice ChosenVoice(const std::optional<TSpeechVoice>& voice);

// Gives back the exit status: Done, FileRefused (the recording cannot
// be read, or is too long), CannotWrite (convert's output).
int RunConversionCommand(const TCliConversionRequest& request, QTextStream& out, QTextStream& err);
