// The message file is opened read-only and only while no other program has
// it: a file another process holds open is refused, a free one opens, and
// once the other side lets go it opens again.

#include "platform/message_file.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/types.h>

namespace {

// A shell that opens path with the given redirection on descriptor 3 and
// then sleeps with it open; it prints "ready" once the file is open.
void StartHolder(QProcess& holder, const QString& redirection, const QString& path)
{
    holder.start(QStringLiteral("/bin/sh"),
                 {QStringLiteral("-c"), QStringLiteral("exec 3%1\"$1\" && echo ready && exec sleep 60").arg(redirection),
                  QStringLiteral("sh"), path});
}

// The exit code of flock(1) trying to lock path without waiting: 0 when it
// got the lock, 1 when someone holds it.
int FlockExitCode(const QString& path)
{
    QProcess flock;
    flock.start(QStringLiteral("flock"), {QStringLiteral("-n"), path, QStringLiteral("true")});
    if (!flock.waitForFinished(30000))
        return -1;
    return flock.exitCode();
}

} // namespace

class TestMessageFile : public QObject {
    Q_OBJECT
private slots:
    void init();
    void freeFileOpensReadOnly();
    void heldByAnotherProcessIsRefused_data();
    void heldByAnotherProcessIsRefused();
    void whileOpenOthersAreRefused();
    void childDoesNotInheritTheFile();
    void notOpened_data();
    void notOpened();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

void TestMessageFile::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("message.wav"));
    QFile file(path_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write("RIFF0123WAVE"), qint64(12));
}

void TestMessageFile::freeFileOpensReadOnly()
{
    TMessageFileOpen opened = OpenMessageFile(path_);
    QCOMPARE(opened.status, TMessageFileOpen::Opened);
    QVERIFY(opened.file);
    QVERIFY(opened.file->isOpen());
    QCOMPARE(opened.file->openMode(), QIODevice::ReadOnly);
    QCOMPARE(opened.file->size(), qint64(12));
    QVERIFY(opened.file->seek(4));
    QCOMPARE(opened.file->read(8), QByteArray("0123WAVE"));
    QCOMPARE(opened.file->pos(), qint64(12));
}

void TestMessageFile::heldByAnotherProcessIsRefused_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::newRow("for reading") << QStringLiteral("<");
    QTest::newRow("for writing") << QStringLiteral(">>");
    QTest::newRow("for reading and writing") << QStringLiteral("<>");
}

void TestMessageFile::heldByAnotherProcessIsRefused()
{
    QFETCH(QString, redirection);
    QProcess holder;
    StartHolder(holder, redirection, path_);
    QVERIFY(holder.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(holder.canReadLine(), 30000);

    const TMessageFileOpen refused = OpenMessageFile(path_);
    QCOMPARE(refused.status, TMessageFileOpen::HeldElsewhere);
    QVERIFY(!refused.file);
    QVERIFY(!refused.reason.isEmpty());

    holder.kill();
    QVERIFY(holder.waitForFinished());
    const TMessageFileOpen opened = OpenMessageFile(path_);
    QCOMPARE(opened.status, TMessageFileOpen::Opened);
    QVERIFY(opened.file && opened.file->isOpen());
}

void TestMessageFile::whileOpenOthersAreRefused()
{
    TMessageFileOpen first = OpenMessageFile(path_);
    QCOMPARE(first.status, TMessageFileOpen::Opened);

    // A second open (as a second instance of the program would) and a
    // program that locks the files it uses are refused.
    QCOMPARE(OpenMessageFile(path_).status, TMessageFileOpen::HeldElsewhere);
    QCOMPARE(FlockExitCode(path_), 1);

    first.file->close();
    QCOMPARE(FlockExitCode(path_), 0);
    QCOMPARE(OpenMessageFile(path_).status, TMessageFileOpen::Opened);
}

void TestMessageFile::childDoesNotInheritTheFile()
{
    TMessageFileOpen first = OpenMessageFile(path_);
    QCOMPARE(first.status, TMessageFileOpen::Opened);
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo ready && exec sleep 60")});
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine(), 30000);

    first.file.reset();
    const TMessageFileOpen again = OpenMessageFile(path_);
    child.kill();
    child.waitForFinished();
    QCOMPARE(again.status, TMessageFileOpen::Opened);
}

void TestMessageFile::notOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("missing") << QStringLiteral("missing.wav");
    QTest::newRow("a folder") << QStringLiteral("folder");
    // Opening a FIFO for reading would wait for a writer: it is refused at once.
    QTest::newRow("a FIFO") << QStringLiteral("fifo");
    QTest::newRow("no name") << QString();
    // Put in a shared folder in the chosen file's place, a link is not followed.
    QTest::newRow("a symbolic link") << QStringLiteral("link");
}

void TestMessageFile::notOpened()
{
    QFETCH(QString, name);
    QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("folder")));
    QCOMPARE(::mkfifo(QFile::encodeName(dir_->filePath(QStringLiteral("fifo"))).constData(), 0600), 0);
    QFile target(dir_->filePath(QStringLiteral("secret.wav")));
    QVERIFY(target.open(QIODevice::WriteOnly) && target.write("RIFF") == 4);
    target.close();
    QVERIFY(QFile::link(target.fileName(), dir_->filePath(QStringLiteral("link"))));

    const TMessageFileOpen result = OpenMessageFile(name.isEmpty() ? QString() : dir_->filePath(name));
    QCOMPARE(result.status, TMessageFileOpen::Failed);
    QVERIFY(!result.file);
    QVERIFY(!result.reason.isEmpty());
}

QTEST_MAIN(TestMessageFile)
#include "tst_message_file.moc"
