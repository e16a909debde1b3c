#pragma once
// The check of a voice-message WAV file before its upload, as pure work: an
// open file and the verbose flag in; the outcome, the messages to report in
// order, the data size and the position of the first sound byte out.
//
// The records the check reads (offsets from the record's first byte; all
// numbers little-endian):
//   RIFF header        12 bytes, "RIFF" at 0-3; nothing else is read (not
//                      the form type, not the size: the chunks are walked to
//                      the end of the file).
//   format chunk head  24 bytes, "fmt" at 0-2 (byte 3 is not compared);
//                      chunk size u32 at 4, format code u16 at 8, channel
//                      count u16 at 10, samples per second u32 at 12, bits
//                      per sample u16 at 22. The 24 bytes are read whatever
//                      size the chunk declares. For the extensible format
//                      code (0xFFFE), the sub-format's first two bytes at 32
//                      (offset 24 of the chunk's contents).
//   data chunk header   8 bytes, "data" at 0-3; data size u32 at 4.
//
// Finding the records:
//   RIFF header   the first "RIFF" at any offset, one byte apart, below file
//                 size - 12.
//   chunk walk    from the first chunk after the RIFF header, each chunk is
//                 a 4-byte id, a u32 size, its contents and a pad byte after
//                 an odd size. The walk ends at the first chunk header that
//                 does not fit in the file. The format chunk is the first
//                 chunk whose id begins "fmt"; the data chunk is the first
//                 chunk with the id "data" after it. A tag inside another
//                 chunk's contents (a LIST comment holding "data") is never
//                 taken.
//   fallback      for a malformed file on which the walk loses its way (a
//                 size that runs off the end, an odd chunk without its pad
//                 byte), the record the walk did not find is searched for
//                 byte by byte, as the leading bytes of a record at any
//                 offset: the format chunk from right after the RIFF header
//                 (the last candidate is the head that ends exactly at the
//                 end of the file), the data chunk from right after the
//                 24 bytes of the format chunk head (the last candidate is
//                 the header with at least one byte after it). When the walk
//                 finds no format chunk, both records come from the search.
//   Either way, a format chunk head that does not fit in the file is no
//   format chunk, and a data chunk header in the last 8 bytes of the file
//   (nothing after it) is no data chunk: the check does not then search on.
//
// Deciding on the format: the channel count, the samples per second and the
// bits per sample are each checked, and every failed value is reported, so
// that the operator learns all that is wrong at once (UnsupportedFormat).
// Only when all three are right is the encoding checked: PCM (format code 1),
// or the extensible code 0xFFFE with a PCM sub-format (01 00), which needs a
// chunk of declared size 40 or more whose sub-format bytes are in the file.
// Anything else is UnsupportedEncoding, reported with its format code.
//
// The data: a file that holds fewer bytes after the data chunk header than
// the header declares (a cut-off recording) is refused as damaged
// (DataCutShort): the device would be told to expect more sound than it
// gets. More bytes than declared are normal (chunks may follow the data,
// such as a LIST chunk with the title, or a pad byte after an odd size) and
// are not reported.

#include <QString>
#include <QtGlobal>
#include <vector>

class QIODevice;

enum class TWavCheckOutcome {
    Passed,
    NoRiffHeader,        // no "RIFF" at any offset below file size - 12
    NoFormatChunk,       // no "fmt" record that fits in the file
    UnsupportedFormat,   // not mono, 8000 samples per second, 8 bits
    UnsupportedEncoding, // the values are right, the encoding is not PCM
    NoDataChunk,         // no "data" header below file size - 8
    DataCutShort,        // the file ends before the sound the header declares
};

// The status text of a file without its data chunk or cut off inside its
// data (context "WavCheck"); the upload shows it too.
inline constexpr const char* kWavDamagedText = QT_TRANSLATE_NOOP("WavCheck", "Файл поврежден!");

// One message of the check, for the debug log or for the status bar (the
// status texts in the operator's language).
struct TWavCheckMessage {
    enum Kind { DebugLine, StatusText };
    Kind kind;
    QString text;
    // A debug line saying why a file is refused, in the reader's language:
    // quillon-cli tells it as the refusal's reason (the debug log keeps the
    // line as written). Empty for every other message.
    QString reason = {};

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
// transfer on success. A file that passes holds all DataSize bytes from
// DataPosition on.
TWavCheckResult CheckWavFile(QIODevice& file, bool verbose);
