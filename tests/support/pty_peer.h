#pragma once
// The far end of a pseudo-terminal, playing the device for the real serial
// port layer: the port opens Path(), the test writes and reads the master.

#include <QByteArray>
#include <QString>

class PtyPeer {
public:
    PtyPeer();
    ~PtyPeer() { HangUp(); }
    PtyPeer(const PtyPeer&) = delete;
    PtyPeer& operator=(const PtyPeer&) = delete;

    QString Path() const { return path_; }
    // The master side, for a test that pours bytes itself.
    int Master() const { return master_; }
    // Writes all bytes (a failed or short write fails the test).
    void Write(const QByteArray& bytes);
    // Reads until expected bytes came, handling events meanwhile (3 s at most).
    QByteArray Read(int expected);
    // The device's side goes away.
    void HangUp();

private:
    int master_ = -1;
    int slave_ = -1;
    QString path_;
};
