#pragma once
// TComPort over a TCP connection to a serial server (ser2net, a serial
// device server): rfc2217://HOST:PORT negotiates the line's settings with
// the server (Telnet's COM port option: 38400 baud, 8 data bits, no parity,
// one stop bit, no flow control) and escapes the Telnet command byte 0xFF in
// both directions; tcp://HOST:PORT carries the bytes as they are, the line's
// settings being the server's.
//
// The open takes the network's time and never blocks the event loop: the
// name is resolved and the connection made in the background, and
// OnPortOpen (connected and, for RFC 2217, the settings accepted) or
// OnOpenFailed (refused, unreachable, a name that does not resolve, the
// connect time-out, a server that refuses the settings or speaks something
// else) follows. A connection the server closes, or that breaks, once open
// is a lost port: OnPortClose, as for a pulled cable.
//
// Closed by the program, an open connection is kept until the event loop
// turns: opened again before that (a Refresh closes and reopens its port in
// one call), the port takes it up and is open at once.

#include "platform/com_port.h"
#include "platform/port_address.h"

#include <QObject>
#include <memory>

class TNetworkComPort : public QObject, public TComPort {
    Q_OBJECT
public:
    // Connecting (the name resolved, the connection made) and, for RFC 2217,
    // the settings agreed must end within this time. The device's reply
    // time-out counts only from the first command sent on the open port.
    static constexpr int kDefaultConnectTimeoutMs = 5000;

    explicit TNetworkComPort(QObject* parent = nullptr);
    ~TNetworkComPort() override;

    bool IsOpen() const override;
    bool IsOpening() const override;
    // Path() must be a network address. False at once (reason in
    // LastError()) for an address written wrong, or one that another Quillon
    // on this machine has open (a lock per address); true while connecting.
    bool Open() override;
    void Close() override;
    quint8 GetChar() override;
    QByteArray Read(quint16 count) override;
    void PutBlock(const QByteArray& bytes) override;
    bool StartLog(const QString& path) override;

    void SetConnectTimeoutMs(int ms) { connectTimeoutMs_ = ms; }

private:
    struct TState;

    void startAttempt(int pauseMs);
    void startConnecting(quint64 generation);
    // The server closed a connection before the settings were agreed: a new
    // one after a pause, while the connect time-out allows (false: not).
    bool retryAfterEarlyClose(const QString& reason);
    void onConnected();
    void onReadyRead();
    void onSocketError(int error);
    void onDeadline();
    // The bytes as they came from the server: Telnet's commands answered,
    // the line's bytes kept.
    void takeBytes(const QByteArray& bytes);
    void takeLineByte(char byte);
    void onOptionRequest(quint8 verb, quint8 option);
    void onSubnegotiation(const QByteArray& body);
    void onSettingConfirmed(quint8 reply, const QByteArray& value);
    void sendCommand(const QByteArray& bytes);
    void becomeOpen();
    // The open under way failed: the connection is dropped now, the failure
    // reported from the event loop.
    void failOpen(const QString& reason);
    // The open port's connection ended without the program asking.
    void loseConnection(const QString& reason);
    // Closes; keepConnection: an open connection waits, closed for the
    // program, for an open of the same address before the event loop turns.
    void closePort(bool keepConnection);
    // That open: the kept connection is the open port's, at once (false:
    // the server closed it meanwhile).
    bool reopenKeptConnection();
    void dropSocket();
    void notifyWaiting();
    QString serverWords() const;

    std::unique_ptr<TState> state_;
    int connectTimeoutMs_ = kDefaultConnectTimeoutMs;
};
