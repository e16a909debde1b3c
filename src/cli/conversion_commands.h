#pragma once
// quillon-cli convert and info: recordings made into the device's message,
// and looked at, without a device.

#include "cli/cli_request.h"

#include <QTextStream>

namespace CliExit {
constexpr int CannotWrite = 73;   // the converted file cannot be written
}

// Gives back the exit status: Done, FileRefused (the recording cannot
// be read, or is too long), CannotWrite (convert's output).
int RunConversionCommand(const TCliConversionRequest& request, QTextStream& out, QTextStream& err);
