// quillon-cli convert and info, the real program on real files: no device,
// no port.

#include "cli_run.h"
#include "core/conversion/message_conversion.h"
#include "sound_builder.h"
#include "wav_builder.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>

namespace {
// Runs quillon-cli in folder, with every COM number missing: a command that
// looked for a device would find none.
CliRun RunIn(const QStringList& args, const QString& folder)
{
    return RunCli(args, QString(), {}, folder);
}

// A file that cannot be opened reads as empty, the same as an empty file, so callers compare the
// result with content they expect.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}

class TestCliConvert : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void commands_data();
    void commands();
    void infoJson();
    void levelInJson_data();
    void levelInJson();
    void outputThatIsNoFileOfOursIsRefused_data();
    void outputThatIsNoFileOfOursIsRefused();
    void plantedLastFlashIsIgnored();
    void damagedInfoJson();
    void fullDiskIsNamed();
    void speak_data();
    void speak();
    void speakRefuses_data();
    void speakRefuses();
    void speakWithoutVoiceData();

private:
    // The folder goes, with what is in it, when the test object is destroyed.
    QTemporaryDir dir_;
    QStringList files_;   // what initTestCase made
};

void TestCliConvert::initTestCase()
{
    // Two seconds of a tone as FLAC, the device's own format, and text.
    QVERIFY(sound::Write(dir_.filePath("greeting.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 44100, 2,
                         sound::Tone(1000, 44100, 2, 2 * 44100)));
    // Speech between silences; speech whose channels cancel; speech far too
    // quiet to bring up (float: 16 bits would round it away).
    std::vector<float> padded(8000, 0.0f);
    // padded.wav is 8000 samples of silence, 16000 of speech and 12000 of silence: 1.0 + 2.0 + 1.5
    // = 4.5 s at 8000 Hz. The 36000 bytes in commands_data and the trimmed seconds in
    // levelInJson_data rest on these counts.
    const std::vector<float> speech = sound::Speech(8000, 2.0, 0.3);
    padded.insert(padded.end(), speech.begin(), speech.end());
    // resize counts from the present size, so this appends 12000 zeros after the speech.
    padded.resize(padded.size() + 12000, 0.0f);
    QVERIFY(sound::Write(dir_.filePath("padded.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 8000, 1, padded));
    std::vector<float> inverted;
    for (const float sample : sound::Speech(22050, 2.0, 0.3)) {
        // Samples are interleaved, left then right. The right one is the left one negated, so a
        // plain mix of the two channels is silence.
        inverted.push_back(sample);
        inverted.push_back(-sample);
    }
    QVERIFY(sound::Write(dir_.filePath("inverted.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 22050, 2, inverted));
    // 10^(-52/20) is about 0.0025 of full scale, against 0.3 for the other speech.
    QVERIFY(sound::Write(dir_.filePath("whisper.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 8000, 1,
                         sound::Speech(8000, 2.0, std::pow(10.0, -52.0 / 20))));
    QFile device(dir_.filePath("device.wav"));
    // One second in the device's own format: 8000 samples of one byte.
    QVERIFY(device.open(QIODevice::WriteOnly) && device.write(MonoWav(Sound(8000))) > 0);
    // Closing flushes Qt's buffer; quillon-cli is another process and sees what has reached the
    // file.
    device.close();
    QFile text(dir_.filePath("notes.mp3"));
    // Plain text under an audio file's name, so the content has to decide and not the extension.
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("not a recording\n") > 0);
    text.close();

    // Damaged recordings: cut to half (a copy or a download that stopped),
    // a header claiming 2^36 - 1 samples, an MP3 of its first frames.
    auto write = [&](const QString& name, const QByteArray& bytes) {
        QFile file(dir_.filePath(name));
        // A short write counts as a failure too, or a recording would be cut at a place the rows
        // do not expect. The file is closed, and so flushed, when the lambda returns.
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
    };
    const QByteArray flac = ReadAll(dir_.filePath("greeting.flac"));
    // The header stands at the start and survives the cut, so it still claims 2.0 s.
    QVERIFY(write("half.flac", flac.left(flac.size() / 2)));
    // FLAC keeps its total of samples in 36 bits, so this is the largest claim it can make:
    // 68719476735 / 44100 is about 1558264.8 s, the figure the info row looks for.
    QVERIFY(write("claims-too-much.flac", sound::FlacClaiming(flac, (quint64(1) << 36) - 1)));
    // The header takes 44 of these 4022 bytes, which leaves 3978 bytes of sound, or 0.497 s, shown
    // as 0.5 s. The header still declares 8000.
    QVERIFY(write("half-device.wav", MonoWav(Sound(8000)).left(4022)));
    // Longer than the 16777216 bytes quillon-cli makes without --flash-bytes.
    QVERIFY(write("long-device.wav", MonoWav(Sound(16777216 + 8000))));
    QVERIFY(sound::Write(dir_.filePath("whole.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, 44100, 2,
                         sound::Tone(1000, 44100, 2, 10 * 44100)));
    const QByteArray mp3 = ReadAll(dir_.filePath("whole.mp3"));
    // The whole MP3 serves as the source of the two cut ones; it goes before files_ is taken.
    QVERIFY(QFile::remove(dir_.filePath("whole.mp3")));
    QVERIFY(write("half.mp3", mp3.left(mp3.size() / 2)));
    QVERIFY(write("first-frames.mp3", mp3.left(1000)));
    // This has to stay the last step: a file made later would be missing from files_ and fail the
    // listing checks. entryList sorts by name, so two listings of the same files compare equal.
    files_ = QDir(dir_.path()).entryList(QDir::Files);
}

void TestCliConvert::commands_data()
{
    QTest::addColumn<QStringList>("args");
    // The codes follow sysexits.h: 64 for a wrong command line, 65 for input that cannot be used,
    // 73 for an output that cannot be created.
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");         // on stdout when done, else on stderr
    QTest::addColumn<qint64>("soundBytes");    // of out.wav; -1: no out.wav

    // A message takes 8000 bytes a second, one for each sample, so the 2.0 s tone becomes 16000
    // bytes whatever its own rate and channels.
    QTest::newRow("flac converted") << QStringList{"convert", "greeting.flac", "out.wav"} << 0
                                    << "greeting.flac (FLAC" << qint64(16000);
    QTest::newRow("level kept") << QStringList{"convert", "--keep-level", "greeting.flac", "out.wav"} << 0
                                << "out.wav (8000 Hz, 8 bit, mono): 2.0 s" << qint64(16000);
    QTest::newRow("level brought to the line's") << QStringList{"convert", "greeting.flac", "out.wav"} << 0
                                                 << "brought to -18.0 LUFS" << qint64(16000);
    QTest::newRow("silences kept") << QStringList{"convert", "--no-trim", "padded.wav", "out.wav"} << 0
                                   << "; silences kept" << qint64(36000);
    QTest::newRow("too quiet") << QStringList{"convert", "whisper.wav", "out.wav"} << 65
                               << "whisper.wav: too quiet: " << qint64(-1);
    // The same recording the row above refuses: with --keep-level nothing has to be brought up, so
    // being quiet is no obstacle.
    QTest::newRow("too quiet, level kept") << QStringList{"convert", "--keep-level", "whisper.wav", "out.wav"} << 0
                                           << "level kept as recorded" << qint64(16000);
    QTest::newRow("no-trim with info") << QStringList{"info", "--no-trim", "padded.wav"} << 64
                                       << "--no-trim goes with convert, speak or upload" << qint64(-1);
    // 8000 bytes hold 1.0 s and the tone lasts 2.0 s. Without --fit the message is refused, not
    // cut.
    QTest::newRow("too long") << QStringList{"convert", "--flash-bytes", "8000", "greeting.flac", "out.wav"} << 65
                              << "is 2.0 s long, the flash holds 1.0 s" << qint64(-1);
    // Also covers the --flash-bytes=N spelling; the row above gives the number as an argument of
    // its own.
    QTest::newRow("first part") << QStringList{"convert", "--flash-bytes=8000", "--fit", "greeting.flac", "out.wav"}
                                << 0 << "the first part that fits" << qint64(8000);
    QTest::newRow("device format") << QStringList{"convert", "device.wav", "out.wav"} << 0 << "copied unchanged"
                                   << qint64(8000);
    QTest::newRow("not audio") << QStringList{"convert", "notes.mp3", "out.wav"} << 65 << "notes.mp3: damaged"
                               << qint64(-1);
    QTest::newRow("flac cut to half") << QStringList{"convert", "half.flac", "out.wav"} << 65
                                      << "half.flac: damaged: the header says 2.0 s, the file holds 0.9 s"
                                      << qint64(-1);
    // 7430 bytes / 8000 is 0.929 s, shown as 0.9 s: the message is as long as the sound that could
    // be decoded, not as long as the header says.
    QTest::newRow("flac cut to half, accepted") << QStringList{"convert", "--accept-damaged", "half.flac", "out.wav"}
                                                << 0 << "out.wav (8000 Hz, 8 bit, mono): 0.9 s" << qint64(7430);
    QTest::newRow("mp3 cut to half") << QStringList{"convert", "half.mp3", "out.wav"} << 65
                                     << "half.mp3: damaged: the header says 10.0 s" << qint64(-1);
    QTest::newRow("device wav cut short") << QStringList{"convert", "half-device.wav", "out.wav"} << 65
                                          << "half-device.wav: damaged: the header says 1.0 s, the file holds 0.5 s"
                                          << qint64(-1);
    // The option comes after the file names here, so options must be accepted in that place too.
    QTest::newRow("device wav cut short, accepted")
        << QStringList{"convert", "half-device.wav", "out.wav", "--accept-damaged"} << 0 << "0.5 s, 3978 bytes"
        << qint64(3978);
    QTest::newRow("header beyond the file") << QStringList{"convert", "claims-too-much.flac", "out.wav"} << 65
                                            << "more than the file can hold" << qint64(-1);
    // 4294967295 is the largest 32-bit number. The claimed 1558264.8 s would need about 12.5
    // thousand million bytes, more than even this flash, and the answer must still be that the
    // file is damaged.
    QTest::newRow("header beyond the file, 4 GB flash")
        << QStringList{"convert", "--flash-bytes", "4294967295", "claims-too-much.flac", "out.wav"} << 65
        << "claims-too-much.flac: damaged" << qint64(-1);
    // Once accepted, the length comes from the 2.0 s of sound really in the file; the claim must
    // not decide the size of the output.
    QTest::newRow("header beyond the file, accepted, 4 GB flash")
        << QStringList{"convert", "--accept-damaged", "--flash-bytes", "4294967295", "claims-too-much.flac", "out.wav"}
        << 0 << "2.0 s, 16000 bytes" << qint64(16000);
    // info reports damage as a finding and exits with 0, where convert refuses the same file with
    // 65.
    QTest::newRow("info of a header beyond the file")
        << QStringList{"info", "claims-too-much.flac"} << 0
        << "Length    2.0 s\nDamaged   yes: the header says 1558264.8 s, more than the file can hold" << qint64(-1);
    QTest::newRow("info of a cut flac") << QStringList{"info", "half.flac"} << 0
                                        << "Length    0.9 s\nDamaged   yes: the header says 2.0 s" << qint64(-1);
    QTest::newRow("mp3 of its first frames") << QStringList{"convert", "first-frames.mp3", "out.wav"} << 65
                                             << "the decoder found no sound it could read at its start"
                                             << qint64(-1);
    // 16777216 / 8000 is 2097.152 s, shown as 2097.2 s. long-device.wav is one second longer than
    // that.
    QTest::newRow("too long without a flash")
        << QStringList{"convert", "long-device.wav", "out.wav"} << 65
        << "the longest message quillon-cli makes without --flash-bytes is 2097.2 s (16777216 bytes)" << qint64(-1);
    QTest::newRow("accept-damaged with info") << QStringList{"info", "--accept-damaged", "half.flac"} << 64
                                              << "--accept-damaged goes with convert or upload" << qint64(-1);
    QTest::newRow("missing") << QStringList{"info", "gone.ogg"} << 65 << "gone.ogg: cannot be opened" << qint64(-1);
    QTest::newRow("unwritable") << QStringList{"convert", "greeting.flac", "no-folder/out.wav"} << 73
                                << "no-folder/out.wav: cannot be written" << qint64(-1);
    // The 16000-byte message fills this flash exactly and still fits; the next row takes one byte
    // away and it no longer does. Both exit with 0, because not fitting is an answer and not an
    // error.
    QTest::newRow("info fits") << QStringList{"info", "greeting.flac", "--flash-bytes", "16000"} << 0
                               << "Fits      yes (flash 16000 bytes, 2.0 s)" << qint64(-1);
    QTest::newRow("info too long") << QStringList{"info", "greeting.flac", "--flash-bytes", "15999"} << 0
                                   << "Fits      no" << qint64(-1);
    QTest::newRow("convert, one file") << QStringList{"convert", "greeting.flac"} << 64
                                       << "convert needs a recording and the WAV file" << qint64(-1);
    QTest::newRow("keep-level with info") << QStringList{"info", "--keep-level", "greeting.flac"} << 64
                                          << "--keep-level goes with convert" << qint64(-1);
    // --fit has nothing to cut to without a flash size, so the command line is refused before any
    // conversion.
    QTest::newRow("fit without flash") << QStringList{"convert", "--fit", "greeting.flac", "out.wav"} << 64
                                       << "--fit goes with convert or speak, and --flash-bytes" << qint64(-1);
}

void TestCliConvert::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    QFETCH(qint64, soundBytes);
    const QString output = dir_.filePath("out.wav");
    // A file left by the row before would pass for this run's output, or fail a row that expects
    // none.
    QFile::remove(output);

    const CliRun run = RunIn(args, dir_.path());
    QVERIFY2(run.exitCode == exitCode, qPrintable(Describe(run)));
    QVERIFY2((exitCode == 0 ? run.out : run.err).contains(said), qPrintable(Describe(run)));
    // No decoder's own warnings: every line on stderr is quillon-cli's.
    for (const QString& line : run.err.split(u'\n', Qt::SkipEmptyParts))
        QVERIFY2(line.startsWith("quillon-cli: "), qPrintable(Describe(run)));
    // 2097.2 s is the program's own limit when no flash size is given, so it must not be presented
    // as the size of a flash.
    QVERIFY2(!run.err.contains("the flash holds 2097.2 s"), qPrintable(Describe(run)));
    // Rows without an output end here. The whole listing is compared, so a file under a name the
    // test could not foresee is noticed as well.
    if (soundBytes < 0) {
        QVERIFY(!QFile::exists(output));
        // Nothing left beside the files: no temporary file either.
        QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), files_);
        return;
    }
    const QByteArray wav = ReadAll(output);
    // The header carries the number of sound bytes, so comparing it with one built for the
    // expected number checks format and length together.
    QCOMPARE(wav.left(DeviceSound::HeaderBytes), DeviceWavHeader(quint32(soundBytes)));
    // contains compares whole arguments, so the rows with half-device.wav and long-device.wav do
    // not come in here.
    if (args.contains("device.wav"))
        QCOMPARE(wav, ReadAll(dir_.filePath("device.wav")));
}

void TestCliConvert::infoJson()
{
    // The 16000-byte message against a flash of 8000 bytes, so that fits has to be false.
    const CliRun run = RunIn({"--json", "info", "greeting.flac", "--flash-bytes", "8000"}, dir_.path());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    const QJsonObject info = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(info.value("sampleRate").toInt(), 44100);
    QCOMPARE(info.value("channels").toInt(), 2);
    QCOMPARE(info.value("seconds").toDouble(), 2.0);
    QCOMPARE(info.value("messageBytes").toInteger(), 16000);
    // The default passed to toBool is the opposite of what is expected: a missing key reads as
    // true and fails, instead of passing for false. The same holds for fits.
    QCOMPARE(info.value("deviceFormat").toBool(true), false);
    QCOMPARE(info.value("fits").toBool(true), false);
}

void TestCliConvert::levelInJson_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<double>("lead");      // the silence trimmed before
    QTest::addColumn<double>("tail");      // and after
    QTest::addColumn<double>("seconds");   // what is left
    QTest::addColumn<bool>("levelKept");
    QTest::addColumn<int>("channel");      // the one channel used (from 1), 0: none
    // Trimming leaves this much silence on both sides of the speech. Of padded.wav's 1.0 s before
    // and 1.5 s after, that much less is trimmed, and the 2.0 s of speech grow by two margins.
    const double margin = MessageLevel::MarginSeconds;
    QTest::newRow("trimmed, brought to the line's level")
        << QStringList{"padded.wav"} << 1.0 - margin << 1.5 - margin << 2.0 + 2 * margin << false << 0;
    QTest::newRow("kept as recorded") << QStringList{"--keep-level", "--no-trim", "padded.wav"} << 0.0 << 0.0 << 4.5
                                      << true << 0;
    // There is no silence to trim, so the length stays 2.0 s; the two channels would cancel in a
    // mix, so channel 1 is used alone.
    QTest::newRow("channels that cancel") << QStringList{"inverted.wav"} << 0.0 << 0.0 << 2.0 << false << 1;
}

void TestCliConvert::levelInJson()
{
    QFETCH(QStringList, args);
    QFETCH(double, lead);
    QFETCH(double, tail);
    QFETCH(double, seconds);
    QFETCH(bool, levelKept);
    QFETCH(int, channel);
    // The row's options and input go between the command and the output name.
    const CliRun run = RunIn(QStringList{"--json", "convert"} + args + QStringList{"out.wav"}, dir_.path());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    const QJsonObject result = QJsonDocument::fromJson(run.out.toUtf8()).object();
    // Within a 10 ms block of the level and the speech's first steps.
    QVERIFY2(std::abs(result.value("trimmedLeadSeconds").toDouble() - lead) < 0.05, qPrintable(run.out));
    // The tolerance is wider at the end than at the start, 0.1 s against 0.05 s.
    QVERIFY2(std::abs(result.value("trimmedTailSeconds").toDouble() - tail) < 0.1, qPrintable(run.out));
    QVERIFY2(std::abs(result.value("seconds").toDouble() - seconds) < 0.1, qPrintable(run.out));
    QCOMPARE(result.value("levelKept").toBool(), levelKept);
    // The loudness is reported in both cases, also when the level is kept.
    QVERIFY2(result.value("loudness").isDouble(), qPrintable(run.out));
    // loudness is the level before the gain, so the two must add up to the target: speech measured
    // at -24 LUFS needs a gain of 6 dB to reach -18. A kept level means a gain of exactly 0.
    if (levelKept)
        QCOMPARE(result.value("gainDb").toDouble(), 0.0);
    else
        QVERIFY2(std::abs(result.value("loudness").toDouble() + result.value("gainDb").toDouble() -
                          MessageLevel::TargetLufs) < 0.01, qPrintable(run.out));
    QCOMPARE(result.value("oneChannelUsed").toBool(), channel != 0);
    QCOMPARE(result.value("channelUsed").toInt(), channel);
    // The person at the terminal is told on stderr as well, so the JSON on stdout stays parseable.
    QCOMPARE(run.err.contains(QStringLiteral("only channel %1 was converted").arg(channel)), channel != 0);
    // fullDiskIsNamed compares the folder with files_ later, and out.wav is not among them.
    QFile::remove(dir_.filePath("out.wav"));
}

void TestCliConvert::outputThatIsNoFileOfOursIsRefused_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("said");
    // The first column picks what the test plants; the second is the reason expected on stderr.
    QTest::newRow("a link to another file") << "link" << "is a symbolic link; it is not replaced";
    QTest::newRow("a FIFO") << "fifo" << "is a named pipe; it is not replaced";
    QTest::newRow("a device node") << "device" << "is a device; it is not replaced";
}

void TestCliConvert::outputThatIsNoFileOfOursIsRefused()
{
    QFETCH(QString, planted);
    QFETCH(QString, said);
    // Another user's folder-mate planted something where the message is to go.
    QTemporaryDir shared;
    const QString out = shared.filePath("message.wav");
    const QString victim = shared.filePath("bashrc");
    // mkfifo, mknod and lstat take the name as bytes in the file system's encoding, not as a
    // QString.
    const QByteArray native = QFile::encodeName(out);
    if (planted == "link") {
        QFile file(victim);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("export PATH\n") > 0);
        file.close();
        // The link stands at the output's name and points to victim; writing through it would
        // overwrite victim.
        QVERIFY(QFile::link(victim, out));
    } else if (planted == "fifo") {
        QVERIFY(::mkfifo(native.constData(), 0666) == 0);
    } else if (::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) != 0) {   // /dev/null's number
        // In a test with rows QSKIP ends the current row alone, so the link and the FIFO are still
        // tested without root.
        QSKIP("only root may make a device node");
    }
    struct stat before {};
    // lstat describes the link itself, where stat would follow it to victim and miss that the link
    // had been replaced.
    QVERIFY(::lstat(native.constData(), &before) == 0);

    const CliRun run = RunIn({"convert", dir_.filePath("greeting.flac"), out}, dir_.path());
    QVERIFY2(run.exitCode == 73, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains(said), qPrintable(Describe(run)));
    struct stat after {};
    QVERIFY(::lstat(native.constData(), &after) == 0);
    // st_mode holds the file type as well as the permissions. With the same inode number it shows
    // that the planted entry is still there and not a new file under its name.
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    if (planted == "link")
        QCOMPARE(ReadAll(victim), QByteArray("export PATH\n"));
    // The link row has the link and its target, the others just the planted entry. QDir::System is
    // needed for FIFOs and device nodes to be listed, and QDir::Hidden shows a temporary file
    // whose name starts with a dot.
    QCOMPARE(QDir(shared.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot).size(),
             planted == "link" ? 2 : 1);
}

void TestCliConvert::plantedLastFlashIsIgnored()
{
    // A FIFO where the flash last reported is kept would hold the read for
    // good; a link would be followed. Neither is: info answers without it.
    QTemporaryDir cache;
    QVERIFY(QDir().mkpath(cache.filePath("quillon")));
    // Nobody opens this FIFO for writing, so a plain blocking open for reading would wait without
    // end.
    QVERIFY(::mkfifo(QFile::encodeName(cache.filePath("quillon/last-flash")).constData(), 0666) == 0);
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    const CliRun run = RunIn({"info", "greeting.flac"}, dir_.path());
    // Put back before the checks, because a failing QVERIFY2 returns at once and would leave the
    // later tests with this cache. A variable that was not set comes back empty, which the XDG
    // standard treats as not set.
    qputenv("XDG_CACHE_HOME", savedCache);
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    // With no flash size given and none read from the cache, there is nothing to compare with, so
    // the line is left out.
    QVERIFY2(!run.out.contains("Fits"), qPrintable(Describe(run)));
}

void TestCliConvert::damagedInfoJson()
{
    const CliRun run = RunIn({"--json", "info", "half.flac"}, dir_.path());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    const QJsonObject info = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QCOMPARE(info.value("damaged").toBool(), true);
    QVERIFY(info.value("damage").toString().startsWith("the header says 2.0 s"));
    // Accepts 0.89 to 0.99 s; the 7430 bytes that convert makes of this file are 0.929 s.
    QVERIFY(std::abs(info.value("seconds").toDouble() - 0.94) < 0.05);
    // The format in the same words in every language, for scripts.
    QCOMPARE(info.value("format").toString(), QString("FLAC, 16-bit, 44100 Hz, stereo"));
    const CliRun russian = RunIn({"--lang", "ru", "--json", "info", "half.flac"}, dir_.path());
    // The whole output is compared, so the damage text must not be translated either.
    QCOMPARE(russian.out, run.out);
}

void TestCliConvert::fullDiskIsNamed()
{
    // A file size limit of 8 KB (the shell's ulimit): the system refuses the
    // write as a full disk would, with its own words.
    QProcess cli;
    cli.setWorkingDirectory(dir_.path());
    // Going over the limit raises SIGXFSZ, which would kill the program. An ignored signal stays
    // ignored across exec, so the write fails with an error the program can report. "$0" is the
    // argument after the script, the program's path, and exec puts the program in the shell's
    // place, so the exit code read below is its own.
    cli.start("sh", {"-c", "ulimit -f 8; trap '' XFSZ; exec \"$0\" convert greeting.flac out.wav",
                     QUILLON_BIN_DIR "/quillon-cli"});
    QVERIFY(cli.waitForFinished(CliRunLimitMs));
    const QString err = QString::fromUtf8(cli.readAllStandardError());
    // The exit status is checked as well as the code: a program ended by a signal has no exit code
    // to speak of.
    QVERIFY2(cli.exitStatus() == QProcess::NormalExit && cli.exitCode() == 73,
             qPrintable(QString("exit %1 (%2): %3 %4").arg(cli.exitCode()).arg(cli.exitStatus()).arg(err, cli.readAllStandardOutput())));
    QVERIFY2(err.contains("out.wav: cannot be written (File too large)"), qPrintable(err));
    // The part written before the limit must be gone, whether under the output's name or a
    // temporary one.
    QCOMPARE(QDir(dir_.path()).entryList(QDir::Files), files_);
}

// Makes a main with a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestCliConvert)
#include "tst_cli_convert.moc"

void TestCliConvert::speak_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("said");
    QTest::newRow("Russian") << QStringList{"speak", "--voice", "ru", "Здравствуйте, оставайтесь на линии", "out.wav"}
                             << "speech (voice ru, 150 words a minute) -> out.wav (8000 Hz, 8 bit, mono): ";
    QTest::newRow("English, slower") << QStringList{"speak", "--voice=en", "--rate=100", "Hello there", "out.wav"}
                                     << "speech (voice en, 100 words a minute) -> out.wav";
    // The language in force chooses the voice when none is given.
    QTest::newRow("voice of --lang en") << QStringList{"--lang", "en", "speak", "Hello", "out.wav"}
                                        << "speech (voice en, ";
    // speak() writes text.txt before the run. Neither --voice nor --lang is given, and ru is
    // expected.
    QTest::newRow("UTF-8 file with a byte-order mark") << QStringList{"speak", "--file", "text.txt", "out.wav"}
                                                       << "speech (voice ru, ";
    // 4000 bytes at 8000 a second are 0.5 s, less than the sentence takes.
    QTest::newRow("first part that fits")
        << QStringList{"speak", "--flash-bytes", "4000", "--fit", "Здравствуйте, оставайтесь на линии", "out.wav"}
        << "0.5 s, 4000 bytes, the first part that fits";
}

// speak writes the device's message of a spoken text.
void TestCliConvert::speak()
{
    QFETCH(QStringList, args);
    QFETCH(QString, said);
    const QString output = dir_.filePath("out.wav");
    QFile::remove(output);
    QFile text(dir_.filePath("text.txt"));
    // The first three bytes are the UTF-8 byte-order mark. The file is written for every row,
    // though one row reads it.
    QVERIFY(text.open(QIODevice::WriteOnly) && text.write("\xEF\xBB\xBFДобрый день.\n") > 0);
    text.close();

    const CliRun run = RunIn(args, dir_.path());
    // Removed before the checks, so a failing one does not leave it in the shared folder.
    QFile::remove(text.fileName());
    QVERIFY2(run.exitCode == 0, qPrintable(Describe(run)));
    QVERIFY2(run.out.contains(said), qPrintable(Describe(run)));
    QVERIFY2(run.err.isEmpty(), qPrintable(Describe(run)));
    const QByteArray wav = ReadAll(output);
    // Makes sure there is a whole header before the length is read from inside it.
    QVERIFY(wav.size() >= DeviceSound::HeaderBytes);
    // In a 44-byte WAV header the size of the sound data is the little-endian number at offset 40.
    // How long the speech gets is up to the synthesiser, so the file is checked against its own
    // number and not a fixed one.
    const quint32 declared = qFromLittleEndian<quint32>(wav.constData() + 40);
    QCOMPARE(wav.left(DeviceSound::HeaderBytes), DeviceWavHeader(declared));
    // RIFF pads a chunk of odd length with one byte that its size does not count: 4001 bytes of
    // sound make a file of 44 + 4001 + 1 = 4046.
    QCOMPARE(qint64(wav.size()), qint64(DeviceSound::HeaderBytes + declared + declared % 2));
    // Half a second is 4000 bytes, which the row cut to a 4000-byte flash just reaches.
    QVERIFY2(declared >= DeviceSound::SampleRate / 2, qPrintable(QString::number(declared)));   // words, not a click
}

void TestCliConvert::speakRefuses_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("said");
    // Spaces alone count as an empty text.
    QTest::newRow("empty text") << QStringList{"speak", "  ", "out.wav"} << 65
                                << "quillon-cli: the text is empty; nothing was written";
    QTest::newRow("letters the voice cannot read") << QStringList{"speak", "--voice", "en", "Привет", "out.wav"} << 65
                                                   << "the English voice cannot read the letters \"Привет\"";
    // The expected words start after the number of seconds, which depends on the synthesiser.
    QTest::newRow("longer than the flash")
        << QStringList{"speak", "--flash-bytes", "4000", "Здравствуйте, оставайтесь на линии", "out.wav"} << 65
        << "s to say, the flash holds 0.5 s (4000 bytes); nothing was written (--fit keeps the first part)";
    QTest::newRow("text file missing") << QStringList{"speak", "--file", "gone.txt", "out.wav"} << 65
                                       << "gone.txt: cannot be opened";
    QTest::newRow("text file a FIFO") << QStringList{"speak", "--file", "pipe.txt", "out.wav"} << 65
                                      << "pipe.txt: cannot be opened (it is a named pipe";
    QTest::newRow("text file not UTF-8") << QStringList{"speak", "--file", "latin1.txt", "out.wav"} << 65
                                         << "latin1.txt: not UTF-8 text";
    QTest::newRow("unknown voice") << QStringList{"speak", "--voice", "de", "Hallo", "out.wav"} << 64
                                   << "voice 'de' is not ru or en";
    // The range is part of the command line's rules, so a rate above 450 is a usage error (64) and
    // not bad input (65).
    QTest::newRow("rate out of range") << QStringList{"speak", "--rate", "500", "Hallo", "out.wav"} << 64
                                       << "rate '500' is not a number of words a minute (80 to 450)";
    QTest::newRow("voice without a text") << QStringList{"convert", "--voice", "ru", "greeting.flac", "out.wav"} << 64
                                          << "--voice and --rate go with speak";
    QTest::newRow("--text with speak") << QStringList{"speak", "--text", "Привет", "out.wav"} << 64
                                       << "--text and --text-file go with upload";
    // Refused while the command line is read, so no device is needed for an upload row.
    QTest::newRow("text and a WAV to upload") << QStringList{"upload", "--text", "Привет", "greeting.flac"} << 64
                                              << "upload --text or --text-file takes no WAV file";
    QTest::newRow("unwritable") << QStringList{"speak", "Привет", "no-folder/out.wav"} << 73
                                << "no-folder/out.wav: cannot be written";
}

// What speak refuses, it refuses with its reason and writes nothing; a text
// file that is not a regular file is not waited on.
void TestCliConvert::speakRefuses()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, said);
    // A new folder for each row, apart from dir_, so the listing holds just what is planted here.
    QTemporaryDir folder;
    const QByteArray pipe = QFile::encodeName(folder.filePath("pipe.txt"));
    QVERIFY(::mkfifo(pipe.constData(), 0600) == 0);
    QFile latin1(folder.filePath("latin1.txt"));
    // The byte FC does not occur in UTF-8, so the text cannot be decoded by chance. The space
    // after \xDF ends the escape, which would otherwise take in further hex digits.
    QVERIFY(latin1.open(QIODevice::WriteOnly) && latin1.write("Gr\xFC\xDF Gott\n") > 0);
    latin1.close();
    QFile::copy(dir_.filePath("greeting.flac"), folder.filePath("greeting.flac"));
    // Taken after the last file is planted and before the run. QDir::System makes the FIFO part of
    // the list, so its disappearance would show too.
    const QStringList before = QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);

    const CliRun run = RunIn(args, folder.path());
    QVERIFY2(run.exitCode == exitCode, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains(said), qPrintable(Describe(run)));
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot), before);
}

// A machine without eSpeak NG's voice data: told, nothing written, and the
// program ends rather than being ended by the synthesiser.
void TestCliConvert::speakWithoutVoiceData()
{
    QTemporaryDir empty;
    // The data folder is there but empty, so the synthesiser finds the place and no voices in it.
    QVERIFY(QDir(empty.path()).mkpath("espeak-ng-data"));
    qputenv("ESPEAK_DATA_PATH", QFile::encodeName(empty.path()));
    const CliRun run = RunIn({"speak", "Привет", "out.wav"}, empty.path());
    // Unset before the checks, since a failing one returns at once.
    qunsetenv("ESPEAK_DATA_PATH");
    QVERIFY2(run.exitCode == 65, qPrintable(Describe(run)));
    QVERIFY2(run.err.contains("quillon-cli: the speech synthesiser eSpeak NG or its Russian voice is not installed; "
                              "nothing was written"),
             qPrintable(Describe(run)));
    QVERIFY(!QFile::exists(empty.filePath("out.wav")));
}
