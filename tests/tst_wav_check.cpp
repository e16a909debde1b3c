// The WAV file check as pure work: a file written from parts, the verbose
// flag in; the outcome, every message in order, the data size and the
// position of the first sound byte out. Each row runs verbose and quiet.

#include "core/message/wav_check.h"
#include "wav_builder.h"

#include <QtTest>

namespace {

const QByteArray kMonoFormat = Chunk("fmt ", Format(1, 8000, 8));

// Expected messages: "V text" a verbose debug line, "D text" a debug line,
// "S text" a status text.
QString V(const QString& text) { return QStringLiteral("V ") + text; }
QString D(const QString& text) { return QStringLiteral("D ") + text; }
QString S(const QString& text) { return QStringLiteral("S ") + text; }

const QString kDamagedOrUnsupported = QStringLiteral("Файл поврежден или имеет неподдерживаемый формат!");
const QString kDamaged = QStringLiteral("Файл поврежден!");

const QStringList kNoRiff = {V("Ищем заголовок RIFF"), S(kDamagedOrUnsupported), D("Не найден RIFF чанк!")};
const QStringList kRiffFound = {V("Ищем заголовок RIFF"), V("Найден RIFF чанк!"), V("Старт поиска FMT чанка")};
const QStringList kNoFormat = kRiffFound
    + QStringList{S(kDamagedOrUnsupported), D("Не найден чанк с описанием формата файла")};
const QStringList kFormatFound = kRiffFound
    + QStringList{V("Найден чанк FMT"), V("Старт проверки прочитанных параметров")};
const QStringList kFormatSupported = kFormatFound
    + QStringList{V("Формат файла поддерживается"), V("Старт поиска DATA чанка")};
const QStringList kNoData = kFormatSupported + QStringList{S(kDamaged), D("Не найден DATA чанк!")};

QStringList Unsupported(const QStringList& checkLines)
{
    QStringList lines = kFormatFound;
    for (const QString& line : checkLines)
        lines.append(D(line));
    return lines + QStringList{S("Файл имеет неподдерживаемый формат!"), D("Указанный файл имеет неподдерживаемый формат!")};
}

// The messages of a file whose values are right and whose encoding is not.
QStringList UnsupportedEncoding(int code)
{
    return kFormatFound
        + QStringList{D(QStringLiteral("Кодирование звука в файле не поддерживается: код формата %1").arg(code)),
                      S("Файл имеет неподдерживаемый формат!"), D("Указанный файл имеет неподдерживаемый формат!")};
}

const QString kMonoLine = QStringLiteral("Количество каналов отлично от МОНО");
const QString kRateLine = QStringLiteral("Частота дискретизации должна быти 8 КГц");
const QString kBitsLine = QStringLiteral("Размер аудио образца должен быть 8 бит");

QStringList DataFound(quint32 size)
{
    return kFormatSupported + QStringList{V(QStringLiteral("Найден DATA чанк размером %1").arg(size))};
}

QStringList ExactSize(quint32 size)
{
    return DataFound(size) + QStringList{V("Количество данных в файле совпадает с указанным в заголовке :) C файлом всё ОК")};
}

QStringList CutShort(quint32 size)
{
    return DataFound(size)
        + QStringList{D("Количество данных в файле отличается от указанных в заголовке!!"), S(kDamaged)};
}

// The expected messages of one run: verbose lines become debug lines, or go.
QStringList ForRun(const QStringList& expected, bool verbose)
{
    QStringList run;
    for (const QString& entry : expected) {
        if (!entry.startsWith(QLatin1String("V ")))
            run.append(entry);
        else if (verbose)
            run.append(QStringLiteral("D ") + entry.mid(2));
    }
    return run;
}

// The contents of an extensible format chunk, 40 bytes: the common 16, the
// extension's size (22), valid bits, channel mask and the 16-byte sub-format
// identifier, whose leading two bytes are the format code it stands for.
QByteArray Extensible(quint16 subFormat, quint16 channels = 1, quint32 rate = 8000, quint16 bits = 8)
{
    return Format(channels, rate, bits, 0xFFFE) + Le16(22) + Le16(bits) + Le32(4) + Le16(subFormat)
        + QByteArray::fromHex("000000001000800000aa00389b71");
}

// A LIST chunk of INFO with one comment (ICMT), as editors write it.
QByteArray Comment(const QByteArray& text)
{
    QByteArray body = text + '\0';
    if (body.size() % 2)
        body += '\0';
    return Chunk("LIST", "INFO" + Chunk("ICMT", body));
}

QStringList Messages(const TWavCheckResult& result)
{
    QStringList messages;
    for (const TWavCheckMessage& message : result.Messages)
        messages.append((message.kind == TWavCheckMessage::StatusText ? QStringLiteral("S ") : QStringLiteral("D "))
                        + message.text);
    return messages;
}

} // namespace

class TestWavCheck : public QObject {
    Q_OBJECT
private slots:
    void check_data();
    void check();
};

void TestWavCheck::check_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("verbose");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<quint32>("dataSize");
    QTest::addColumn<qint64>("dataPosition");

    // Each case runs verbose and quiet.
    const auto row = [](const char* name, const QByteArray& bytes, int outcome, const QStringList& messages,
                        quint32 dataSize, qint64 dataPosition) {
        for (const bool verbose : {true, false}) {
            QTest::addRow("%s, %s", name, verbose ? "verbose" : "quiet")
                << bytes << verbose << outcome << ForRun(messages, verbose) << dataSize << dataPosition;
        }
    };

    const int passed = int(TWavCheckOutcome::Passed);
    const int noRiff = int(TWavCheckOutcome::NoRiffHeader);
    const int noFormat = int(TWavCheckOutcome::NoFormatChunk);
    const int unsupported = int(TWavCheckOutcome::UnsupportedFormat);
    const int noData = int(TWavCheckOutcome::NoDataChunk);
    const int unsupportedEncoding = int(TWavCheckOutcome::UnsupportedEncoding);
    const int cutShort = int(TWavCheckOutcome::DataCutShort);
    const quint32 none = 0;
    const qint64 nowhere = -1;

    const QByteArray plain = Riff(kMonoFormat + Chunk("data", Sound(100)));
    row("mono 8000 8-bit, exact size", plain, passed, ExactSize(100), quint32(100), qint64(44));
    // 258 = 0x0102: the data size is read little-endian, all four bytes.
    row("data size read little-endian", Riff(kMonoFormat + Chunk("data", Sound(258))), passed, ExactSize(258), quint32(258), qint64(44));
    row("bytes before RIFF", QByteArray("xyRIF") + plain, passed, ExactSize(100), quint32(100), qint64(49));

    // No RIFF header.
    row("RIFX header", QByteArray("RIFX") + plain.mid(4), noRiff, kNoRiff, none, nowhere);
    row("empty file", QByteArray(), noRiff, kNoRiff, none, nowhere);
    row("12 bytes beginning with RIFF", plain.left(12), noRiff, kNoRiff, none, nowhere);
    row("13 bytes: RIFF found, then no fmt", plain.left(13), noFormat, kNoFormat, none, nowhere);
    row("RIFF 12 bytes before the end", "xRIFF" + QByteArray(8, 'x'), noRiff, kNoRiff, none, nowhere);
    // The search reads a block at a time: a tag across or just after a
    // block's end is found all the same.
    row("RIFF at 65535", QByteArray(65535, '\0') + plain, passed, ExactSize(100), quint32(100), qint64(65535 + 44));
    row("RIFF at 65536", QByteArray(65536, '\0') + plain, passed, ExactSize(100), quint32(100), qint64(65536 + 44));
    row("long file without RIFF", QByteArray(200000, '\0'), noRiff, kNoRiff, none, nowhere);

    // The format chunk.
    row("no fmt chunk", Riff(Chunk("data", Sound(100))), noFormat, kNoFormat, none, nowhere);
    row("fmt before RIFF is not seen", kMonoFormat + Riff(Chunk("data", Sound(100))), noFormat, kNoFormat, none, nowhere);
    row("fmt tag with another fourth byte", Riff(Chunk("fmtX", Format(1, 8000, 8)) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(44));
    row("fmt head ends at the end of the file", Riff(kMonoFormat), noData, kNoData, none, nowhere);
    row("fmt head one byte short", Riff(kMonoFormat).chopped(1), noFormat, kNoFormat, none, nowhere);
    row("fmt of declared size 18", Riff(Chunk("fmt ", Format(1, 8000, 8) + Le16(0)) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(46));
    row("fmt of declared size 40, extensible", Riff(Chunk("fmt ", Extensible(1)) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(68));
    // The real format chunk, not a tag inside the chunk before it.
    row("fmt tag inside an earlier chunk is passed over", Riff(Chunk("JUNK", Chunk("fmt ", Format(2, 44100, 16))) + kMonoFormat + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(76));
    // A chunk size that runs off the end: the records are searched for.
    row("walk lost before fmt: both searched for", Riff("JUNK" + Le32(0xFFFFFF00u) + kMonoFormat + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(52));

    // The encoding: PCM, or extensible with a PCM sub-format. It is looked at
    // only when the values are right, and reported with its format code.
    row("A-law", Riff(Chunk("fmt ", Format(1, 8000, 8, 6)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(6), none, nowhere);
    row("mu-law", Riff(Chunk("fmt ", Format(1, 8000, 8, 7)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(7), none, nowhere);
    row("IEEE float", Riff(Chunk("fmt ", Format(1, 8000, 8, 3)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(3), none, nowhere);
    row("format code 257 read whole", Riff(Chunk("fmt ", Format(1, 8000, 8, 257)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(257), none, nowhere);
    row("extensible, A-law sub-format", Riff(Chunk("fmt ", Extensible(6)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(65534), none, nowhere);
    row("extensible, sub-format 0x0101", Riff(Chunk("fmt ", Extensible(0x0101)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(65534), none, nowhere);
    row("extensible of declared size 18: no sub-format", Riff(Chunk("fmt ", Format(1, 8000, 8, 0xFFFE) + Le16(0)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(65534), none, nowhere);
    // The sub-format's two bytes at 32 from the chunk's start, in the file or not.
    const QByteArray extensibleStart = Riff(Chunk("fmt ", Extensible(1)).left(34));
    row("extensible, sub-format ends at the end of the file", extensibleStart, noData, kNoData, none, nowhere);
    row("extensible, sub-format cut off", extensibleStart.chopped(1), unsupportedEncoding, UnsupportedEncoding(65534), none, nowhere);
    row("stereo A-law: only the values reported", Riff(Chunk("fmt ", Format(2, 8000, 8, 6)) + Chunk("data", Sound(100))), unsupported, Unsupported({kMonoLine}), none, nowhere);
    row("walk lost before fmt: A-law still refused", Riff("JUNK" + Le32(0xFFFFFF00u) + Chunk("fmt ", Format(1, 8000, 8, 6)) + Chunk("data", Sound(100))), unsupportedEncoding, UnsupportedEncoding(6), none, nowhere);

    // Unsupported formats: each failed value logs its own line.
    row("stereo 8000 8-bit", Riff(Chunk("fmt ", Format(2, 8000, 8)) + Chunk("data", Sound(100))), unsupported, Unsupported({kMonoLine}), none, nowhere);
    row("stereo 44100 16-bit", Riff(Chunk("fmt ", Format(2, 44100, 16)) + Chunk("data", Sound(100))), unsupported, Unsupported({kMonoLine, kRateLine, kBitsLine}), none, nowhere);
    row("mono 11025 8-bit", Riff(Chunk("fmt ", Format(1, 11025, 8)) + Chunk("data", Sound(100))), unsupported, Unsupported({kRateLine}), none, nowhere);
    row("mono 8000 16-bit", Riff(Chunk("fmt ", Format(1, 8000, 16)) + Chunk("data", Sound(100))), unsupported, Unsupported({kBitsLine}), none, nowhere);
    // Each value is read whole: a right low byte or half is not enough.
    row("257 channels", Riff(Chunk("fmt ", Format(257, 8000, 8)) + Chunk("data", Sound(100))), unsupported, Unsupported({kMonoLine}), none, nowhere);
    row("rate 8000 + 65536", Riff(Chunk("fmt ", Format(1, 8000 + 65536, 8)) + Chunk("data", Sound(100))), unsupported, Unsupported({kRateLine}), none, nowhere);
    row("264 bits", Riff(Chunk("fmt ", Format(1, 8000, 8 + 256)) + Chunk("data", Sound(100))), unsupported, Unsupported({kBitsLine}), none, nowhere);

    // The data chunk.
    row("no data chunk", Riff(kMonoFormat + Chunk("LIST", Sound(40))), noData, kNoData, none, nowhere);
    row("empty data chunk in the last 8 bytes", Riff(kMonoFormat + Chunk("data", QByteArray())), noData, kNoData, none, nowhere);
    row("one data byte", Riff(kMonoFormat + Chunk("data", Sound(1))), passed, ExactSize(1), quint32(1), qint64(44));
    // The real data chunk, not a tag inside the chunk before it.
    row("data tag inside an earlier chunk is passed over", Riff(kMonoFormat + Chunk("LIST", "ab" + Le32(0) + "data" + Le32(10) + Sound(10)) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(76));
    // 36 + LIST (8 + 4 + 8 + 10: the text, its end and a pad byte) + 8.
    row("LIST comment holding \"data\" before the data", Riff(kMonoFormat + Comment("see data") + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(74));
    // An odd size is followed by a pad byte: 36 + LIST (8 + 13 + 1) + 8.
    row("odd LIST holding \"data\", then its pad byte", Riff(kMonoFormat + Chunk("LIST", "data" + Le32(3) + "abcde") + '\0' + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(66));
    // Without the pad byte the walk loses its way and the search finds the chunk.
    row("odd LIST without its pad byte", Riff(kMonoFormat + Chunk("LIST", "INFOI") + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(57));
    row("walk lost after fmt: data searched for", Riff(kMonoFormat + "JUNK" + Le32(0xFFFFFF00u) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(52));
    // The walk reached the data chunk: nothing in it, nothing searched for.
    row("LIST holding \"data\", then an empty data chunk at the end", Riff(kMonoFormat + Comment("data" + Le32(4) + "tail") + Chunk("data", QByteArray())), noData, kNoData, none, nowhere);
    // A data chunk before the format chunk is not the data.
    row("data chunk before fmt", Riff(Chunk("data", Sound(100)) + kMonoFormat), noData, kNoData, none, nowhere);

    // More bytes than declared: nothing wrong. Fewer: a cut-off file, refused.
    row("LIST chunk after the data", Riff(kMonoFormat + Chunk("data", Sound(100)) + Chunk("LIST", "INFOINAM" + Le32(6) + "Hello")), passed, DataFound(100), quint32(100), qint64(44));
    row("pad byte after odd data", Riff(kMonoFormat + Chunk("data", Sound(99)) + QByteArray(1, '\0')), passed, DataFound(99), quint32(99), qint64(44));
    row("cut off inside the data", plain.chopped(40), cutShort, CutShort(100), none, nowhere);
    row("one data byte short", plain.chopped(1), cutShort, CutShort(100), none, nowhere);
    row("declared size above 2^31", Riff(kMonoFormat + "data" + Le32(0x80000001u) + Sound(100)), cutShort, CutShort(0x80000001u), none, nowhere);
    // The real chunk declares more than the file holds; a tag in the comment
    // before it would have fitted.
    row("LIST holding \"data\" before a cut-off data chunk", Riff(kMonoFormat + Comment("data" + Le32(4) + "tail") + Chunk("data", Sound(100))).chopped(1), cutShort, CutShort(100), none, nowhere);
}

void TestWavCheck::check()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, verbose);
    QFETCH(int, outcome);
    QFETCH(qint64, dataPosition);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QFile file(dir.filePath(QStringLiteral("message.wav")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();

    QVERIFY(file.open(QIODevice::ReadOnly));
    const TWavCheckResult result = CheckWavFile(file, verbose);
    QCOMPARE(int(result.Outcome), outcome);
    QTEST(Messages(result), "messages");
    QTEST(result.DataSize, "dataSize");
    QCOMPARE(result.DataPosition, dataPosition);
    if (result.Passed())
        QCOMPARE(file.pos(), dataPosition);
}

QTEST_MAIN(TestWavCheck)
#include "tst_wav_check.moc"
