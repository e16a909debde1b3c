#pragma once
// A PulseAudio sound server of the test's own: private runtime and state
// folders, a unix socket in them, a sine source as the default input (a
// microphone that plays a known tone) and a null sink as the default output.
// The programs and the test process find it through PULSE_SERVER; nothing
// of the machine's own sound (or its lack) is touched, and no server is
// ever spawned by the client library behind the test's back.
//
// Qt Multimedia on Linux talks to PulseAudio directly (libQt6Multimedia links
// libpulse): the process must point at the server before it first asks for
// a sound device.

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

class SoundServer {
public:
    SoundServer();
    ~SoundServer();
    SoundServer(const SoundServer&) = delete;
    SoundServer& operator=(const SoundServer&) = delete;

    // Starts pulseaudio and waits (at most 10 s) until it answers on its
    // socket. toneHz: the sine source's frequency. False, with Failure()
    // telling why, when it cannot be had.
    bool Start(int toneHz = 440, int sampleRate = 48000);
    QString Failure() const { return failure_; }
    QString Log() const;

    // unix:<socket>, for PULSE_SERVER.
    QString Address() const;
    // Sets PULSE_SERVER (and a client configuration that never spawns a
    // server) in this process's environment.
    void PointThisProcessAtIt() const;
    // Points this process at a server that is not there: no sound device.
    static void PointThisProcessAtNoServer(const QString& folder);

    // Kills the server at once (SIGKILL), as a crash would, and waits for it.
    void Kill();
    bool Running() const;

    // Runs pactl against the server; its standard output.
    QString Pactl(const QStringList& arguments) const;

private:
    bool WaitForAnswer(int msecs);

    QTemporaryDir dir_;
    QProcess server_;
    QString failure_;
};
