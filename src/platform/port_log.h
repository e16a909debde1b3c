#pragma once
// A port's own event log: one line per event, "yyyy-MM-dd HH:mm:ss.zzz
// <event>[ <bytes in hex>]" ("tx 7E 01 02", "rx 41", "open COM3 (...)"),
// appended to a regular file and kept within a size limit. The serial port
// and the network port write the same format.

#include <QByteArray>
#include <QFile>
#include <QString>

class TPortLog {
public:
    // The log's size limit unless SetSizeLimit says otherwise.
    static constexpr qint64 kDefaultSizeLimit = 10 * 1024 * 1024;

    // error: where the reasons of failures go (a port's LastError), also
    // those met when the log starts its next file.
    explicit TPortLog(QString* error) : error_(error) {}
    ~TPortLog() { WriteHeld(); }
    TPortLog(const TPortLog&) = delete;
    TPortLog& operator=(const TPortLog&) = delete;

    bool IsOpen() const { return file_.isOpen(); }
    // Appends to the file at path from now on. Only a regular file is taken
    // (not a link, a FIFO or a device), without waiting on it. False, with
    // the reason in *error, when it cannot be had. True at once when the log
    // is on already.
    bool Start(const QString& path);
    // The log is kept within bytes: a line that would take the file past
    // them starts a new one, and the full file becomes <path>.1 (the one
    // older file kept). A single line longer than the limit is a file of its
    // own.
    void SetSizeLimit(qint64 bytes) { sizeLimit_ = qMax<qint64>(bytes, 1); }

    // One line: the event, then the bytes in hex when there are any.
    void Write(const QString& event, const QByteArray& bytes = {});
    // Each byte a line of its own ("rx 41").
    void WriteEach(const QString& event, const QByteArray& bytes);

    // Between Hold() and the matching Release() (a data notification) the
    // lines are held and written (and flushed) once, at the last Release.
    void Hold() { ++holding_; }
    void Release()
    {
        if (--holding_ == 0)
            WriteHeld();
    }

private:
    void WriteHeld();
    bool openFile();
    bool startNextFile();
    qint64 fileSize() const;

    QString* error_;
    QFile file_;
    QString path_;
    qint64 sizeLimit_ = kDefaultSizeLimit;
    int holding_ = 0;
    QByteArray held_;
    // The time stamp of the last line, made again only when the clock has moved.
    qint64 stampMs_ = -1;
    QByteArray stamp_;
};
