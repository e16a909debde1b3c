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

QStringList Truncated(quint32 size)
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
    row("fmt of declared size 40, extensible", Riff(Chunk("fmt ", Format(1, 8000, 8, 0xFFFE) + Le16(22) + QByteArray(22, '\x01')) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(68));
    row("format code 6 accepted", Riff(Chunk("fmt ", Format(1, 8000, 8, 6)) + Chunk("data", Sound(100))), passed, ExactSize(100), quint32(100), qint64(44));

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
    row("data tag inside an earlier chunk is taken", Riff(kMonoFormat + Chunk("LIST", "ab" + Le32(0) + "data" + Le32(10) + Sound(10)) + Chunk("data", Sound(100))), passed, DataFound(10), quint32(10), qint64(58));

    // More bytes than declared: nothing wrong. Fewer: a cut-off file, reported, passes.
    row("LIST chunk after the data", Riff(kMonoFormat + Chunk("data", Sound(100)) + Chunk("LIST", "INFOINAM" + Le32(6) + "Hello")), passed, DataFound(100), quint32(100), qint64(44));
    row("pad byte after odd data", Riff(kMonoFormat + Chunk("data", Sound(99)) + QByteArray(1, '\0')), passed, DataFound(99), quint32(99), qint64(44));
    row("cut off inside the data", plain.chopped(40), passed, Truncated(100), quint32(100), qint64(44));
    row("declared size above 2^31", Riff(kMonoFormat + "data" + Le32(0x80000001u) + Sound(100)), passed, Truncated(0x80000001u), quint32(0x80000001u), qint64(44));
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
