#pragma once
// Runs kt52n-emu for a test: a pseudo-terminal that behaves as the device,
// with its records (frame log, state, message) kept in a private folder.
//
// The frames each emulator receives are also held against the wire as it was
// when the golden files in tests/wire_frames/ were recorded: an emulator started
// and ended within one test function (and data row) whose golden file exists
// must have received exactly those frames, in that order, or the test fails.
// With QUILLON_FRAMES_RECORD=<folder> set, each such emulator writes what it
// received there instead (tools/record-wire-frames.sh keeps the files that
// were the same in every recording). docs/development.md has the details.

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

    // Where this run's frames are recorded and checked: "<suite>/<file>",
    // under tests/wire_frames/ or the folder QUILLON_FRAMES_GOLDEN names
    // instead (for the check's own test); empty outside a test function.
    QString wireFramesName() const;

    // SIGTERM, then a kill if it does not end in time. Then the frames it
    // received are recorded or checked against their golden file (above).
    void stop();

private:
    QString filePath(const char* name) const;
    void noteTestPlace();
    void recordOrCheckFrames();

    // The test function and data row that started the emulator, and its
    // number among the emulators started there ("" outside a test function).
    QString framesFileName_;
    QString suite_;
    QString testFunction_;
    QString dataTag_;
    qsizetype framesBefore_ = 0;

    QTemporaryDir dir_;
    QString link_;
    QProcess process_;
};
