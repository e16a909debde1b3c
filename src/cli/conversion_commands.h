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

// What speak and upload --text are to say: the text given, or read from
// textFile; the voice named, or the language in force's. Empty with the
// reason in *error when the text file cannot be read.
std::optional<TSpeechRequest> SpeechRequestOf(const std::optional<QString>& text, const QString& textFile,
                                              const std::optional<TSpeechVoice>& voice, int wordsPerMinute,
                                              QString* error);

struct TConversionResult;

// The lines convert and upload say about a conversion's level, in fixed
// English. The level: "-27.0 LUFS brought to -18.0 LUFS (+9.0 dB)" or "kept
// as recorded (-27.0 LUFS)", then the silences trimmed.
QString ConversionLevelText(const TConversionResult& result, bool keepLevel, bool keepSilences);
// A warning when the channels cancelled and one was used; empty otherwise.
QString OneChannelWarning(const QString& path, const TConversionResult& result);
// Why a recording too quiet to raise was refused; what stands after it.
QString TooQuietText(const QString& path, const TConversionResult& result, const QString& nothingDone);

// Gives back the exit status: Done, FileRefused (the recording cannot
// be read, or is too long), CannotWrite (convert's output).
int RunConversionCommand(const TCliConversionRequest& request, QTextStream& out, QTextStream& err);
