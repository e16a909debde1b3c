// The settings store as one SQLite file.
//
// Durability: a rollback journal with synchronous EXTRA, which is FULL (the
// journal is synced before the file is touched, the file before the commit,
// and the journal again once it is emptied, the step that commits). The
// journal is emptied, never deleted (journal_mode TRUNCATE): the store's
// folder is shared by a group with the sticky bit, where a member may not
// delete a journal another member made, so the journal file stays beside the
// store, empty between saves. Every write runs inside a transaction (its
// own, or the caller's TStoreTransaction); a commit is on disk when it
// returns, and a crash at any moment leaves a journal from which the next
// opener restores the old state. A rollback journal rather than WAL because
// the store is one plain file in a folder shared by a group: no -shm file
// beside it and no shared memory, a reader needs nothing but read access to
// the file, and writes are rare operator commands, so WAL's speed is not
// needed.
//
// A save killed before its commit leaves a journal that must be played back
// before the file can be read. Whoever opens the store next does it where
// the file may be written, a load too (without creating the file); where it
// may not, the opener is told that a member of the group must open the store.
//
// The store is never opened through a symbolic link (the file, a folder on
// its path, or its journal): in the group's folder, a member could otherwise
// point another user's save, root's included, at any file.
//
// A file that is not a database, is damaged, or is a database of something
// else is reported and never written: it is checked (quick_check, the
// application id, the format version, the tables) before anything is
// written, and only a file of zero bytes is taken as a new, empty store.
//
// Every member of the group may write the store, so a member may put things
// in it that would run in everyone else's program: a trigger, a view, an
// index. A store whose schema holds anything but its own two tables, made
// exactly as this program makes them, is refused, and nothing in a schema is
// trusted to call functions (trusted_schema off). The store and its journal
// are used only when they are regular files, and a lock held by another
// program is waited for a bounded time.

#include "platform/store_backend.h"

#include "platform/safe_file.h"
#include "platform/termination_signals.h"

#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <functional>
#include <utility>
#include <vector>

namespace {

// "QULN" in the database header marks a settings store of this program.
constexpr int kApplicationId = 0x51554C4E;
constexpr int kFormatVersion = 1;
// A second program (quillon-cli beside the window) may hold the file for the
// moment of its own commit; one that holds it longer is waited for this long
// and no longer.
constexpr int kBusyTimeoutMs = 5000;
// Who may write the store, and so undo an interrupted save, where it is
// shared: the group that may use the serial ports.
const char* const kStoreGroup = "dialout";

constexpr int kTypeInteger = 1;
constexpr int kTypeBinary = 2;

const char* const kSchema =
    "CREATE TABLE store_keys ("
    "  id INTEGER PRIMARY KEY,"
    "  parent INTEGER NOT NULL," // 0 for a key right below the root
    "  name TEXT NOT NULL,"      // as first written
    "  folded TEXT NOT NULL,"    // case-folded, for matching
    "  UNIQUE (parent, folded));"
    "CREATE TABLE store_values ("
    "  key_id INTEGER NOT NULL,"
    "  name TEXT NOT NULL,"
    "  folded TEXT NOT NULL,"
    "  type INTEGER NOT NULL,"
    "  data NOT NULL,"
    "  PRIMARY KEY (key_id, folded),"
    "  CHECK ((type = 1 AND typeof(data) = 'integer' AND data BETWEEN -2147483648 AND 2147483647)"
    "      OR (type = 2 AND typeof(data) = 'blob'))"
    ") WITHOUT ROWID;";

QByteArray Folded(const QString& text)
{
    return text.toCaseFolded().toUtf8();
}

bool IsDamage(int rc)
{
    const int primary = rc & 0xff;
    return primary == SQLITE_CORRUPT || primary == SQLITE_NOTADB;
}

// A statement for one use: prepared for it and finalized after it, or one
// the connection keeps (see TSqliteStore::kept), reset after it.
class TStatement {
public:
    TStatement(sqlite3* db, const char* sql) { rc_ = sqlite3_prepare_v2(db, sql, -1, &stmt_, nullptr); }
    TStatement(sqlite3_stmt* kept, int prepareResult) : stmt_(kept), rc_(prepareResult), kept_(true) {}
    ~TStatement()
    {
        if (!kept_) {
            sqlite3_finalize(stmt_);
            return;
        }
        if (!stmt_)
            return;
        // A kept statement left mid-step would hold its read lock.
        sqlite3_reset(stmt_);
        sqlite3_clear_bindings(stmt_);
    }
    TStatement(const TStatement&) = delete;
    TStatement& operator=(const TStatement&) = delete;

    int prepareResult() const { return rc_; }
    void bind(int index, qint64 value) { sqlite3_bind_int64(stmt_, index, value); }
    void bindText(int index, const QByteArray& utf8)
    {
        sqlite3_bind_text(stmt_, index, utf8.constData(), int(utf8.size()), SQLITE_TRANSIENT);
    }
    // An empty blob is bound as a zero-length blob: a null pointer would bind NULL.
    void bindBlob(int index, const QByteArray& data)
    {
        if (data.isEmpty())
            sqlite3_bind_zeroblob(stmt_, index, 0);
        else
            sqlite3_bind_blob(stmt_, index, data.constData(), int(data.size()), SQLITE_TRANSIENT);
    }
    int step() { return stmt_ ? sqlite3_step(stmt_) : rc_; }
    sqlite3_stmt* get() const { return stmt_; }

private:
    sqlite3_stmt* stmt_ = nullptr;
    int rc_ = SQLITE_OK;
    bool kept_ = false;
};

// The statements run for every key and value; a connection prepares each
// once and keeps it (parsing the SQL was most of the time of a load).
const char* const kFindChildSql = "SELECT id FROM store_keys WHERE parent = ?1 AND folded = ?2";
const char* const kInsertKeySql = "INSERT INTO store_keys (parent, name, folded) VALUES (?1, ?2, ?3)";
const char* const kReadValueSql = "SELECT type, data FROM store_values WHERE key_id = ?1 AND folded = ?2";
const char* const kWriteValueSql =
    "INSERT INTO store_values (key_id, name, folded, type, data) VALUES (?1, ?2, ?3, ?4, ?5)"
    " ON CONFLICT (key_id, folded) DO UPDATE SET type = excluded.type, data = excluded.data";

QString ColumnText(sqlite3_stmt* stmt, int column)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, column)),
                             sqlite3_column_bytes(stmt, column));
}

// The file itself or the first folder above it that is a symbolic link;
// empty when none is. path is absolute.
QString SymbolicLinkOnPath(const QString& path)
{
    QStringList chain;
    for (QString part = path;;) {
        chain.prepend(part);
        const QString parent = QFileInfo(part).path();
        if (parent == part)
            break;
        part = parent;
    }
    for (const QString& part : chain)
        if (QFileInfo(part).isSymbolicLink())
            return part;
    return {};
}

// Waits up to kBusyTimeoutMs for another program's lock on the store, a
// little at a time, and gives up at once when the program is asked to end
// (SIGTERM, Ctrl+C): the signal is handled on the event loop, which this
// wait keeps from running.
int BusyWait(void*, int attempt)
{
    constexpr int kStepMs = 10;
    if (TTerminationSignals::terminationRequested() || attempt * kStepMs >= kBusyTimeoutMs)
        return 0;
    sqlite3_sleep(kStepMs);
    return 1;
}

void WaitForLocksBounded(sqlite3* db)
{
    sqlite3_busy_handler(db, BusyWait, nullptr);
}

const char* const kSchemaRowsSql = "SELECT type, name, tbl_name, ifnull(sql, '') FROM sqlite_master ORDER BY type, name";

// One row of kSchemaRowsSql as one text, to compare whole.
QString SchemaRowText(sqlite3_stmt* select)
{
    return QStringLiteral("%1 '%2' on '%3': %4")
        .arg(ColumnText(select, 0), ColumnText(select, 1), ColumnText(select, 2), ColumnText(select, 3));
}

// The schema a store of this program has: what kSchema makes, read from a
// database in memory, so that it can never differ from what is made.
const QStringList& OwnSchemaRows()
{
    static const QStringList rows = [] {
        sqlite3* memory = nullptr;
        sqlite3_stmt* select = nullptr;
        QStringList made;
        if (sqlite3_open_v2(":memory:", &memory, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) == SQLITE_OK
            && sqlite3_exec(memory, kSchema, nullptr, nullptr, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(memory, kSchemaRowsSql, -1, &select, nullptr) == SQLITE_OK)
            while (sqlite3_step(select) == SQLITE_ROW)
                made << SchemaRowText(select);
        sqlite3_finalize(select);
        sqlite3_close_v2(memory);
        return made;
    }();
    return rows;
}

// The first object of the database's schema that this program does not
// make, as "trigger 'name'"; empty when there is none.
QString ForeignSchemaObject(sqlite3* db)
{
    sqlite3_stmt* select = nullptr;
    QString foreign;
    const QStringList own = OwnSchemaRows();
    if (sqlite3_prepare_v2(db, kSchemaRowsSql, -1, &select, nullptr) != SQLITE_OK) {
        sqlite3_finalize(select);
        return QStringLiteral("a schema that cannot be read");
    }
    while (foreign.isEmpty() && sqlite3_step(select) == SQLITE_ROW) {
        if (!own.contains(SchemaRowText(select)))
            foreign = QStringLiteral("%1 '%2'").arg(ColumnText(select, 0), ColumnText(select, 1));
    }
    sqlite3_finalize(select);
    return foreign;
}

class TSqliteStore final : public TStoreBackend {
public:
    TSqliteStore(const QString& file, TStoreAccess access) : access_(access)
    {
        if (file.isEmpty())
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file,
                                  QStringLiteral("No file is named for the settings store"));
        // Absolute, so that a name is never taken as an SQLite URI.
        file_ = QFileInfo(file).absoluteFilePath();
        refuseForeignFile();
        if (QFileInfo::exists(file_))
            openDatabase();
    }

    ~TSqliteStore() override
    {
        if (inTransaction_)
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        for (const auto& [sql, statement] : kept_)
            sqlite3_finalize(statement);
        sqlite3_close_v2(db_);
    }

    bool exists() const override { return db_ != nullptr; }

    bool openKey(const QStringList& parts, bool canCreate) override
    {
        if (!canCreate) {
            const std::optional<qint64> id = findKey(parts);
            if (!id)
                return false;
            key_ = *id;
            return true;
        }
        qint64 id = 0;
        const bool made = runWrite([&] {
            for (const QString& part : parts) {
                const std::optional<qint64> child = findChild(id, part);
                if (child) {
                    id = *child;
                    continue;
                }
                TStatement insert = kept(kInsertKeySql);
                insert.bind(1, id);
                insert.bindText(2, part.toUtf8());
                insert.bindText(3, Folded(part));
                if (!writeStep(insert))
                    return false;
                id = sqlite3_last_insert_rowid(db_);
            }
            return true;
        });
        if (made)
            key_ = id;
        return made;
    }

    void closeKey() override { key_.reset(); }
    bool hasCurrentKey() const override { return key_.has_value(); }

    std::optional<TStoreData> readValue(const QString& name) const override
    {
        if (!key_ || !db_)
            return std::nullopt;
        TStatement select = kept(kReadValueSql);
        checkRead(select.prepareResult());
        select.bind(1, *key_);
        select.bindText(2, Folded(name));
        const int rc = select.step();
        if (rc == SQLITE_DONE)
            return std::nullopt;
        if (rc != SQLITE_ROW)
            checkRead(rc);
        TStoreData data;
        const int type = sqlite3_column_int(select.get(), 0);
        const int column = sqlite3_column_type(select.get(), 1);
        if (type == kTypeInteger && column == SQLITE_INTEGER) {
            const qint64 value = sqlite3_column_int64(select.get(), 1);
            if (value >= INT32_MIN && value <= INT32_MAX) {
                data.type = TStoreValueType::Integer;
                data.integer = qint32(value);
            }
        } else if (type == kTypeBinary && column == SQLITE_BLOB) {
            data.type = TStoreValueType::Binary;
            data.binary = QByteArray(static_cast<const char*>(sqlite3_column_blob(select.get(), 1)),
                                     sqlite3_column_bytes(select.get(), 1));
        }
        return data;
    }

    bool writeValue(const QString& name, const TStoreData& data) override
    {
        if (!key_)
            return false;
        return runWrite([&] {
            TStatement upsert = kept(kWriteValueSql);
            upsert.bind(1, *key_);
            upsert.bindText(2, name.toUtf8());
            upsert.bindText(3, Folded(name));
            if (data.type == TStoreValueType::Integer) {
                upsert.bind(4, kTypeInteger);
                upsert.bind(5, data.integer);
            } else {
                upsert.bind(4, kTypeBinary);
                upsert.bindBlob(5, data.binary);
            }
            return writeStep(upsert);
        });
    }

    QStringList valueNames() const override
    {
        if (!key_ || !db_)
            return {};
        return names("SELECT name FROM store_values WHERE key_id = ?1 ORDER BY folded", *key_);
    }

    QStringList subKeyNames() const override
    {
        if (!key_ || !db_)
            return {};
        return names("SELECT name FROM store_keys WHERE parent = ?1 ORDER BY folded", *key_);
    }

    void beginTransaction() override
    {
        grouping_ = true;
        groupFailed_ = false;
    }

    void commitTransaction() override
    {
        const bool failed = groupFailed_;
        grouping_ = false;
        groupFailed_ = false;
        if (failed)
            throw EStoreFileError(EStoreFileError::Kind::CommitFailed, file_,
                                  QStringLiteral("The settings were not saved to '%1': a write was refused and "
                                                 "all writes of the save were undone").arg(file_));
        if (!inTransaction_)
            return;
        const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        if (rc != SQLITE_OK) {
            const QString reason = QString::fromUtf8(sqlite3_errmsg(db_));
            rollback();
            throw EStoreFileError(EStoreFileError::Kind::CommitFailed, file_,
                                  QStringLiteral("The settings were not saved to '%1': %2").arg(file_, reason));
        }
        inTransaction_ = false;
    }

    void rollbackTransaction() override
    {
        grouping_ = false;
        groupFailed_ = false;
        if (inTransaction_)
            rollback();
    }

private:
    [[noreturn]] void throwFileError(int rc) const
    {
        const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
        if ((rc & 0xff) == SQLITE_NOTADB)
            throw EStoreFileError(EStoreFileError::Kind::NotAStore, file_,
                                  QStringLiteral("'%1' is not a settings store: %2").arg(file_, reason));
        if (IsDamage(rc))
            throw EStoreFileError(EStoreFileError::Kind::Damaged, file_,
                                  QStringLiteral("The settings store '%1' is damaged: %2").arg(file_, reason));
        throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                              QStringLiteral("The settings store '%1' cannot be read: %2").arg(file_, reason));
    }

    void checkRead(int rc) const
    {
        if (rc != SQLITE_OK && rc != SQLITE_ROW && rc != SQLITE_DONE)
            throwFileError(rc);
    }

    // A write step: false when the store refuses it; damage is thrown.
    bool writeStep(TStatement& statement)
    {
        if (statement.prepareResult() != SQLITE_OK) {
            if (IsDamage(statement.prepareResult()))
                throwFileError(statement.prepareResult());
            return false;
        }
        const int rc = statement.step();
        if (IsDamage(rc))
            throwFileError(rc);
        return rc == SQLITE_DONE;
    }

    bool exec(const char* sql)
    {
        const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
        if (IsDamage(rc))
            throwFileError(rc);
        return rc == SQLITE_OK;
    }

    qint64 integerPragma(const char* sql) const
    {
        TStatement pragma(db_, sql);
        checkRead(pragma.prepareResult());
        const int rc = pragma.step();
        checkRead(rc);
        return rc == SQLITE_ROW ? sqlite3_column_int64(pragma.get(), 0) : 0;
    }

    QString journalFile() const { return file_ + QStringLiteral("-journal"); }

    // Throws when the file, a folder on its path or the journal is a
    // symbolic link, or the file or the journal is there but no regular
    // file. SQLite opens both with a plain open(): a FIFO planted there by
    // another member of the group would hold that open for good, deaf to
    // SIGTERM, and a device node would be read and written as a store.
    void refuseForeignFile() const
    {
        const QString link = SymbolicLinkOnPath(file_);
        if (link == file_)
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' is a symbolic link; it is not opened").arg(file_));
        if (!link.isEmpty())
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' is not opened: '%2' on its path is a symbolic link")
                                      .arg(file_, link));
        if (QFileInfo(journalFile()).isSymbolicLink())
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' is not opened: its journal '%2' is a symbolic link")
                                      .arg(file_, journalFile()));
        const QString kind = NonRegularKind(file_);
        if (!kind.isEmpty())
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' is %2, not a regular file; it is not opened")
                                      .arg(file_, kind));
        const QString journalKind = NonRegularKind(journalFile());
        if (!journalKind.isEmpty())
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' is not opened: its journal '%2' is %3, "
                                                 "not a regular file")
                                      .arg(file_, journalFile(), journalKind));
    }

    void openDatabase()
    {
        refuseForeignFile();
        if (openConnection())
            return;
        // A save was killed before its commit, and this connection cannot
        // play its journal back.
        refuseForeignFile();
        undoInterruptedSave();
        if (openConnection())
            return;
        refuseForeignFile();
        throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                              QStringLiteral("The settings store '%1' holds a save that was interrupted, which this "
                                             "user may not undo: a member of the group %2 must open the store once "
                                             "(loading or saving the settings does it)")
                                  .arg(file_, QLatin1String(kStoreGroup)));
    }

    // Opens and checks the file (never creating it, never through a symbolic
    // link). False when its first read finds the journal of an interrupted
    // save that this connection cannot play back.
    bool openConnection()
    {
        const int flags = (access_ == TStoreAccess::ReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE)
            | SQLITE_OPEN_NOFOLLOW;
        const int rc = sqlite3_open_v2(QFile::encodeName(file_).constData(), &db_, flags, nullptr);
        if (rc != SQLITE_OK) {
            const QString reason = db_ ? QString::fromUtf8(sqlite3_errmsg(db_)) : QString::fromUtf8(sqlite3_errstr(rc));
            const int code = db_ ? sqlite3_extended_errcode(db_) : rc;
            sqlite3_close_v2(db_);
            db_ = nullptr;
            if (code == SQLITE_CANTOPEN_SYMLINK) {
                refuseForeignFile();
                throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                      QStringLiteral("The settings store '%1' is not opened: its path holds a symbolic link")
                                          .arg(file_));
            }
            throw EStoreFileError(EStoreFileError::Kind::CannotOpen, file_,
                                  QStringLiteral("The settings store '%1' cannot be opened: %2").arg(file_, reason));
        }
        try {
            WaitForLocksBounded(db_);
            // Nothing in the file runs as this user: no function a view, a
            // trigger or a default could call is trusted.
            sqlite3_db_config(db_, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
            if (!checkFile()) {
                sqlite3_close_v2(db_);
                db_ = nullptr;
                return false;
            }
            exec("PRAGMA synchronous = EXTRA");
            if (!sqlite3_db_readonly(db_, "main"))
                exec("PRAGMA journal_mode = TRUNCATE");
        } catch (...) {
            sqlite3_close_v2(db_);
            db_ = nullptr;
            throw;
        }
        return true;
    }

    // After a failed read: the journal of an interrupted save is in the way.
    // A read-only connection may not play it back; one that may write fails
    // to delete it where the folder does not allow that, or cannot open it.
    bool interruptedSaveInTheWay() const
    {
        const int code = sqlite3_extended_errcode(db_);
        if (code != SQLITE_READONLY_ROLLBACK && code != SQLITE_IOERR_DELETE && (code & 0xff) != SQLITE_CANTOPEN)
            return false;
        const QFileInfo journal(journalFile());
        return journal.isSymbolicLink() || journal.size() > 0;
    }

    // Plays back the journal of an interrupted save where this user may
    // write the file, a load too. On a connection of its own that keeps the
    // file's lock (exclusive locking mode), so that SQLite empties the
    // journal in place instead of deleting it: in the shared folder a member
    // may not delete another member's journal. Where the file may not be
    // written nothing is done, and the next connection still finds the
    // journal.
    void undoInterruptedSave() const
    {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(QFile::encodeName(file_).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW,
                            nullptr) == SQLITE_OK
            && sqlite3_db_readonly(db, "main") == 0) {
            WaitForLocksBounded(db);
            if (sqlite3_exec(db, "PRAGMA locking_mode = EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK)
                sqlite3_exec(db, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr);
        }
        sqlite3_close_v2(db);
    }

    // Throws unless the file is a sound settings store or has zero bytes;
    // false when the journal of an interrupted save stands in the way.
    bool checkFile()
    {
        TStatement check(db_, "PRAGMA quick_check");
        const int rc = check.step();   // the prepare's result when it failed
        if (rc != SQLITE_ROW && rc != SQLITE_DONE && interruptedSaveInTheWay())
            return false;
        checkRead(rc);
        if (rc == SQLITE_ROW) {
            const QString verdict = ColumnText(check.get(), 0);
            if (verdict != QLatin1String("ok"))
                throw EStoreFileError(EStoreFileError::Kind::Damaged, file_,
                                      QStringLiteral("The settings store '%1' is damaged: %2").arg(file_, verdict));
        }
        empty_ = integerPragma("PRAGMA page_count") == 0;
        if (!empty_)
            checkSchema();
        return true;
    }

    void checkSchema() const
    {
        if (integerPragma("PRAGMA application_id") != kApplicationId)
            throw EStoreFileError(EStoreFileError::Kind::NotAStore, file_,
                                  QStringLiteral("'%1' is not a settings store of this program").arg(file_));
        const qint64 version = integerPragma("PRAGMA user_version");
        if (version != kFormatVersion)
            throw EStoreFileError(EStoreFileError::Kind::NotAStore, file_,
                                  QStringLiteral("The settings store '%1' has format %2; this program reads format %3")
                                      .arg(file_).arg(version).arg(kFormatVersion));
        if (integerPragma("SELECT count(*) FROM sqlite_master WHERE type = 'table'"
                          " AND name IN ('store_keys', 'store_values')") != 2)
            throw EStoreFileError(EStoreFileError::Kind::Damaged, file_,
                                  QStringLiteral("The settings store '%1' is damaged: its tables are missing").arg(file_));
        // Its own tables as this program makes them, and nothing else: a
        // trigger, a view or an index another member of the group added
        // would run or weigh on every save of everyone else.
        const QString foreign = ForeignSchemaObject(db_);
        if (!foreign.isEmpty())
            throw EStoreFileError(EStoreFileError::Kind::NotAStore, file_,
                                  QStringLiteral("The settings store '%1' holds %2, which this program did not make; "
                                                 "it is not used")
                                      .arg(file_, foreign));
    }

    // Makes the file when it is missing: empty, readable by all and writable
    // by its group, whatever the umask (the store is shared by the group that
    // may use the serial ports). Only the file: its folder is prepared once for
    // the machine. False when it cannot be made.
    bool ensureFile()
    {
        if (db_)
            return true;
        if (access_ == TStoreAccess::ReadOnly)
            return false;
        refuseForeignFile();
        // NewOnly: never through a link put in the file's place meanwhile.
        QFile file(file_);
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup
                                | QFileDevice::WriteGroup | QFileDevice::ReadOther);
            file.close();
        } else if (!QFileInfo::exists(file_)) {
            refuseForeignFile();
            return false;
        }
        openDatabase();
        return true;
    }

    // Makes the tables of a new store inside the running write transaction.
    bool ensureSchema()
    {
        if (!empty_)
            return true;
        // Another program may have made them since this one looked.
        if (integerPragma("SELECT count(*) FROM sqlite_master") != 0) {
            checkSchema();
            empty_ = false;
            return true;
        }
        if (!exec(kSchema))
            return false;
        if (!exec(QStringLiteral("PRAGMA application_id = %1").arg(kApplicationId).toLatin1().constData()))
            return false;
        if (!exec(QStringLiteral("PRAGMA user_version = %1").arg(kFormatVersion).toLatin1().constData()))
            return false;
        empty_ = false;
        return true;
    }

    // Runs a write inside a transaction: the caller's group, begun at its
    // first write, or one of its own. A refused write is undone by itself and
    // the group goes on (a save that cannot make one channel's key saves the
    // others); only when SQLite had to end the whole transaction is the group
    // lost, and its commit then fails.
    bool runWrite(const std::function<bool()>& write)
    {
        if (groupFailed_ || !ensureFile() || sqlite3_db_readonly(db_, "main") == 1)
            return false;
        try {
            if (!inTransaction_) {
                if (!exec("BEGIN IMMEDIATE"))
                    return false;
                inTransaction_ = true;
            }
            if (!ensureSchema()) {
                // Never leave half a schema behind.
                loseTransaction();
                return false;
            }
            if (!write())
                return refused();
            if (!grouping_) {
                if (!exec("COMMIT"))
                    return refused();
                inTransaction_ = false;
            }
            return true;
        } catch (...) {
            loseTransaction();
            throw;
        }
    }

    bool refused()
    {
        if (!grouping_ || sqlite3_get_autocommit(db_))
            loseTransaction();
        return false;
    }

    void loseTransaction()
    {
        if (inTransaction_)
            rollback();
        if (grouping_)
            groupFailed_ = true;
    }

    void rollback()
    {
        sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
        inTransaction_ = false;
        empty_ = integerOr("PRAGMA page_count", 0, 1) == 0;
        // A key made by the undone writes is gone with them.
        if (key_ && integerOr("SELECT count(*) FROM store_keys WHERE id = ?1", *key_, 0) == 0)
            key_.reset();
    }

    // For clean-up, where nothing may be thrown: the first column of the
    // first row, or fallback.
    qint64 integerOr(const char* sql, qint64 parameter, qint64 fallback) const
    {
        TStatement select(db_, sql);
        if (select.prepareResult() != SQLITE_OK)
            return fallback;
        if (sqlite3_bind_parameter_count(select.get()) > 0)
            select.bind(1, parameter);
        return select.step() == SQLITE_ROW ? sqlite3_column_int64(select.get(), 0) : fallback;
    }

    // One of the k...Sql statements, prepared at its first use on this
    // connection. One that fails to prepare (no tables yet) is not kept.
    TStatement kept(const char* sql) const
    {
        for (const auto& [text, statement] : kept_)
            if (text == sql)
                return TStatement(statement, SQLITE_OK);
        sqlite3_stmt* statement = nullptr;
        const int rc = sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(statement);
            return TStatement(nullptr, rc);
        }
        kept_.emplace_back(sql, statement);
        return TStatement(statement, SQLITE_OK);
    }

    std::optional<qint64> findChild(qint64 parent, const QString& name) const
    {
        TStatement select = kept(kFindChildSql);
        checkRead(select.prepareResult());
        select.bind(1, parent);
        select.bindText(2, Folded(name));
        const int rc = select.step();
        checkRead(rc);
        if (rc != SQLITE_ROW)
            return std::nullopt;
        return sqlite3_column_int64(select.get(), 0);
    }

    std::optional<qint64> findKey(const QStringList& parts) const
    {
        if (!db_ || empty_)
            return std::nullopt;
        qint64 id = 0;
        for (const QString& part : parts) {
            const std::optional<qint64> child = findChild(id, part);
            if (!child)
                return std::nullopt;
            id = *child;
        }
        return id;
    }

    QStringList names(const char* sql, qint64 id) const
    {
        TStatement select(db_, sql);
        checkRead(select.prepareResult());
        select.bind(1, id);
        QStringList result;
        int rc;
        while ((rc = select.step()) == SQLITE_ROW)
            result << ColumnText(select.get(), 0);
        checkRead(rc);
        return result;
    }

    QString file_;
    TStoreAccess access_;
    sqlite3* db_ = nullptr;
    bool empty_ = false;          // the file has zero bytes: a store with nothing yet
    std::optional<qint64> key_;   // the current key
    bool grouping_ = false;       // a TStoreTransaction is alive
    bool groupFailed_ = false;    // the group's transaction was lost; its commit fails
    bool inTransaction_ = false;  // BEGIN was issued and not yet ended
    mutable std::vector<std::pair<const char*, sqlite3_stmt*>> kept_;
};

} // namespace

std::unique_ptr<TStoreBackend> MakeSqliteStoreBackend(const QString& file, TStoreAccess access)
{
    return std::make_unique<TSqliteStore>(file, access);
}
