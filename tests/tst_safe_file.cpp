// Writing and reading files where another user could have put something at
// the name first: a link, a FIFO, a device node, a folder, a file of theirs.

#include "platform/last_flash.h"
#include "platform/safe_file.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

// A file that cannot be opened reads as empty, so callers compare with non-empty contents to
// notice a missing one. The open follows links.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the file or truncates the one there. A short write counts as failure, and QFile flushes
// and closes on return, so the contents can be read right after the call.
bool WriteFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(data) == data.size();
}

// What stands at a name, planted before the program writes or reads it.
enum class Planted { Nothing, OwnFile, Link, Fifo, Device, Folder, OthersFile };

// Puts it there; false when this user cannot make it (then the case is
// skipped). victim: the file a link points at.
bool Plant(Planted what, const QString& path, const QString& victim)
{
    // The POSIX calls below take the name as bytes in the file system's encoding, not as a
    // QString.
    const QByteArray native = QFile::encodeName(path);
    switch (what) {
    case Planted::Nothing:
        return true;
    case Planted::OwnFile:
        return WriteFile(path, "old contents\n");
    case Planted::Link:
        // The victim gets known contents before the link is made, so a test can later tell whether
        // anything was written through the link.
        return WriteFile(victim, "victim's contents\n") && QFile::link(victim, path);
    case Planted::Fifo:
        return ::mkfifo(native.constData(), 0666) == 0;
    case Planted::Device:
        // A copy of /dev/null's node: were it replaced, only the test's
        // folder would notice. Only root may make one.
        return ::mknod(native.constData(), S_IFCHR | 0666, makedev(1, 3)) == 0;
    case Planted::Folder:
        return QDir().mkdir(path);
    case Planted::OthersFile:
        // The file is written first and then given to uid 65534, which is tried only as root. For
        // other users the result is false with the file already made; the caller skips the case
        // and its temporary folder is removed with it.
        return WriteFile(path, "someone else's\n") && ::geteuid() == 0 && ::chown(native.constData(), 65534, 65534) == 0;
    }
    return false;
}

// The kind of file at path, not following a link.
mode_t KindAt(const QString& path)
{
    struct stat st {};
    // A link reports itself as S_IFLNK, whatever it points at. 0 stands for nothing there, as it
    // equals none of the S_IF kinds.
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// By default QDir leaves out dot files, FIFOs, device nodes and broken links. Hidden and System
// bring them in, so a leftover temporary file shows up under such a name too.
QStringList Entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

} // namespace

// QFETCH passes the value through the meta-type system, which has to know the enum. The macro must
// stand at global scope, outside the unnamed namespace.
Q_DECLARE_METATYPE(Planted)

class TestSafeFile : public QObject {
    Q_OBJECT
private slots:
    void writerReplacesOnlyARegularFileOfOurs_data();
    void writerReplacesOnlyARegularFileOfOurs();
    void writerKeepsThePermissionsOfTheFileItReplaces();
    void cancelledOrFailedWriteLeavesTheTargetAndNoTemporaryFile();
    void somethingPlantedDuringTheWriteIsNotReplaced();
    void readerOpensOnlyARegularFile_data();
    void readerOpensOnlyARegularFile();
    void lastFlashIgnoresWhatTheProgramNeverWrote_data();
    void lastFlashIgnoresWhatTheProgramNeverWrote();
    void lastFlashIsNotWrittenThroughALink();
};

// An empty refusal also selects the branch of the test that expects the write to succeed.
void TestSafeFile::writerReplacesOnlyARegularFileOfOurs_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("refusal");   // empty: written
    QTest::newRow("nothing") << Planted::Nothing << QString();
    QTest::newRow("a file of ours") << Planted::OwnFile << QString();
    QTest::newRow("a link") << Planted::Link << "it is a symbolic link; it is not replaced";
    QTest::newRow("a FIFO") << Planted::Fifo << "it is a named pipe; it is not replaced";
    QTest::newRow("a device node") << Planted::Device << "it is a device; it is not replaced";
    QTest::newRow("a folder") << Planted::Folder << "it is a folder; it is not replaced";
    QTest::newRow("another user's file") << Planted::OthersFile << "it belongs to another user; it is not replaced";
}

// Plants one kind of thing at the target, notes its kind and the folder's entries, then expects
// either a full write or a refusal from Open with nothing in the folder changed.
void TestSafeFile::writerReplacesOnlyARegularFileOfOurs()
{
    QFETCH(Planted, planted);
    QFETCH(QString, refusal);
    QTemporaryDir dir;
    const QString target = dir.filePath("message.wav");
    const QString victim = dir.filePath("victim");
    if (!Plant(planted, target, victim))
        QSKIP("this user cannot make that kind of file here");
    // Both snapshots are taken after planting, so the planted thing and a link's victim belong to
    // the expected state.
    const mode_t kindBefore = KindAt(target);
    const QStringList before = Entries(dir.path());

    TSafeFileWriter writer(target);
    if (refusal.isEmpty()) {
        QVERIFY2(writer.Open(), qPrintable(writer.ErrorString()));
        QVERIFY(writer.Write("new contents\n"));
        QVERIFY2(writer.Commit(), qPrintable(writer.ErrorString()));
        QCOMPARE(KindAt(target), mode_t(S_IFREG));
        QCOMPARE(ReadAll(target), QByteArray("new contents\n"));
    } else {
        // Refused at once, before the caller has done any work for it.
        QVERIFY(!writer.Open());
        QCOMPARE(writer.ErrorString(), refusal);
        // The check made without a writer must give the same words as the failed Open.
        QCOMPARE(TSafeFileWriter::TargetRefusal(target), refusal);
        QCOMPARE(KindAt(target), kindBefore);
        // Writing through the link would leave the target's kind as it was, so only the victim's
        // contents can show it.
        if (planted == Planted::Link)
            QCOMPARE(ReadAll(victim), QByteArray("victim's contents\n"));
    }
    // No temporary file left either way.
    QStringList after = Entries(dir.path());
    // Only here does the write add a name; a replaced file was already in the first listing. Both
    // lists come sorted by name, so they compare directly.
    if (planted == Planted::Nothing)
        after.removeOne("message.wav");
    QCOMPARE(after, before);
}

void TestSafeFile::writerKeepsThePermissionsOfTheFileItReplaces()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("last-flash");
    QVERIFY(WriteFile(target, "1\n"));
    // Narrowed to the owner alone, so that a replacement created with the usual wider permissions
    // would be noticed.
    QVERIFY(QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    TSafeFileWriter writer(target);
    QVERIFY(writer.Open() && writer.Write("2\n") && writer.Commit());
    // Owner, group and others (the 'user' flags repeat the owner's).
    QCOMPARE(QFile::permissions(target) & QFileDevice::Permissions(0x7077),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(ReadAll(target), QByteArray("2\n"));
}

void TestSafeFile::cancelledOrFailedWriteLeavesTheTargetAndNoTemporaryFile()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("out.wav");
    QVERIFY(WriteFile(target, "old\n"));
    {
        // The inner scope destroys the writer before the folder is listed below, so the listing
        // shows what remains once it is gone.
        TSafeFileWriter writer(target);
        QVERIFY(writer.Open());
        QVERIFY(writer.Write("half of a new"));
        writer.Cancel();
    }
    {
        // Neither committed nor cancelled: the destructor alone has to drop the data.
        TSafeFileWriter writer(target);
        QVERIFY(writer.Open());
        QVERIFY(writer.Write("dropped without a commit"));
    }
    QCOMPARE(ReadAll(target), QByteArray("old\n"));
    QCOMPARE(Entries(dir.path()), QStringList{"out.wav"});

    // The parent folder does not exist and Open does not create it; the error is the system's own
    // text for ENOENT.
    TSafeFileWriter noFolder(dir.filePath("gone/out.wav"));
    QVERIFY(!noFolder.Open());
    QCOMPARE(noFolder.ErrorString(), qt_error_string(ENOENT));
}

void TestSafeFile::somethingPlantedDuringTheWriteIsNotReplaced()
{
    QTemporaryDir dir;
    const QString target = dir.filePath("shared.wav");
    const QString victim = dir.filePath("bashrc");
    TSafeFileWriter writer(target);
    // Succeeds because the name is still free, so a check made only at this point would miss the
    // link planted below. Commit has to look at the target again.
    QVERIFY(writer.Open());
    QVERIFY(writer.Write("converted sound"));
    // Another user is quicker than the conversion.
    QVERIFY(Plant(Planted::Link, target, victim));
    QVERIFY(!writer.Commit());
    QCOMPARE(writer.ErrorString(), QString("it is a symbolic link; it is not replaced"));
    QCOMPARE(ReadAll(victim), QByteArray("victim's contents\n"));
    QCOMPARE(KindAt(target), mode_t(S_IFLNK));
    // Just the link and its victim: a failed Commit removes its temporary file as well.
    QCOMPARE(Entries(dir.path()).size(), 2);
}

void TestSafeFile::readerOpensOnlyARegularFile_data()
{
    QTest::addColumn<Planted>("planted");
    QTest::addColumn<QString>("reason");   // empty: opened
    QTest::newRow("a file") << Planted::OwnFile << QString();
    // The expected text comes from qt_error_string, so the row holds whatever wording the system
    // uses for ENOENT.
    QTest::newRow("nothing") << Planted::Nothing << qt_error_string(ENOENT);
    QTest::newRow("a link") << Planted::Link << "it is a symbolic link; it is not followed";
    QTest::newRow("a FIFO") << Planted::Fifo << "it is a named pipe, not a regular file";
    QTest::newRow("a folder") << Planted::Folder << "it is a folder, not a regular file";
}

void TestSafeFile::readerOpensOnlyARegularFile()
{
    QFETCH(Planted, planted);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = dir.filePath("last-flash");
    // A failure here is an error and not a skip, since none of these kinds needs root.
    QVERIFY(Plant(planted, path, dir.filePath("victim")));
    // A FIFO with no writer would hold a plain open for good: this returns.
    const TRegularFileOpen opened = OpenRegularFile(path);
    QCOMPARE(opened.reason, reason);
    QCOMPARE(bool(opened.file), reason.isEmpty());
    // Tells a name with nothing behind it from one where something stands but is refused.
    QCOMPARE(opened.missing, planted == Planted::Nothing);
    if (opened.file)
        QCOMPARE(opened.file->readAll(), QByteArray("old contents\n"));
}

void TestSafeFile::lastFlashIgnoresWhatTheProgramNeverWrote_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<qint64>("bytes");   // -1: nothing known
    QTest::newRow("a size") << QByteArray("540672\n") << qint64(540672);
    QTest::newRow("the largest a device reports") << QByteArray("4294836225\n") << qint64(4294836225);
    // The limit is inclusive: 4294836225 in the row above is accepted and one more is not. Both
    // fit an unsigned 32-bit number, so the type's range alone would not separate them.
    QTest::newRow("larger than any device") << QByteArray("4294836226\n") << qint64(-1);
    // The largest value a qint64 holds, so it parses as a number and only the limit can turn it
    // down.
    QTest::newRow("hand-edited to the most") << QByteArray("9223372036854775807\n") << qint64(-1);
    QTest::newRow("negative") << QByteArray("-5\n") << qint64(-1);
    QTest::newRow("not a number") << QByteArray("lots\n") << qint64(-1);
}

void TestSafeFile::lastFlashIgnoresWhatTheProgramNeverWrote()
{
    QFETCH(QByteArray, contents);
    QFETCH(qint64, bytes);
    QTemporaryDir cache;
    // Set before LastFlashFile() is first asked in this test, so that the path falls in the
    // temporary folder and the user's own cache is left alone.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    // WriteFile and mkfifo create no folders, so this one must exist first.
    QVERIFY(QDir().mkpath(cache.filePath("quillon")));
    QVERIFY(WriteFile(LastFlashFile(), contents));
    const std::optional<qint64> known = LastFlashBytes();
    // Nothing known becomes -1, the table's mark for it. A stored -5 let through would still fail,
    // as it is not -1.
    QCOMPARE(known.value_or(-1), bytes);

    // A FIFO in its place is no size, and reading it does not wait.
    QVERIFY(QFile::remove(LastFlashFile()));
    // No victim is needed, since only the link case uses that argument.
    QVERIFY(Plant(Planted::Fifo, LastFlashFile(), QString()));
    QVERIFY(!LastFlashBytes());
    RememberFlashBytes(540672);   // refused, and returns
    // Still a FIFO, so the refused call neither replaced nor removed it.
    QCOMPARE(KindAt(LastFlashFile()), mode_t(S_IFIFO));
}

void TestSafeFile::lastFlashIsNotWrittenThroughALink()
{
    QTemporaryDir cache;
    qputenv("XDG_CACHE_HOME", QFile::encodeName(cache.path()));
    QVERIFY(QDir().mkpath(cache.filePath("quillon")));
    const QString victim = cache.filePath("bashrc");
    QVERIFY(Plant(Planted::Link, LastFlashFile(), victim));
    RememberFlashBytes(540672);
    // Had the number gone through the link, it would stand here in place of the planted text.
    QCOMPARE(ReadAll(victim), QByteArray("victim's contents\n"));
    QVERIFY(!LastFlashBytes());

    // Where nothing is planted it is kept and read back.
    QVERIFY(QFile::remove(LastFlashFile()));
    // Removing took away the link and not the file it points at, so this call finds the name free.
    RememberFlashBytes(540672);
    QCOMPARE(LastFlashBytes().value_or(-1), qint64(540672));
}

// Runs with a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestSafeFile)
#include "tst_safe_file.moc"
