#pragma once
// Runs kt52n-emu for a test: a pseudo-terminal that behaves as the device,
// with its records (frame log, state, message) kept in a private folder.

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class EmulatorProcess {
public:
    EmulatorProcess() = default;
    ~EmulatorProcess();
    EmulatorProcess(const EmulatorProcess&) = delete;
    EmulatorProcess& operator=(const EmulatorProcess&) = delete;

    // Starts the emulator with the given extra options (see kt52n-emu --help)
    // and waits, at most 5 s, until its link to the pseudo-terminal exists.
    // link: where to make it (another emulator's, to play the same device
    // plugged back in); empty for one in the emulator's own folder.
    bool start(const QStringList& extraArgs = {}, const QString& link = QString());

    // Path of the symlink to the pseudo-terminal, to open as the serial port.
    QString linkPath() const;

    // The device state as last written: serial, firmware, memory,
    // channel1..channel4, addsettings, message_declared_size, message_bytes,
    // packets, resets.
    QMap<QString, QString> state() const;

    // The stored message as last written (at a stop or a factory reset).
    QByteArray message() const;

    // Every frame the device received, in order, byte for byte.
    QList<QByteArray> receivedFrames() const;

    // The whole frame log, for a failure message.
    QString frameLog() const;

    void sendSignal(int signal);

    // Waits (bounded) for the emulator to end by itself, as after a hang-up.
    bool waitForExit(int msecs = 5000);
    int exitCode() const;
    bool isRunning() const;

    // SIGTERM, then a kill if it does not end in time.
    void stop();

private:
    QString filePath(const char* name) const;

    QTemporaryDir dir_;
    QString link_;
    QProcess process_;
};
