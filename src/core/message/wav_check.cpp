#include "core/message/wav_check.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoreApplication>
#include <QIODevice>

#include <optional>

namespace {

// Shown when no RIFF header or no format chunk is found.
constexpr const char* kDamagedOrUnsupported =
    QT_TRANSLATE_NOOP("WavCheck", "Файл поврежден или имеет неподдерживаемый формат!");
// Shown when the format's values or its encoding are not the device's.
constexpr const char* kUnsupportedFormat = QT_TRANSLATE_NOOP("WavCheck", "Файл имеет неподдерживаемый формат!");

constexpr qint64 kRiffHeaderSize = 12;
constexpr qint64 kFormatHeadSize = 24;
constexpr qint64 kDataHeaderSize = 8;
constexpr qint64 kChunkHeaderSize = 8;

// Offsets in a chunk header.
constexpr int kChunkSizeAt = 4;

// Offsets in the format chunk head.
constexpr int kFormatCodeAt = 8;
constexpr int kChannelCountAt = 10;
constexpr int kSampleRateAt = 12;
constexpr int kBitsPerSampleAt = 22;

constexpr quint16 kMono = 1;
constexpr quint32 kSampleRate = 8000;
constexpr quint16 kBitsPerSample = 8;

constexpr quint16 kPcm = 1;
constexpr quint16 kExtensible = 0xFFFE;
// The extensible format's sub-format, from the chunk's first byte: the
// leading two bytes of its identifier are the format code it stands for.
constexpr qint64 kSubFormatAt = kChunkHeaderSize + 24;
constexpr quint32 kExtensibleChunkSize = 40;

// The searches compare the candidates of a whole block after one read: a
// long file without a match (the wrong file chosen) costs one read per block
// instead of a seek and a read per byte.
constexpr qint64 kSearchBlock = 64 * 1024;

quint16 ReadU16(const QByteArray& bytes, int at)
{
    return quint16(quint8(bytes[at]) | quint16(quint8(bytes[at + 1])) << 8);
}

quint32 ReadU32(const QByteArray& bytes, int at)
{
    return quint32(quint8(bytes[at])) | quint32(quint8(bytes[at + 1])) << 8
        | quint32(quint8(bytes[at + 2])) << 16 | quint32(quint8(bytes[at + 3])) << 24;
}

// The first offset from first to last (both included) at which the file's
// bytes begin with tag; -1 when there is none.
qint64 FindTag(QIODevice& file, qint64 first, qint64 last, QByteArrayView tag)
{
    qint64 offset = first;
    while (offset <= last) {
        const qint64 candidates = qMin(kSearchBlock, last - offset + 1);
        const qint64 wanted = candidates + tag.size() - 1;
        if (!file.seek(offset))
            return -1;
        const QByteArray bytes = file.read(wanted);
        // A match needs the whole tag in bytes, so it is one of this block's candidates.
        const qsizetype at = bytes.indexOf(tag);
        if (at >= 0)
            return offset + at;
        if (bytes.size() < wanted)   // the file ended early
            return -1;
        offset += candidates;
    }
    return -1;
}

// Where the chunk walk found the two records; -1 when it did not.
struct TChunkWalk {
    qint64 Format = -1;
    qint64 Data = -1;
};

// Walks the chunks from first on: each a 4-byte id, a u32 size, its
// contents and a pad byte after an odd size. Ends at the first chunk header
// that does not fit in the file, or at the data chunk after the format
// chunk. Headers are read a block at a time: a file of many small chunks
// costs one read per block, not one per chunk.
TChunkWalk WalkChunks(QIODevice& file, qint64 first, qint64 fileSize)
{
    TChunkWalk walk;
    QByteArray block;
    qint64 blockStart = first;
    qint64 offset = first;
    while (offset <= fileSize - kChunkHeaderSize) {
        if (offset + kChunkHeaderSize > blockStart + block.size()) {
            if (!file.seek(offset))
                break;
            block = file.read(kSearchBlock);
            blockStart = offset;
            if (block.size() < kChunkHeaderSize)
                break;
        }
        const int at = int(offset - blockStart);
        const QByteArrayView id(block.constData() + at, 4);
        if (walk.Format < 0) {
            if (id.startsWith("fmt"))
                walk.Format = offset;
        } else if (id == "data") {
            walk.Data = offset;
            break;
        }
        const quint32 size = ReadU32(block, at + kChunkSizeAt);
        offset += kChunkHeaderSize + qint64(size) + qint64(size & 1);
    }
    return walk;
}

// The record of size bytes that a search found at offset: empty when there
// is no match, shorter when the file ended early.
QByteArray ReadRecord(QIODevice& file, qint64 offset, qint64 size)
{
    if (offset < 0 || !file.seek(offset))
        return {};
    return file.read(size);
}

// Whether the format chunk whose head is at format holds PCM sound: the
// PCM format code, or the extensible one with a PCM sub-format.
bool IsPcm(QIODevice& file, qint64 format, const QByteArray& head)
{
    const quint16 code = ReadU16(head, kFormatCodeAt);
    if (code == kPcm)
        return true;
    if (code != kExtensible || ReadU32(head, kChunkSizeAt) < kExtensibleChunkSize)
        return false;
    const QByteArray subFormat = ReadRecord(file, format + kSubFormatAt, 2);
    return subFormat.size() == 2 && ReadU16(subFormat, 0) == kPcm;
}

} // namespace

TWavCheckResult CheckWavFile(QIODevice& file, bool verbose)
{
    TWavCheckResult result;
    const auto debugLog = [&](const QString& text) {
        result.Messages.push_back({TWavCheckMessage::DebugLine, text});
    };
    const auto showStatus = [&](const char* text) {
        result.Messages.push_back({TWavCheckMessage::StatusText, QCoreApplication::translate("WavCheck", text)});
    };
    // Why the file is refused: a debug line as written, with the same fact
    // in the reader's language for a refusal told outside the debug log.
    const auto refusalReason = [&](const char* text, std::optional<quint16> formatCode = std::nullopt) {
        QString written = QString::fromUtf8(text);
        QString translated = QCoreApplication::translate("WavCheck", text);
        if (formatCode) {
            written = written.arg(*formatCode);
            translated = translated.arg(*formatCode);
        }
        result.Messages.push_back({TWavCheckMessage::DebugLine, written, translated});
    };
    const auto verboseLog = [&](const QString& text) {
        if (verbose)
            debugLog(text);
    };
    const auto fail = [&](TWavCheckOutcome outcome) {
        result.Outcome = outcome;
        return result;
    };

    const qint64 fileSize = file.size();

    verboseLog(QStringLiteral("Ищем заголовок RIFF"));
    const qint64 riff = FindTag(file, 0, fileSize - kRiffHeaderSize - 1, "RIFF");
    if (riff < 0) {
        showStatus(kDamagedOrUnsupported);
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Не найден RIFF чанк!"));
        return fail(TWavCheckOutcome::NoRiffHeader);
    }
    verboseLog(QStringLiteral("Найден RIFF чанк!"));

    // The walk finds both chunks; on a file where it loses its way, the
    // search finds what it did not. Unlike the other two searches, the
    // format search's last candidate is the head that ends exactly at the
    // end of the file.
    verboseLog(QStringLiteral("Старт поиска FMT чанка"));
    const TChunkWalk walk = WalkChunks(file, riff + kRiffHeaderSize, fileSize);
    const qint64 format = walk.Format >= 0
        ? walk.Format
        : FindTag(file, riff + kRiffHeaderSize, fileSize - kFormatHeadSize, "fmt");
    const QByteArray head = ReadRecord(file, format, kFormatHeadSize);
    if (head.size() < kFormatHeadSize) {
        showStatus(kDamagedOrUnsupported);
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Не найден чанк с описанием формата файла"));
        return fail(TWavCheckOutcome::NoFormatChunk);
    }
    verboseLog(QStringLiteral("Найден чанк FMT"));

    // Every value is checked, so the operator learns all that is wrong at once.
    // The encoding is looked at only when they are all right.
    verboseLog(QStringLiteral("Старт проверки прочитанных параметров"));
    bool supported = true;
    if (ReadU16(head, kChannelCountAt) != kMono) {
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Количество каналов отлично от МОНО"));
        supported = false;
    }
    if (ReadU32(head, kSampleRateAt) != kSampleRate) {
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Частота дискретизации должна быти 8 КГц"));
        supported = false;
    }
    if (ReadU16(head, kBitsPerSampleAt) != kBitsPerSample) {
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Размер аудио образца должен быть 8 бит"));
        supported = false;
    }
    if (!supported) {
        showStatus(kUnsupportedFormat);
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Указанный файл имеет неподдерживаемый формат!"));
        return fail(TWavCheckOutcome::UnsupportedFormat);
    }
    if (!IsPcm(file, format, head)) {
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Кодирование звука в файле не поддерживается: код формата %1"),
                      ReadU16(head, kFormatCodeAt));
        showStatus(kUnsupportedFormat);
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Указанный файл имеет неподдерживаемый формат!"));
        return fail(TWavCheckOutcome::UnsupportedEncoding);
    }
    verboseLog(QStringLiteral("Формат файла поддерживается"));

    // A data chunk the walk found is the data chunk, or there is none: an
    // empty one at the very end is not taken, and no tag in another chunk's
    // contents is searched for instead. The search, for a file the walk lost
    // its way in, starts right after the 24 bytes read, whatever size the
    // format chunk declares; a longer chunk is stepped over a byte at a time.
    verboseLog(QStringLiteral("Старт поиска DATA чанка"));
    const qint64 lastData = fileSize - kDataHeaderSize - 1;
    const qint64 data = walk.Data >= 0
        ? (walk.Data <= lastData ? walk.Data : -1)
        : FindTag(file, format + kFormatHeadSize, lastData, "data");
    const QByteArray header = ReadRecord(file, data, kDataHeaderSize);
    if (header.size() < kDataHeaderSize) {
        showStatus(kWavDamagedText);
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Не найден DATA чанк!"));
        return fail(TWavCheckOutcome::NoDataChunk);
    }
    const quint32 dataSize = ReadU32(header, 4);
    const qint64 position = data + kDataHeaderSize;
    verboseLog(QStringLiteral("Найден DATA чанк размером ") + QString::number(dataSize));

    // Fewer bytes than declared: the recording was cut off, and the device
    // would wait for sound that never comes. More bytes than declared are
    // chunks after the data (a LIST chunk with the title, as recorders add)
    // or a pad byte: nothing wrong, and nothing to say about it.
    const qint64 present = fileSize - position;
    if (present < qint64(dataSize)) {
        refusalReason(QT_TRANSLATE_NOOP("WavCheck", "Количество данных в файле отличается от указанных в заголовке!!"));
        showStatus(kWavDamagedText);
        return fail(TWavCheckOutcome::DataCutShort);
    }
    if (present == qint64(dataSize)) {
        verboseLog(QStringLiteral("Количество данных в файле совпадает с указанным в заголовке :) C файлом всё ОК"));
    }

    file.seek(position);
    result.Outcome = TWavCheckOutcome::Passed;
    result.DataSize = dataSize;
    result.DataPosition = position;
    return result;
}
