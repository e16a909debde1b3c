#pragma once
// Runs ser2net (a serial server) for a test: it bridges a serial device (a
// pseudo-terminal such as kt52n-emu's) to a TCP port on 127.0.0.1, through
// Telnet with the COM port option (RFC 2217) or as plain bytes.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

// A port of 127.0.0.1 that nothing listens on just now (0: none found).
quint16 FreeLoopbackPort();

class TSer2NetServer {
public:
    TSer2NetServer() = default;
    ~TSer2NetServer() { Kill(); }
    TSer2NetServer(const TSer2NetServer&) = delete;
    TSer2NetServer& operator=(const TSer2NetServer&) = delete;

    // The program, or empty when ser2net is not installed here.
    static QString Program();

    // Starts ser2net in the foreground on devicePath (a link is followed to
    // its device), listening on a free port of 127.0.0.1 with one accepter:
    // RFC 2217 or raw TCP. Waits, at most 10 s, until the port listens.
    // The address to open ("rfc2217://127.0.0.1:PORT" or
    // "tcp://127.0.0.1:PORT"), or empty with the reason in ErrorString().
    QString Start(const QString& devicePath, bool rfc2217);
    // Ends ser2net (SIGTERM, SIGKILL when it does not end within 3 s) and
    // waits for it; nothing when it is not running. Also the destructor's.
    void Kill();
    bool IsRunning() const { return process_.state() != QProcess::NotRunning; }

    QString ErrorString() const { return error_; }
    // What ser2net printed so far, for a failure message.
    QString Output();

private:
    QTemporaryDir dir_;
    QProcess process_;
    QString error_;
    QByteArray output_;
};
