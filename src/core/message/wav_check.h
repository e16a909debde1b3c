#pragma once
// The check of a voice-message WAV file before its upload, as pure work: an
// open file and the verbose flag in; the outcome, the messages to report in
// order, the data size and the position of the first sound byte out.
//
// The check searches the file for three records at candidate offsets, one
// byte apart, and decides each match by the record's leading bytes only (a
// tag inside another chunk's contents counts too):
//   RIFF header        12 bytes, "RIFF" at 0-3; nothing else is read.
//   format chunk head  24 bytes, "fmt" at 0-2 (byte 3 is not compared);
//                      channel count u16 at 10, samples per second u32 at
//                      12, bits per sample u16 at 22.
//   data chunk header   8 bytes, "data" at 0-3; data size u32 at 4.
// All numbers are little-endian.

#include <QString>
#include <QtGlobal>
#include <vector>

class QIODevice;

enum class TWavCheckOutcome {
    Passed,
    NoRiffHeader,        // no "RIFF" at any offset below file size - 12
    NoFormatChunk,       // no "fmt" record that fits in the file
    UnsupportedFormat,   // not mono, 8000 samples per second, 8 bits
    NoDataChunk,         // no "data" header below file size - 8
};

// One message of the check, for the debug log or for the status bar.
struct TWavCheckMessage {
    enum Kind { DebugLine, StatusText };
    Kind kind;
    QString text;

    friend bool operator==(const TWavCheckMessage&, const TWavCheckMessage&) = default;
};

struct TWavCheckResult {
    TWavCheckOutcome Outcome = TWavCheckOutcome::NoRiffHeader;
    // Everything the check reports, in the order it is to be reported.
    std::vector<TWavCheckMessage> Messages;
    // From the data chunk header; 0 unless the check passed.
    quint32 DataSize = 0;
    // The first byte after the data chunk header; -1 unless the check passed.
    qint64 DataPosition = -1;

    bool Passed() const { return Outcome == TWavCheckOutcome::Passed; }
};

// Runs the check on file, which must be open for reading and seekable.
// Verbose lines are included only when verbose is set. When the check
// passes, the file is left positioned at DataPosition; otherwise wherever
// the search stopped. The file stays open either way: the caller reports
// the messages in order and then closes the file on failure or starts the
// transfer on success.
//
// A file that holds fewer bytes after the data chunk header than the header
// declares (a cut-off recording) is reported as damaged, and the check still
// passes: the upload goes on with what there is. More bytes than declared are
// normal (chunks may follow the data, such as a LIST chunk with the title, or
// a pad byte after an odd size) and are not reported.
TWavCheckResult CheckWavFile(QIODevice& file, bool verbose);
