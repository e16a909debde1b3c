// The machine-wide settings store on a temporary file: keys and their paths,
// typed values, the store's read and write errors, files that are not a
// store, writes grouped into one transaction, a save killed half-way and
// undone by the next user to open the store, and symbolic links in the
// store's place.

#include "platform/store.h"

#include <QtTest>

#include <QCryptographicHash>
#include <QDirIterator>

#include <grp.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <limits>
#include <optional>

namespace {

// The trailing backslash lets ChannelKey append a name directly, and OpenKey takes the path with
// or without it. Dump starts from "SOFTWARE" and adds its own separators, so a test that builds an
// expected Dump line from this constant first drops the last character with chopped(1).
const QString kMainKey = QStringLiteral("SOFTWARE\\Brantel\\KT-52N\\");

// ChannelKey(2) gives SOFTWARE\Brantel\KT-52N\Channel_2. Channels are numbered from 1 in
// SaveGeneration.
QString ChannelKey(int n)
{
    return kMainKey + QStringLiteral("Channel_%1").arg(n);
}

// A file that cannot be opened, a missing one and a folder give an empty array, the same as an
// empty file. Comparisons before and after therefore also work where a folder stands in the
// store's place. Do not call it on a FIFO: opening one for reading waits for a writer.
QByteArray ReadFileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The old content is cut off on opening, so a shorter replacement leaves no tail. A short write
// counts as failure.
bool WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every key below path and its values, one line each, in order.
void Dump(TStore& store, const QString& path, QStringList* lines)
{
    // False for canCreate keeps a dump from adding the keys it looks for. A key that is not there
    // yields one "missing" line instead of an error, which is how tests recognise a store without
    // settings.
    if (!store.OpenKey(path, false)) {
        lines->append(path + QStringLiteral(" missing"));
        return;
    }
    // A TStore has one current key, and the recursion below opens others through the same object.
    // The names of the subkeys are therefore collected while this key is still open, and the calls
    // made after it is closed.
    const QStringList subKeys = store.SubKeyNames();
    for (const QString& name : store.ValueNames()) {
        if (store.ValueType(name) == TStoreValueType::Integer) {
            lines->append(QStringLiteral("%1\\%2 = %3").arg(path, name).arg(store.ReadInteger(name)));
        } else {
            // The buffer is made exactly as large as the value: ReadBinaryData refuses a value
            // longer than the size it is given. An empty value prints as "[]".
            QByteArray bytes(store.DataSize(name), '\0');
            store.ReadBinaryData(name, bytes.data(), int(bytes.size()));
            lines->append(QStringLiteral("%1\\%2 = [%3]").arg(path, name, QString::fromLatin1(bytes.toHex())));
        }
    }
    store.CloseKey();
    for (const QString& subKey : subKeys)
        Dump(store, path + QLatin1Char('\\') + subKey, lines);
}

// Opens the file through a TStore of its own and closes it on return, so the result is what
// another user of the file would see, not what an open store remembers. With the default access it
// is also the opener that undoes a killed save in crashDuringSave. A file that is not there gives
// the single line "SOFTWARE missing".
QStringList Dump(const QString& file, TStoreAccess access = TStoreAccess::ReadWrite)
{
    TStore store(file, access);
    QStringList lines;
    Dump(store, QStringLiteral("SOFTWARE"), &lines);
    return lines;
}

// A whole save of the kind the settings routines make: the main key's two
// values, then the four values of each channel key, one generation's
// numbers. afterStep is called after each step with its number (from 1).
// bulkBytes: a binary value of that size is written with the main key's
// record, more than SQLite keeps in memory, so that a save in progress
// already writes into the file.
void SaveGeneration(TStore& store, int generation, const std::function<void(int)>& afterStep, int bulkBytes = 0,
                    int channels = 4)
{
    // Steps are counted across the whole save, not per key: 1 to 3 belong to the main key, 4 to 8
    // to channel 1, 9 to 13 to channel 2. Adding or removing a done() shifts them and requires
    // kSaveSteps and the rows of crashDuringSave_data to follow.
    int step = 0;
    const auto done = [&] { afterStep(++step); };
    if (!store.OpenKey(kMainKey, true))
        throw std::runtime_error("main key not made");
    done();
    // The number written is 4 even when channels is smaller, so this value is the same in both
    // generations and says nothing about which one was saved.
    store.WriteInteger(QStringLiteral("ChannelsCount"), 4);
    done();
    const QByteArray record(25, char(generation));
    store.WriteBinaryData(QStringLiteral("AddSettings"), record.constData(), int(record.size()));
    // The bulk value belongs to step 3 and has no step number of its own, so step numbers mean the
    // same with and without it.
    if (bulkBytes > 0) {
        const QByteArray bulk(bulkBytes, char(generation));
        store.WriteBinaryData(QStringLiteral("Bulk"), bulk.constData(), bulkBytes);
    }
    done();
    store.CloseKey();
    for (int n = 1; n <= channels; ++n) {
        if (!store.OpenKey(ChannelKey(n), true))
            throw std::runtime_error("channel key not made");
        done();
        // The four values are computed so that generations 1 and 2 differ in each of them and a
        // mixture shows up in a dump. For generation 2 and channel 3: AutoAnswer 203, SpeakMSG 0,
        // Ring 23, WaitType 131075. For generation 1 the same channel has 103, 1, 13 and 65539.
        store.WriteInteger(QStringLiteral("AutoAnswer"), generation * 100 + n);
        done();
        store.WriteInteger(QStringLiteral("SpeakMSG"), generation % 2);
        done();
        store.WriteInteger(QStringLiteral("Ring"), generation * 10 + n);
        done();
        store.WriteInteger(QStringLiteral("WaitType"), 65536 * generation + n);
        done();
        store.CloseKey();
    }
}

// The steps of SaveGeneration: 3 for the main key, 5 for each channel key.
constexpr int kSaveSteps = 3 + 4 * 5;
// 6 MiB, or 6291456 bytes. The tests that use it check that the file really changed before the
// commit, so a value too small to make SQLite write early would make them fail rather than pass
// for nothing.
constexpr int kBulkBytes = 6 << 20;

// The child of crashDuringSave: saves generation 2 in one transaction and,
// after step stopAfter (or after the commit when stopAfter is beyond the
// last step), says "ready" and waits to be killed.
int RunCrashChild(const QString& file, int stopAfter, int bulkBytes)
{
    // Stops the process in the exact state the parent wants to kill. Standard output is a pipe
    // here and would be buffered, so without the flush the parent would wait in vain for "ready".
    // getchar returns when the parent closes its end, and _Exit then runs no destructors, so
    // nothing is committed or rolled back on the way out.
    const auto readyAndWait = [] {
        std::fputs("ready\n", stdout);
        std::fflush(stdout);
        std::getchar();
        // The test went away without killing: end without committing.
        std::_Exit(3);
    };
    try {
        TStore store(file);
        TStoreTransaction save(store);
        // Step 0 means the transaction object exists but SaveGeneration has not begun. The parent
        // expects an empty or absent journal at this point.
        if (stopAfter == 0)
            readyAndWait();
        SaveGeneration(
            store, 2,
            [&](int step) {
                if (step == stopAfter)
                    readyAndWait();
            },
            bulkBytes);
        // With stopAfter at kSaveSteps + 1, which is 24, no step matches and the save gets here
        // undisturbed. The child then waits after the commit with the store still open, so the
        // kill hits a program that has finished saving but not closed the file.
        save.Commit();
        if (stopAfter > kSaveSteps)
            readyAndWait();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 2;
    }
    return 0;
}

// Asks SQLite directly, without TStore, so the verdict does not depend on the code under test. The
// answer is the first column of the first row, which for integrity_check is "ok" on a sound file.
// "cannot open" also stands for a statement that could not be prepared or gave no row.
QString SqliteCheck(const QString& file, const char* pragma)
{
    sqlite3* db = nullptr;
    QString verdict = QStringLiteral("cannot open");
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(db, pragma, -1, &stmt, nullptr) == SQLITE_OK && sqlite3_step(stmt) == SQLITE_ROW)
            verdict = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
        // The statement has to be finalized before the close, or sqlite3_close would refuse with
        // the handle still busy. Finalizing a null statement does nothing, so a failed prepare
        // needs no branch of its own.
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return verdict;
}

// Runs one or more statements separated by semicolons and stops at the first that fails.
// sqlite3_open creates a missing file, which is how the tests make databases that TStore did not
// write; on an existing store it changes things behind TStore's back.
bool SqliteExec(const QString& file, const QByteArray& sql)
{
    sqlite3* db = nullptr;
    const bool ok = sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, sql.constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    // Closed after a failed open too, because SQLite usually hands out a handle that must be
    // released even then. Closing a null handle does nothing.
    sqlite3_close(db);
    return ok;
}

// A user to run a child of this program as.
struct TUser {
    uid_t uid;
    gid_t gid;
};

// Starts this program with args, as user when one is given (only root may).
void StartChild(QProcess& child, const QStringList& args, const std::optional<TUser>& user)
{
    if (user) {
        // The modifier gets its own copy, so it does not depend on how long the caller's optional
        // lives.
        const TUser as = *user;
        // Runs in the child between fork and exec. The order matters: once setuid has given up
        // root, the groups can no longer be changed, so the supplementary groups go first, then
        // the group, then the user. If a call fails the child ends at once instead of running the
        // tests' work as root.
        child.setChildProcessModifier([as] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(as.gid) != 0 || ::setuid(as.uid) != 0)
                ::_exit(126);
        });
    }
    child.start(QCoreApplication::applicationFilePath(), args);
}

// What Dump lists, as one digest: a child reports this instead of the lines,
// which hold megabytes with the bulk value.
QString Digest(const QStringList& lines)
{
    // The lines are hashed in the order given, so equal digests need the same keys and values
    // listed in the same order. The result is 64 hex digits whatever the size of the store, short
    // enough to pass back as one line.
    return QString::fromLatin1(
        QCryptographicHash::hash(lines.join(QLatin1Char('\n')).toUtf8(), QCryptographicHash::Sha256).toHex());
}

// The child of RunStoreChild.
int RunStoreChildMain(const QStringList& args)
{
    // Each outcome is reported as one line on standard output, which is what RunStoreChild
    // returns; it does not look at the exit status. A refusal by the store gets the prefix "error:
    // " and other exceptions "failed: ", so a test can tell the expected refusal from an accident.
    try {
        // Answered without touching a store, so "ready" shows only that the program can be started
        // as that user.
        if (args.value(0) == QLatin1String("probe")) {
            std::printf("ready\n");
            return 0;
        }
        if (args.value(0) == QLatin1String("load")) {
            std::printf("%s\n", qPrintable(Digest(Dump(args.value(1), TStoreAccess::ReadOnly))));
            return 0;
        }
        TStore store(args.value(1));
        TStoreTransaction save(store);
        // The arguments are FILE, GENERATION and BULK after the word "save". A missing BULK reads
        // as 0, and then no bulk value is written.
        SaveGeneration(store, args.value(2).toInt(), [](int) {}, args.value(3).toInt());
        save.Commit();
        std::printf("saved\n");
        return 0;
    } catch (const EStoreError& e) {
        std::printf("error: %s\n", e.Message().toUtf8().constData());
    } catch (const std::exception& e) {
        std::printf("failed: %s\n", e.what());
    }
    return 1;
}

// Runs this program as user to use the store file ({"probe"} gives "ready"
// when it can be run so): {"load", FILE} gives the
// Digest of what a load finds (read only, as the settings routines load);
// {"save", FILE, GENERATION, BULK} saves that generation in one transaction
// and gives "saved". When the store refuses: "error: " and its message.
QString RunStoreChild(const QStringList& args, const std::optional<TUser>& user)
{
    QProcess child;
    // Standard error is mixed into the answer, so a warning printed by the child makes an exact
    // comparison fail and is shown in the failure message instead of being lost.
    child.setProcessChannelMode(QProcess::MergedChannels);
    StartChild(child, QStringList{QStringLiteral("--store-child")} + args, user);
    // waitForFinished is also false when the program could not be started, so this text covers
    // that case as well as a child that hangs for 60 seconds. The QProcess destructor kills one
    // that is still running.
    if (!child.waitForFinished(60000))
        return QStringLiteral("the child did not finish");
    return QString::fromUtf8(child.readAll()).trimmed();
}

} // namespace

// Lets the enumeration be a column type in the test tables. It has to stand at file scope and
// before the first addColumn or QFETCH that uses the type.
Q_DECLARE_METATYPE(EStoreFileError::Kind)

class TestStore : public QObject {
    Q_OBJECT
private slots:
    void init();

    void location_data();
    void location();
    void keys_data();
    void keys();
    void readingNeverCreatesTheFile();
    void newFileIsWritableByItsGroup();
    void integerRoundTrip_data();
    void integerRoundTrip();
    void binaryRoundTrip_data();
    void binaryRoundTrip();
    void namesKeepTheirFirstSpelling();
    void openReaderDoesNotHoldBackASave();
    void readErrors_data();
    void readErrors();
    void writeRefused_data();
    void writeRefused();
    void unusableFile_data();
    void unusableFile();
    void transaction_data();
    void transaction();
    void crashDuringSave_data();
    void crashDuringSave();
    void interruptedSaveIsUndoneByTheNextOpener_data();
    void interruptedSaveIsUndoneByTheNextOpener();
    void symbolicLinkIsRefused_data();
    void symbolicLinkIsRefused();
    void whatAnotherMemberPlantedIsRefused_data();
    void whatAnotherMemberPlantedIsRefused();
    void prepareStoreFolder();

private:
    std::unique_ptr<QTemporaryDir> dir_;
    QString path_;
};

// QtTest calls this before each row of each test function, so no row sees files left by another.
// Replacing dir_ deletes the previous folder with what is in it. path_ is only a name at this
// point: the store does not exist until a test creates it.
void TestStore::init()
{
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    path_ = dir_->filePath(QStringLiteral("store.sqlite"));
}

void TestStore::location_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("expected");
    QTest::newRow("QUILLON_STORE names the file") << QByteArray("/tmp/elsewhere/settings.db")
                                                  << QStringLiteral("/tmp/elsewhere/settings.db");
    // A null byte array stands for "variable unset" and a non-null empty one for "set to nothing";
    // location() tells them apart with isNull. Both must lead to the machine-wide file.
    QTest::newRow("unset: machine-wide") << QByteArray() << QStringLiteral("/var/lib/quillon/store.sqlite");
    QTest::newRow("empty: machine-wide") << QByteArray("") << QStringLiteral("/var/lib/quillon/store.sqlite");
}

void TestStore::location()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, expected);
    const QByteArray saved = qgetenv("QUILLON_STORE");
    // qgetenv gives an empty result for an unset variable and for one set to nothing, so whether
    // it was set is remembered separately and restored as it was.
    const bool wasSet = qEnvironmentVariableIsSet("QUILLON_STORE");
    if (variable.isNull())
        qunsetenv("QUILLON_STORE");
    else
        qputenv("QUILLON_STORE", variable);
    const QString location = TStore::StoreLocation();
    // The environment is put back before the comparison, because QCOMPARE leaves the function when
    // it fails and later tests would then run with this row's variable.
    if (wasSet)
        qputenv("QUILLON_STORE", saved);
    else
        qunsetenv("QUILLON_STORE");
    QCOMPARE(location, expected);
}

void TestStore::keys_data()
{
    QTest::addColumn<QStringList>("created");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("canCreate");
    QTest::addColumn<bool>("opened");

    const QStringList main{kMainKey};
    const QStringList channel1{ChannelKey(1)};
    QTest::newRow("missing, not created") << QStringList() << kMainKey << false << false;
    QTest::newRow("missing, created") << QStringList() << kMainKey << true << true;
    QTest::newRow("existing, opened") << main << kMainKey << false << true;
    QTest::newRow("existing, opened with create") << main << kMainKey << true << true;
    QTest::newRow("whole path made: its parent") << channel1 << QStringLiteral("SOFTWARE\\Brantel") << false << true;
    QTest::newRow("whole path made: the top") << channel1 << QStringLiteral("SOFTWARE") << false << true;
    QTest::newRow("other letter case") << main << QStringLiteral("software\\BRANTEL\\kt-52n") << false << true;
    // Needs letter case to be ignored beyond ASCII. A comparison such as SQLite's NOCASE, which
    // folds only A to Z, would not find this key.
    QTest::newRow("other letter case, Cyrillic") << QStringList{QStringLiteral("SOFTWARE\\Настройки")}
                                                 << QStringLiteral("software\\НАСТРОЙКИ") << false << true;
    QTest::newRow("without the trailing backslash") << main << QStringLiteral("SOFTWARE\\Brantel\\KT-52N") << false << true;
    QTest::newRow("doubled and leading backslashes") << main << QStringLiteral("\\SOFTWARE\\\\Brantel\\KT-52N\\\\")
                                                     << false << true;
    QTest::newRow("a sibling") << channel1 << ChannelKey(2) << false << false;
    QTest::newRow("a prefix of the name") << channel1 << (kMainKey + QStringLiteral("Channel_")) << false << false;
    QTest::newRow("below a value's key") << main << (kMainKey + QStringLiteral("ChannelsCount")) << false << false;
    // A path without any part names no key, so it is refused even when creating is allowed.
    QTest::newRow("no path") << main << QString() << true << false;
    QTest::newRow("only backslashes") << main << QStringLiteral("\\\\") << true << false;
}

void TestStore::keys()
{
    QFETCH(QStringList, created);
    QFETCH(QString, path);
    QFETCH(bool, canCreate);
    QFETCH(bool, opened);
    {
        // The inner scope closes the store, so that the next one has to find the keys in the file.
        TStore store(path_);
        for (const QString& key : created) {
            QVERIFY(store.OpenKey(key, true));
            store.WriteInteger(QStringLiteral("Marker"), 1);
            store.CloseKey();
        }
    }
    {
        TStore store(path_);
        QCOMPARE(store.OpenKey(path, canCreate), opened);
        QCOMPARE(store.HasCurrentKey(), opened);
    }
    // What was made is kept, and a key is made once whatever its spelling.
    TStore store(path_);
    QCOMPARE(store.OpenKey(path, false), opened);
    // The rows put their keys under a single child of SOFTWARE, so exactly one subkey is expected
    // there. Two would mean that a different spelling had made a second key. The row that creates
    // nothing has no SOFTWARE key to look at and is left out.
    if (!created.isEmpty() || opened) {
        QVERIFY(store.OpenKey(QStringLiteral("software"), false));
        QCOMPARE(store.SubKeyNames().size(), 1);
    }
}

void TestStore::readingNeverCreatesTheFile()
{
    // The store is opened with the default access, which may write, so it is the false given to
    // OpenKey that keeps the file from being made. Listing values with no key open gives an empty
    // list, not an error.
    TStore store(path_);
    QVERIFY(!store.Exists());
    QVERIFY(!store.OpenKey(kMainKey, false));
    QVERIFY(!store.HasCurrentKey());
    QCOMPARE(store.ValueNames(), QStringList());
    QVERIFY(!QFileInfo::exists(path_));
}

void TestStore::newFileIsWritableByItsGroup()
{
    // With this mask an ordinary creation with mode 0666 would end as 0644, without write
    // permission for the group. Getting 0664 below therefore shows that the store sets the
    // permission itself and does not rely on the user's mask.
    const mode_t savedMask = ::umask(022);
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(kMainKey, true));
    }
    ::umask(savedMask);
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path_).constData(), &st), 0);
    // The mask 07777 includes the set-ID and sticky bits, so those must be clear as well.
    QCOMPARE(st.st_mode & 07777, mode_t(0664));
}

void TestStore::integerRoundTrip_data()
{
    // The rows go past the limits of narrower storage: 300 does not fit a byte, 65541 is 65536 + 5
    // and does not fit 16 bits, and -1 and the smallest value need the sign kept.
    QTest::addColumn<qint32>("value");
    QTest::newRow("0") << 0;
    QTest::newRow("4") << 4;
    QTest::newRow("300") << 300;
    QTest::newRow("65541") << 65541;
    QTest::newRow("-1") << -1;
    QTest::newRow("smallest") << std::numeric_limits<qint32>::min();
    QTest::newRow("largest") << std::numeric_limits<qint32>::max();
}

void TestStore::integerRoundTrip()
{
    QFETCH(qint32, value);
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(ChannelKey(1), true));
        // The exclusive or with a non-zero constant gives a number different from value, for
        // example 4 becomes 23134. The second write must therefore replace the first, not be
        // ignored or add a second value.
        store.WriteInteger(QStringLiteral("WaitType"), value ^ 0x5a5a);
        store.WriteInteger(QStringLiteral("WaitType"), value);
    }
    TStore store(path_);
    QVERIFY(store.OpenKey(ChannelKey(1), false));
    // The name is given in another letter case than it was written in, so the read also checks
    // that value names are matched without regard to case. An integer reports a size of 4 bytes
    // whatever its value.
    QCOMPARE(store.ReadInteger(QStringLiteral("waittype")), value);
    QCOMPARE(store.ValueType(QStringLiteral("WaitType")), TStoreValueType::Integer);
    QCOMPARE(store.DataSize(QStringLiteral("WaitType")), 4);
}

void TestStore::binaryRoundTrip_data()
{
    QTest::addColumn<QByteArray>("data");
    QByteArray everyByte;
    for (int b = 0; b < 256; ++b)
        everyByte.append(char(b));
    // The first and last bytes are set to values other than zero, so a record that is cut, shifted
    // or ended at its first zero byte does not compare equal.
    QByteArray record(25, '\0');
    record[0] = char(0xFF);
    record[24] = char(0x7E);
    QTest::newRow("empty") << QByteArray("");
    QTest::newRow("one zero byte") << QByteArray(1, '\0');
    QTest::newRow("a 25-byte record") << record;
    QTest::newRow("every byte value") << everyByte;
    QTest::newRow("64 KiB") << everyByte.repeated(256);
}

void TestStore::binaryRoundTrip()
{
    QFETCH(QByteArray, data);
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(kMainKey, true));
        // A three-byte value is written first so that the row with empty data proves replacement:
        // a leftover length or content would show up as size 3.
        store.WriteBinaryData(QStringLiteral("AddSettings"), "old", 3);
        store.WriteBinaryData(QStringLiteral("AddSettings"), data.constData(), int(data.size()));
    }
    TStore store(path_);
    QVERIFY(store.OpenKey(kMainKey, false));
    QCOMPARE(store.ValueType(QStringLiteral("AddSettings")), TStoreValueType::Binary);
    QCOMPARE(store.DataSize(QStringLiteral("AddSettings")), int(data.size()));
    // A buffer larger than the value: the size comes back, the rest stays.
    QByteArray buffer(data.size() + 8, char(0xAA));
    // For the 25-byte record the buffer has 33 bytes: the call returns 25, fills the first 25 and
    // leaves the last 8 at 0xAA. The 0xAA filling makes a write past the value visible.
    QCOMPARE(store.ReadBinaryData(QStringLiteral("ADDSETTINGS"), buffer.data(), int(buffer.size())), int(data.size()));
    QCOMPARE(buffer.left(data.size()), data);
    QCOMPARE(buffer.mid(data.size()), QByteArray(8, char(0xAA)));
}

void TestStore::namesKeepTheirFirstSpelling()
{
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(ChannelKey(2), true));
        store.WriteInteger(QStringLiteral("SpeakMSG"), 1);
        store.WriteInteger(QStringLiteral("AutoAnswer"), 3);
        store.CloseKey();
        // The lower-case path with canCreate true has to find the existing key. If it made a new
        // one, SubKeyNames below would list three names.
        QVERIFY(store.OpenKey(QStringLiteral("software\\brantel\\kt-52n\\channel_2"), true));
        store.WriteInteger(QStringLiteral("speakmsg"), 0);
        // A value takes the type of its last write.
        store.WriteBinaryData(QStringLiteral("AUTOANSWER"), "\x01\x02", 2);
        store.CloseKey();
        QVERIFY(store.OpenKey(ChannelKey(1), true));
    }
    TStore store(path_);
    QVERIFY(store.OpenKey(kMainKey, false));
    // Channel_1 was made after Channel_2 and AutoAnswer written after SpeakMSG, yet both lists
    // come in name order, not in the order of creation. They also show the spelling of the first
    // write, not the later one.
    QCOMPARE(store.SubKeyNames(), (QStringList{QStringLiteral("Channel_1"), QStringLiteral("Channel_2")}));
    QCOMPARE(store.ValueNames(), QStringList());
    // OpenKey is called while the main key is open: the new key simply becomes the current one.
    QVERIFY(store.OpenKey(ChannelKey(2), false));
    QCOMPARE(store.ValueNames(), (QStringList{QStringLiteral("AutoAnswer"), QStringLiteral("SpeakMSG")}));
    QCOMPARE(store.ReadInteger(QStringLiteral("SpeakMSG")), 0);
    QCOMPARE(store.ValueType(QStringLiteral("AutoAnswer")), TStoreValueType::Binary);
    // Asking about the type or size of a value that is not there gives None and 0. Unlike
    // ReadInteger, these calls do not throw for it.
    QCOMPARE(store.ValueType(QStringLiteral("Ring")), TStoreValueType::None);
    QCOMPARE(store.DataSize(QStringLiteral("Ring")), 0);
}

// A store that has read (a value found, a value missing, a key missing) and
// stays open holds no lock: another program's save goes through at once and
// the reader then sees it.
void TestStore::openReaderDoesNotHoldBackASave()
{
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(ChannelKey(1), true));
        store.WriteInteger(QStringLiteral("Ring"), 1);
    }
    TStore reader(path_, TStoreAccess::ReadOnly);
    // The failed lookup is made before the other program's save on purpose: the same key is opened
    // successfully afterwards, so the reader must not remember that it was missing.
    QVERIFY(!reader.OpenKey(ChannelKey(2), false));
    QVERIFY(reader.OpenKey(ChannelKey(1), false));
    QCOMPARE(reader.ReadInteger(QStringLiteral("Ring")), 1);
    QCOMPARE(reader.ValueType(QStringLiteral("Missing")), TStoreValueType::None);

    {
        TStore writer(path_);
        TStoreTransaction save(writer);
        QVERIFY(writer.OpenKey(ChannelKey(1), true));
        writer.WriteInteger(QStringLiteral("Ring"), 2);
        QVERIFY(writer.OpenKey(ChannelKey(2), true));
        writer.WriteInteger(QStringLiteral("Ring"), 3);
        save.Commit();   // throws when the reader still holds the file
    }
    // The reader's current key stays open across the other store's commit, and the value is
    // fetched from the file again without reopening the key.
    QCOMPARE(reader.ReadInteger(QStringLiteral("Ring")), 2);
    QVERIFY(reader.OpenKey(ChannelKey(2), false));
    QCOMPARE(reader.ReadInteger(QStringLiteral("Ring")), 3);
}

void TestStore::readErrors_data()
{
    QTest::addColumn<QString>("stored");   // "nothing", "integer", "25 bytes", "no key open"
    QTest::addColumn<QString>("read");     // "integer", or "binary N" with a buffer of N bytes
    QTest::addColumn<QString>("error");    // empty: no error
    QTest::addColumn<int>("size");         // of a binary read that succeeds

    const QString getFailed = QStringLiteral("Failed to get data for 'AddSettings'");
    const QString invalidType = QStringLiteral("Invalid data type for 'AddSettings'");
    QTest::newRow("missing value as integer") << "nothing" << "integer" << getFailed << 0;
    QTest::newRow("no key open, as integer") << "no key open" << "integer" << getFailed << 0;
    QTest::newRow("binary as integer") << "25 bytes" << "integer" << invalidType << 0;
    QTest::newRow("integer as binary") << "integer" << "binary 25" << invalidType << 0;
    // A value one byte too long is an error and is not cut to fit. A caller that does not know the
    // length has to ask DataSize first.
    QTest::newRow("binary longer than the buffer") << "25 bytes" << "binary 24" << invalidType << 0;
    QTest::newRow("binary as long as the buffer") << "25 bytes" << "binary 25" << QString() << 25;
    // A missing value is treated differently by the two reads: as an integer it is an error, as
    // binary it counts as zero bytes. A caller that must tell a missing value from an empty one
    // needs ValueType.
    QTest::newRow("missing value as binary: size 0") << "nothing" << "binary 25" << QString() << 0;
    QTest::newRow("no key open, as binary: size 0") << "no key open" << "binary 25" << QString() << 0;
}

void TestStore::readErrors()
{
    QFETCH(QString, stored);
    QFETCH(QString, read);
    QFETCH(QString, error);
    QFETCH(int, size);
    const QString name = QStringLiteral("AddSettings");
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(kMainKey, true));
        // Written in each row so that "nothing" means a key that exists and lacks just this value,
        // not an empty or absent store.
        store.WriteInteger(QStringLiteral("ChannelsCount"), 4);
        if (stored == QLatin1String("integer"))
            store.WriteInteger(name, 25);
        else if (stored == QLatin1String("25 bytes"))
            store.WriteBinaryData(name, QByteArray(25, '\x11').constData(), 25);
    }
    TStore store(path_);
    if (stored != QLatin1String("no key open"))
        QVERIFY(store.OpenKey(kMainKey, false));

    // The buffer has 64 bytes while the largest size passed to the read is 25, so bytes written
    // beyond the stated size land in memory that the last comparison checks.
    QByteArray buffer(64, char(0xAA));
    QString thrown;
    int result = -1;
    try {
        if (read == QLatin1String("integer"))
            result = store.ReadInteger(name);
        else
            result = store.ReadBinaryData(name, buffer.data(), read.section(QLatin1Char(' '), 1).toInt());
    } catch (const EStoreError& e) {
        thrown = e.Message();
    }
    QCOMPARE(thrown, error);
    if (error.isEmpty())
        QCOMPARE(result, size);
    // In the rows with an error size is 0, so the whole buffer must be untouched. After a
    // successful read of 25 bytes, positions 25 to 63 must still hold the filling.
    QCOMPARE(buffer.mid(size), QByteArray(64 - size, char(0xAA)));
}

void TestStore::writeRefused_data()
{
    QTest::addColumn<bool>("readOnly");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("error");   // empty: OpenKey gives false

    QTest::newRow("read-only store: integer") << true << "integer" << "Failed to set data for 'ChannelsCount'";
    QTest::newRow("read-only store: binary") << true << "binary" << "Failed to set data for 'AddSettings'";
    // For a read-only store canCreate true is refused with false, not an exception. The next row
    // shows that this holds even for a key that already exists, so readers have to pass false.
    QTest::newRow("read-only store: new key") << true << "new key" << QString();
    QTest::newRow("read-only store: existing key for writing") << true << "existing key" << QString();
    QTest::newRow("no key open: integer") << false << "no key: integer" << "Failed to set data for 'ChannelsCount'";
    QTest::newRow("no key open: binary") << false << "no key: binary" << "Failed to set data for 'AddSettings'";
}

void TestStore::writeRefused()
{
    QFETCH(bool, readOnly);
    QFETCH(QString, operation);
    QFETCH(QString, error);
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(kMainKey, true));
        store.WriteInteger(QStringLiteral("ChannelsCount"), 4);
    }
    const QByteArray before = ReadFileBytes(path_);

    TStore store(path_, readOnly ? TStoreAccess::ReadOnly : TStoreAccess::ReadWrite);
    // The two plain writes need an open key, so that the refusal comes from the read-only access.
    // The "no key" rows leave it out, which makes the missing key the reason although the store
    // may write.
    if (operation == QLatin1String("integer") || operation == QLatin1String("binary"))
        QVERIFY(store.OpenKey(kMainKey, false));
    QString thrown;
    try {
        if (operation == QLatin1String("new key"))
            QVERIFY(!store.OpenKey(ChannelKey(1), true));
        else if (operation == QLatin1String("existing key"))
            QVERIFY(!store.OpenKey(kMainKey, true));
        else if (operation.endsWith(QLatin1String("integer")))
            store.WriteInteger(QStringLiteral("ChannelsCount"), 5);
        else
            store.WriteBinaryData(QStringLiteral("AddSettings"), "x", 1);
    } catch (const EStoreError& e) {
        thrown = e.Message();
    }
    QCOMPARE(thrown, error);
    // The raw bytes are compared as well as the settings, so a refused write may not alter even
    // the file's housekeeping fields.
    QCOMPARE(ReadFileBytes(path_), before);
    QCOMPARE(Dump(path_), (QStringList{kMainKey.chopped(1) + QStringLiteral("\\ChannelsCount = 4")}));
}

void TestStore::unusableFile_data()
{
    QTest::addColumn<QString>("content");
    QTest::addColumn<EStoreFileError::Kind>("kind");

    // Three kinds of failure are kept apart: content that is not this program's store or is of a
    // format it does not know, a store whose pages are broken, and a place where no file can be
    // opened.
    QTest::newRow("garbage bytes") << "garbage" << EStoreFileError::Kind::NotAStore;
    QTest::newRow("a text file") << "text" << EStoreFileError::Kind::NotAStore;
    QTest::newRow("another program's database") << "foreign" << EStoreFileError::Kind::NotAStore;
    QTest::newRow("a database with the store's table names") << "look-alike" << EStoreFileError::Kind::NotAStore;
    QTest::newRow("a store of a newer format") << "newer" << EStoreFileError::Kind::NotAStore;
    QTest::newRow("a store with a damaged page") << "damaged" << EStoreFileError::Kind::Damaged;
    QTest::newRow("a folder in place of the file") << "folder" << EStoreFileError::Kind::CannotOpen;
}

void TestStore::unusableFile()
{
    QFETCH(QString, content);
    QFETCH(EStoreFileError::Kind, kind);

    // The bytes come from a formula, not a random generator, so a failing run can be repeated with
    // the same file.
    if (content == QLatin1String("garbage")) {
        QByteArray bytes;
        for (int i = 0; i < 8192; ++i)
            bytes.append(char((i * 7919) >> 3));
        QVERIFY(WriteFileBytes(path_, bytes));
    } else if (content == QLatin1String("text")) {
        QVERIFY(WriteFileBytes(path_, "[settings]\nChannelsCount=4\n"));
    } else if (content == QLatin1String("foreign")) {
        QVERIFY(SqliteExec(path_, "CREATE TABLE contacts(name TEXT); INSERT INTO contacts VALUES ('x');"));
    } else if (content == QLatin1String("look-alike")) {
        QVERIFY(SqliteExec(path_, "CREATE TABLE store_keys(a); CREATE TABLE store_values(b);"));
    } else if (content == QLatin1String("newer")) {
        {
            TStore store(path_);
            QVERIFY(store.OpenKey(kMainKey, true));
        }
        // user_version is a header field that SQLite leaves to the application. Changing it alone
        // turns a good store into one of a format this program must not read or write.
        QVERIFY(SqliteExec(path_, "PRAGMA user_version = 2;"));
    } else if (content == QLatin1String("damaged")) {
        {
            // Four values of 3000 bytes make the file longer than three pages of 4096 bytes, so
            // that there is table content behind page 1 to damage.
            TStore store(path_);
            for (int n = 1; n <= 4; ++n) {
                QVERIFY(store.OpenKey(ChannelKey(n), true));
                store.WriteBinaryData(QStringLiteral("Data"), QByteArray(3000, char(n)).constData(), 3000);
            }
        }
        // Page 2 onwards hold the tables; scribble over the middle of page 2.
        QByteArray bytes = ReadFileBytes(path_);
        QVERIFY(bytes.size() > 3 * 4096);
        // SQLite counts pages from 1, so with 4096-byte pages page 2 begins at offset 4096 and
        // bytes 4096 to 4607 are overwritten. Page 1 with the file header and the schema stays
        // whole. The file is thus still recognised as a store, and the kind must be Damaged and
        // not NotAStore.
        for (int i = 4096; i < 4096 + 512; ++i)
            bytes[i] = char(0xEE);
        QVERIFY(WriteFileBytes(path_, bytes));
    } else {
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("store.sqlite")));
    }
    const QByteArray before = ReadFileBytes(path_);
    // The names in the folder are recorded as well as the content, since a refused opening must
    // not leave a journal or other new file beside the one it refused.
    const QStringList filesBefore = QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);

    // Either access must refuse, and it does not matter which of the three calls throws. A plain
    // false from OpenKey or an ordinary EStoreError would not do: the caller has to learn the kind
    // of problem and the place.
    for (const TStoreAccess access : {TStoreAccess::ReadOnly, TStoreAccess::ReadWrite}) {
        bool thrown = false;
        try {
            TStore store(path_, access);
            store.OpenKey(kMainKey, true);
            store.WriteInteger(QStringLiteral("ChannelsCount"), 4);
        } catch (const EStoreFileError& e) {
            thrown = true;
            QCOMPARE(e.kind(), kind);
            QVERIFY2(e.Message().contains(path_), qPrintable(e.Message()));
            QCOMPARE(e.location(), path_);
        }
        QVERIFY(thrown);
    }
    QCOMPARE(ReadFileBytes(path_), before);
    QCOMPARE(QDir(dir_->path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), filesBefore);
}

// The column "said" holds the part of the message that names the object or file at fault, so a
// refusal for another reason does not pass.
void TestStore::whatAnotherMemberPlantedIsRefused_data()
{
    // Every member of the group may write the store's folder and file.
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("said");
    QTest::newRow("a trigger") << "trigger" << "holds trigger 'planted', which this program did not make";
    QTest::newRow("a view") << "view" << "holds view 'planted', which this program did not make";
    QTest::newRow("an index") << "index" << "holds index 'planted', which this program did not make";
    QTest::newRow("a table changed") << "changed table"
                                     << "holds table 'store_values', which this program did not make";
    QTest::newRow("a FIFO for the store") << "fifo" << "is a named pipe, not a regular file";
    QTest::newRow("a FIFO for the journal") << "journal fifo" << "is a named pipe, not a regular file";
}

void TestStore::whatAnotherMemberPlantedIsRefused()
{
    QFETCH(QString, planted);
    QFETCH(QString, said);
    {
        TStore store(path_);
        QVERIFY(store.OpenKey(kMainKey, true));
        store.WriteInteger(QStringLiteral("ChannelsCount"), 4);
    }
    // A trigger that ran would fail the save with its own words, not ours.
    const char* raise = " BEGIN SELECT RAISE(ABORT, 'the planted trigger ran'); END;";
    // Each branch starts from a good store. The SQL branches change it through SQLite itself, and
    // "changed table" edits the stored CREATE TABLE text by way of writable_schema. That edit
    // depends on the store's schema containing 'data NOT NULL': if the wording there changes,
    // replace alters nothing and the row fails for want of a refusal.
    if (planted == "trigger")
        QVERIFY(SqliteExec(path_, QByteArray("CREATE TRIGGER planted BEFORE INSERT ON store_values") + raise));
    else if (planted == "view")
        QVERIFY(SqliteExec(path_, "CREATE VIEW planted AS SELECT * FROM store_keys;"));
    else if (planted == "index")
        QVERIFY(SqliteExec(path_, "CREATE INDEX planted ON store_values (data);"));
    else if (planted == "changed table")
        QVERIFY(SqliteExec(path_, "PRAGMA writable_schema = ON; UPDATE sqlite_master SET sql = replace(sql, "
                                  "'data NOT NULL', 'data NOT NULL DEFAULT (random())') WHERE name = 'store_values';"));
    else if (planted == "fifo")
        QVERIFY(QFile::remove(path_) && ::mkfifo(QFile::encodeName(path_).constData(), 0666) == 0);
    else   // the journal stays beside the store, empty, between saves
        QVERIFY((!QFile::exists(path_ + "-journal") || QFile::remove(path_ + "-journal"))
                && ::mkfifo(QFile::encodeName(path_ + "-journal").constData(), 0666) == 0);
    // Reading a FIFO for the comparison would block this test, so the content is compared only
    // where the store is still a regular file.
    const bool fifo = planted.contains("fifo");
    const QByteArray before = fifo ? QByteArray() : ReadFileBytes(path_);

    // Refused at once, for a load and a save alike: a FIFO would hold the
    // open for good, a trigger would run in this user's save.
    for (const TStoreAccess access : {TStoreAccess::ReadOnly, TStoreAccess::ReadWrite}) {
        // Stays empty when nothing is thrown, and an empty text does not contain the expected
        // words, so a store that was accepted fails the check below.
        QString refusal;
        try {
            TStore store(path_, access);
            store.OpenKey(ChannelKey(1), true);
            store.WriteInteger(QStringLiteral("Ring"), 3);
        } catch (const EStoreFileError& e) {
            refusal = e.Message();
        }
        QVERIFY2(refusal.contains(said), qPrintable(refusal));
        // The journal's path begins with the store's path, so this check fits the journal row too.
        QVERIFY2(refusal.contains(path_), qPrintable(refusal));
    }
    if (!fifo)
        QCOMPARE(ReadFileBytes(path_), before);
}

void TestStore::transaction_data()
{
    QTest::addColumn<bool>("storeExists");
    QTest::addColumn<QString>("end");
    QTest::newRow("committed") << true << "commit";
    QTest::newRow("left without commit") << true << "leave";
    QTest::newRow("ended by a read error") << true << "error";
    QTest::newRow("new file, committed") << false << "commit";
    QTest::newRow("new file, left without commit") << false << "leave";
}

void TestStore::transaction()
{
    QFETCH(bool, storeExists);
    QFETCH(QString, end);

    // What Dump gives when there is no file. With a new file it is also the expected result of a
    // save that is left without a commit.
    QStringList old{QStringLiteral("SOFTWARE missing")};
    if (storeExists) {
        TStore store(path_);
        SaveGeneration(store, 1, [](int) {});
        store.CloseKey();
        old = Dump(path_);
        // Two values of the main key and four in each of four channels make 18 lines. Checking the
        // number keeps the later comparisons from succeeding on two equally empty dumps.
        QCOMPARE(old.size(), 2 + 4 * 4);
    }
    {
        // Written without a transaction in a separate file. Its dump is the expected outcome of
        // the committed save, so the expected lines need not be spelled out here.
        TStore reference(dir_->filePath(QStringLiteral("reference.sqlite")));
        SaveGeneration(reference, 2, [](int) {});
    }
    const QStringList fresh = Dump(dir_->filePath(QStringLiteral("reference.sqlite")));

    // On leaving the block, by its end or by an exception, save is destroyed before store because
    // it was declared later. An uncommitted transaction is thus given up while its store is still
    // open, and the final Dump reads the file after both are gone.
    try {
        TStore store(path_);
        TStoreTransaction save(store);
        SaveGeneration(store, 2, [](int) {});
        // Until the commit, others see the old settings.
        if (storeExists)
            QCOMPARE(Dump(path_), old);
        if (end == QLatin1String("error"))
            store.ReadInteger(QStringLiteral("NoSuchValue"));
        if (end == QLatin1String("commit"))
            save.Commit();
    } catch (const EStoreError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Failed to get data for 'NoSuchValue'"));
    }
    QCOMPARE(Dump(path_), end == QLatin1String("commit") ? fresh : old);
}

void TestStore::crashDuringSave_data()
{
    QTest::addColumn<int>("stopAfter");
    QTest::addColumn<bool>("bulk");
    QTest::addColumn<bool>("saved");
    QTest::newRow("before the first write") << 0 << false << false;
    QTest::newRow("after the main key's values") << 3 << false << false;
    // 3 + 3 * 5 + 1 is 19, the opening of channel 4. The old settings have three channels, so this
    // step creates a key and the undo has to remove it again.
    QTest::newRow("after a new key") << 3 + 3 * 5 + 1 << false << false;
    QTest::newRow("in the last channel") << kSaveSteps - 2 << false << false;
    QTest::newRow("after the last value") << kSaveSteps << false << false;
    QTest::newRow("after the commit") << kSaveSteps + 1 << false << true;
    // 3 + 5 + 2 is 10: channel 1 takes steps 4 to 8, step 9 opens channel 2 and step 10 writes its
    // AutoAnswer. The kill therefore falls between values of one channel, with the bulk value
    // already handed to SQLite at step 3.
    QTest::newRow("with the file half written, in a channel") << 3 + 5 + 2 << true << false;
    QTest::newRow("with the file half written, after the last value") << kSaveSteps << true << false;
    QTest::newRow("with the file written, after the commit") << kSaveSteps + 1 << true << true;
}

void TestStore::crashDuringSave()
{
    QFETCH(int, stopAfter);
    QFETCH(bool, bulk);
    QFETCH(bool, saved);
    const int bulkBytes = bulk ? kBulkBytes : 0;
    const QString reference = dir_->filePath(QStringLiteral("reference.sqlite"));
    // The old settings have three channel keys and a value of their own; the
    // save adds the fourth channel key.
    const auto saveOld = [&](TStore& store) {
        // Extra is a value that SaveGeneration does not write. It must be present in both the
        // undone and the completed state, which shows that a save changes its own values and
        // leaves others alone.
        SaveGeneration(store, 1, [](int) {}, bulkBytes, 3);
        store.CloseKey();
        QVERIFY(store.OpenKey(kMainKey, true));
        store.WriteInteger(QStringLiteral("Extra"), 7);
        store.CloseKey();
    };
    {
        TStore store(path_);
        saveOld(store);
    }
    {
        TStore store(reference);
        saveOld(store);
        // The same save is applied on top of the same old settings, so this file shows what path_
        // must hold once generation 2 has been saved completely.
        SaveGeneration(store, 2, [](int) {}, bulkBytes);
    }
    const QStringList old = Dump(path_);
    const QStringList fresh = Dump(reference);
    QVERIFY(old != fresh);
    const QByteArray fileBefore = ReadFileBytes(path_);

    QProcess child;
    // main takes the child's branch only with exactly these four arguments after the program name.
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--crash-child"), path_, QString::number(stopAfter), QString::number(bulkBytes)});
    QVERIFY(child.waitForStarted());
    // Also ends the wait when the child has exited, so a child that failed early is reported by
    // the next comparison at once and not after the full minute.
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 60000);
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    // Killed in the middle of its write transaction, the child leaves its
    // journal holding the old pages (between saves the journal file is
    // empty); with the bulk value it has also written into the file.
    const bool inFlight = stopAfter >= 3 && !saved;
    // From step 3 on the transaction has written something. At step 0 it has not, and after the
    // commit the journal is no longer needed; QFileInfo gives size 0 for an absent file, so both
    // cases pass whether or not the file is there.
    QCOMPARE(QFileInfo(path_ + QStringLiteral("-journal")).size() > 0, inFlight);
    if (inFlight && bulk)
        QVERIFY(ReadFileBytes(path_) != fileBefore);
    // On Unix this is SIGKILL: the child cannot catch it and runs no destructors, so it gets no
    // chance to roll back. The exit status below confirms that it died from the signal and had not
    // ended by itself.
    child.kill();
    QVERIFY(child.waitForFinished(60000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    // The next program to open the store finds all-old or all-new settings,
    // and a sound file it can save to again.
    QCOMPARE(Dump(path_), saved ? fresh : old);
    QCOMPARE(SqliteCheck(path_, "PRAGMA integrity_check"), QStringLiteral("ok"));
    // The repeated save goes through on the recovered file. Rows that had committed skip it, and
    // both routes must arrive at the same fresh settings.
    if (!saved) {
        TStore store(path_);
        SaveGeneration(store, 2, [](int) {}, bulkBytes);
    }
    QCOMPARE(Dump(path_), fresh);
    QCOMPARE(QFileInfo(path_ + QStringLiteral("-journal")).size(), 0);
}

void TestStore::interruptedSaveIsUndoneByTheNextOpener_data()
{
    QTest::addColumn<QString>("opener");   // who opens the store after the save was killed
    QTest::addColumn<QString>("first");    // what that user does first: "load" or "save"
    QTest::addColumn<bool>("bulk");        // the killed save had written into the file: its journal must be played back
    QTest::newRow("this user loads") << "this user" << "load" << true;
    QTest::newRow("another member of dialout loads, shared folder") << "another member" << "load" << true;
    QTest::newRow("another member of dialout saves, shared folder") << "another member" << "save" << true;
    QTest::newRow("another member saves, shared folder, the killed save had not written into the file")
        << "another member" << "save" << false;
    QTest::newRow("a user who may not write the store loads") << "may not write" << "load" << true;
}

// A save killed before its commit leaves a journal that the next program to
// open the store must play back. A load does it where the file may be
// written; where it may not, the load says who can, and leaves it all as it
// was. In the shared folder (set-group-ID and sticky, as prepared for the
// machine) a member cannot delete another member's journal: it is emptied
// in place, and saves keep using it.
void TestStore::interruptedSaveIsUndoneByTheNextOpener()
{
    QFETCH(QString, opener);
    QFETCH(QString, first);
    QFETCH(bool, bulk);
    const QString bulkBytes = QString::number(bulk ? kBulkBytes : 0);
    const bool root = ::geteuid() == 0;
    std::optional<TUser> writer;   // who saves and is killed; none: this program's user
    std::optional<TUser> next;     // who opens the store next
    QString folder = dir_->path();
    // Lets other users enter the temporary folder; without it a child running as another user
    // could not reach the store at all.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    if (opener == QLatin1String("another member")) {
        if (!root)
            QSKIP("running the store's users as two members of dialout needs root");
        const group* dialout = ::getgrnam("dialout");
        if (!dialout)
            QSKIP("this machine has no group dialout");
        // The folder as tools/prepare-store-folder.sh leaves it.
        folder = dir_->filePath(QStringLiteral("quillon"));
        QVERIFY(QDir().mkdir(folder));
        QCOMPARE(::chown(QFile::encodeName(folder).constData(), 0, dialout->gr_gid), 0);
        // 03775 is set-group-ID (02000), sticky (01000) and rwxrwxr-x (0775). New files thus
        // belong to group dialout, and a member may create files here but not delete those of
        // another.
        QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 03775), 0);
        // The two users differ in user ID and share the group. What the second may do to the first
        // one's files therefore rests on group permissions alone.
        writer = TUser{65534, dialout->gr_gid};
        next = TUser{65533, dialout->gr_gid};
    } else if (opener == QLatin1String("may not write") && root) {
        next = TUser{65534, 65534};   // neither the file's owner nor of its group
    }
    // Switching user can succeed and the program still be out of that user's reach, for instance
    // when built in a private home folder. That is a property of the machine, so the row is
    // skipped and not failed. Absent users are passed over.
    for (const std::optional<TUser>& user : {writer, next})
        if (user && RunStoreChild({QStringLiteral("probe")}, user) != QLatin1String("ready"))
            QSKIP("this test program cannot be run as another user from where it is built");
    const QString file = folder + QStringLiteral("/store.sqlite");
    const QString journal = file + QStringLiteral("-journal");

    // What the store holds before the killed save, and after a whole one.
    const QString before = dir_->filePath(QStringLiteral("before.sqlite"));
    const QString after = dir_->filePath(QStringLiteral("after.sqlite"));
    {
        TStore store(before);
        SaveGeneration(store, 1, [](int) {}, bulkBytes.toInt());
    }
    {
        // Generation 2 is saved over generation 1, as the tested file will be, so the digest
        // covers the same sequence of saves.
        TStore store(after);
        SaveGeneration(store, 1, [](int) {}, bulkBytes.toInt());
        SaveGeneration(store, 2, [](int) {}, bulkBytes.toInt());
    }
    const QString old = Digest(Dump(before));
    const QString fresh = Digest(Dump(after));
    QVERIFY(old != fresh);
    // The first save is already done by the writer's own child, so that the store belongs to that
    // user and not to the one running the tests.
    QCOMPARE(RunStoreChild({QStringLiteral("save"), file, QStringLiteral("1"), bulkBytes}, writer),
             QStringLiteral("saved"));

    // The writer's next save is killed after its last value, before the commit.
    const QByteArray fileSaved = ReadFileBytes(file);
    QProcess child;
    StartChild(child, {QStringLiteral("--crash-child"), file, QString::number(kSaveSteps), bulkBytes}, writer);
    QVERIFY(child.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(child.canReadLine() || child.state() == QProcess::NotRunning, 60000);
    QCOMPARE(child.readLine(), QByteArray("ready\n"));
    child.kill();
    QVERIFY(child.waitForFinished(60000));
    QVERIFY(QFileInfo(journal).size() > 0);
    // This separates the two situations: with the bulk value pages of the unfinished save are
    // already in the file and must be restored, without it the file is still as saved and only the
    // journal holds something.
    QCOMPARE(ReadFileBytes(file) != fileSaved, bulk);

    if (opener == QLatin1String("may not write")) {
        const QByteArray fileBefore = ReadFileBytes(file);
        const QByteArray journalBefore = ReadFileBytes(journal);
        // Without root the same user plays the one who may not write, by taking write permission
        // from the file and the folder. Permission bits do not stop root, so there the load runs
        // under another user ID instead.
        if (!root) {
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0444), 0);
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
        }
        const QString refused = RunStoreChild({QStringLiteral("load"), file}, next);
        // Permissions come back before the result is examined, because a failing check leaves the
        // function and the temporary folder could then not be removed.
        if (!root) {
            QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
            QCOMPARE(::chmod(QFile::encodeName(file).constData(), 0664), 0);
        }
        QVERIFY2(refused.startsWith(QStringLiteral("error: "))
                     && refused.contains(QLatin1Char('\'') + file + QLatin1Char('\''))
                     && refused.contains(QStringLiteral("a member of the group dialout must open the store once")),
                 qPrintable(refused));
        // Left as it was found, for a member to undo: this user.
        QCOMPARE(ReadFileBytes(file), fileBefore);
        QCOMPARE(ReadFileBytes(journal), journalBefore);
        // From here on the opener is the user running the tests, who may write, so the rest of the
        // function checks that the undo succeeds after the earlier refusal.
        next.reset();
    }
    if (first == QLatin1String("load")) {
        // Compared by digest, so the whole content has to be that of generation 1. A mixture of
        // old and new pages would give another digest or an error text.
        QCOMPARE(RunStoreChild({QStringLiteral("load"), file}, next), old);
        // Undone for good: the file is sound and a load by anyone finds the same.
        QCOMPARE(SqliteCheck(file, "PRAGMA integrity_check"), QStringLiteral("ok"));
        QCOMPARE(Digest(Dump(file, TStoreAccess::ReadOnly)), old);
    }
    // Saving works again, and the journal holds nothing after the save.
    QCOMPARE(RunStoreChild({QStringLiteral("save"), file, QStringLiteral("2"), bulkBytes}, next), QStringLiteral("saved"));
    QCOMPARE(RunStoreChild({QStringLiteral("load"), file}, writer), fresh);
    QCOMPARE(QFileInfo(journal).size(), 0);
}

void TestStore::symbolicLinkIsRefused_data()
{
    QTest::addColumn<QString>("link");   // what is a symbolic link, and to what
    QTest::newRow("the store, to another store") << "store to a store";
    QTest::newRow("the store, to another file") << "store to a file";
    QTest::newRow("the store, to no file") << "store to nothing";
    QTest::newRow("a folder on the store's path") << "folder";
    QTest::newRow("the store's journal, to another file") << "journal";
}

// A member of the group can put a symbolic link in the store's place in the
// shared folder; whoever opens the store next must not load from, or write
// into, the file it points to.
void TestStore::symbolicLinkIsRefused()
{
    QFETCH(QString, link);
    const QString target = dir_->filePath(QStringLiteral("target"));
    // store is the path that will be opened, linkPath the place of the symbolic link and pointsTo
    // what it leads to. The first two are the same unless the link is a folder on the way or the
    // journal.
    QString store = path_;
    QString linkPath = path_;
    QString pointsTo = target;
    if (link == QLatin1String("store to a store")) {
        TStore other(target);
        SaveGeneration(other, 1, [](int) {});
    } else if (link == QLatin1String("store to a file") || link == QLatin1String("journal")) {
        QVERIFY(WriteFileBytes(target, "another user's file, not for the store\n"));
    } else if (link == QLatin1String("folder")) {
        // The linked folder holds a perfectly good store, so following the link would succeed. The
        // refusal must come from checking the whole path, not just its last part.
        QVERIFY(QDir(dir_->path()).mkdir(QStringLiteral("target")));
        TStore other(dir_->filePath(QStringLiteral("target/store.sqlite")));
        SaveGeneration(other, 1, [](int) {});
        linkPath = dir_->filePath(QStringLiteral("linked"));
        store = linkPath + QStringLiteral("/store.sqlite");
    }
    if (link == QLatin1String("journal")) {
        TStore own(path_);
        SaveGeneration(own, 1, [](int) {});
        linkPath = path_ + QStringLiteral("-journal");
        // A journal file may have been left by the save that made the store, and a link cannot be
        // created under a name that is taken.
        QVERIFY(!QFileInfo::exists(linkPath) || QFile::remove(linkPath));
    }
    QVERIFY(QFile::link(pointsTo, linkPath));
    // Lists the names with their contents in hex, so a new file and a changed byte both show.
    // QDir::System is needed for links that lead nowhere, which are otherwise left out of the
    // listing. The order of a directory walk is not fixed, hence the sort.
    const auto snapshot = [&] {
        QStringList files;
        QDirIterator it(dir_->path(), QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString name = it.next();
            files << name + QLatin1Char(' ') + QString::fromLatin1(ReadFileBytes(name).toHex());
        }
        files.sort();
        return files;
    };
    const QStringList before = snapshot();

    for (const TStoreAccess access : {TStoreAccess::ReadOnly, TStoreAccess::ReadWrite}) {
        QString thrown;
        try {
            TStore opened(store, access);
            TStoreTransaction save(opened);
            // Read-only access has to pass false, since a read-only store answers true with a
            // plain refusal and the value behind the link would then not be tried.
            if (opened.OpenKey(kMainKey, access == TStoreAccess::ReadWrite)) {
                // If the link was followed, the text becomes something like "read: 4". It lacks
                // the words looked for below, and the failure message then shows that data was
                // taken from the target.
                thrown = QStringLiteral("read: %1").arg(opened.ReadInteger(QStringLiteral("ChannelsCount")));
                if (access == TStoreAccess::ReadWrite)
                    opened.WriteInteger(QStringLiteral("ChannelsCount"), 3);
            }
            save.Commit();
        } catch (const EStoreFileError& e) {
            QCOMPARE(e.kind(), EStoreFileError::Kind::CannotOpen);
            QCOMPARE(e.location(), QFileInfo(store).absoluteFilePath());
            thrown = e.Message();
        }
        // The message must quote the path the caller used and also name the link. For the journal
        // these differ: the store itself is in order and the user has to be told which file is
        // not.
        QVERIFY2(thrown.contains(QLatin1Char('\'') + store + QLatin1Char('\'')) && thrown.contains(linkPath)
                     && thrown.contains(QStringLiteral("symbolic link")),
                 qPrintable(thrown));
    }
    // Nothing was written anywhere, nor made where the link points.
    QCOMPARE(snapshot(), before);
}

void TestStore::prepareStoreFolder()
{
    const QString script = QStringLiteral(QUILLON_SOURCE_DIR "/tools/prepare-store-folder.sh");
    // The parents var and lib do not exist yet either. The folder lies inside the temporary one,
    // so the machine's own store is not touched.
    const QString folder = dir_->filePath(QStringLiteral("var/lib/quillon"));
    const auto run = [&] {
        QProcess process;
        process.start(script, {folder});
        process.waitForFinished(60000);
        return std::make_pair(process.exitCode(), QString::fromLocal8Bit(process.readAllStandardError()));
    };
    // The checks for an ordinary user are complete before the skip, so a wrong exit code or
    // message still fails here. The command in the message has to name the folder that was passed
    // to the script.
    if (::geteuid() != 0) {
        // Without root nothing is made, and the user is told what to run.
        const auto [code, message] = run();
        QCOMPARE(code, 0);
        QVERIFY2(message.contains(QStringLiteral("install -d -o root -g dialout -m 3775 ") + folder), qPrintable(message));
        QVERIFY(!QFileInfo::exists(folder));
        QSKIP("preparing the folder itself needs root");
    }
    // A folder prepared without the sticky bit (mode 2775) gets it.
    QVERIFY(QDir().mkpath(folder));
    // Set explicitly because the mode given by mkpath depends on the umask. 02775 differs from the
    // wanted 03775 just in the sticky bit.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 02775), 0);
    // The first pass corrects the existing folder, the second runs the script on one that is
    // already right. Both must give the same owner, group and mode, so the script can be repeated
    // without harm.
    for (int pass = 0; pass < 2; ++pass) {
        const auto [code, message] = run();
        QVERIFY2(code == 0, qPrintable(message));
        const QFileInfo info(folder);
        QVERIFY(info.isDir());
        QCOMPARE(info.owner(), QStringLiteral("root"));
        QCOMPARE(info.group(), QStringLiteral("dialout"));
        struct stat st {};
        QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
        QCOMPARE(st.st_mode & 07777, mode_t(03775));
        // The script must leave the folder empty, with no trial file and no store made by root.
        QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

int main(int argc, char** argv)
{
    // The child modes are decided before QtTest sees the arguments, which it would reject as
    // unknown options. They return without running a test, so a child started by a test cannot
    // start the whole suite again.
    if (argc == 5 && qstrcmp(argv[1], "--crash-child") == 0)
        return RunCrashChild(QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt());
    if (argc >= 3 && qstrcmp(argv[1], "--store-child") == 0) {
        QStringList args;
        // Copying starts at index 2, so args begins with the word for the task: "--store-child
        // save FILE 2 0" becomes the four entries save, FILE, 2 and 0.
        for (int i = 2; i < argc; ++i)
            args << QString::fromLocal8Bit(argv[i]);
        return RunStoreChildMain(args);
    }
    // The application object must exist before the tests run: they use applicationFilePath to
    // start this program again as a child.
    QCoreApplication app(argc, argv);
    TestStore test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_store.moc"
