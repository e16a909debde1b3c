// The network port against a serial server played on 127.0.0.1: the
// settings agreed over Telnet's COM port option, 0xFF escaped both ways,
// the server's refusals and silences, the connection's failures, the lock
// per address, a connection lost once open, and a close while opening.

#include "platform/network_com_port.h"
#include "ser2net_server.h"

#include <QHostAddress>
#include <QPointer>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <vector>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Waits bounded for what the port reports: time-outs of the open itself
// are a few hundred ms, the rest comes from the loopback at once; a loaded
// machine gets room.
constexpr int kReportWaitMs = 20000;

constexpr char kIac = char(0xFF);

QByteArray Bytes(std::initializer_list<int> values)
{
    QByteArray bytes;
    for (int v : values)
        bytes += char(v);
    return bytes;
}

// IAC SB COM-PORT-OPTION code value IAC SE, 0xFF in the value doubled.
QByteArray ComPort(int code, const QByteArray& value)
{
    QByteArray escaped = value;
    escaped.replace(QByteArray(1, kIac), QByteArray(2, kIac));
    return Bytes({0xFF, 0xFA, 44, code}) + escaped + Bytes({0xFF, 0xF0});
}

// What the port sends as soon as it is connected to an RFC 2217 server.
QByteArray ExpectedRequest()
{
    return Bytes({0xFF, 0xFB, 44}) + ComPort(1, Bytes({0x00, 0x00, 0x96, 0x00})) + ComPort(2, Bytes({8}))
        + ComPort(3, Bytes({1})) + ComPort(4, Bytes({1})) + ComPort(5, Bytes({1})) + ComPort(5, Bytes({8}))
        + ComPort(5, Bytes({11}));
}

QByteArray Reply(int request, const QByteArray& value)
{
    return ComPort(100 + request, value);
}

QByteArray BaudReply(quint32 baud)
{
    return Reply(1, Bytes({int(baud >> 24) & 0xFF, int(baud >> 16) & 0xFF, int(baud >> 8) & 0xFF, int(baud) & 0xFF}));
}

// The server's confirmations of 38400 8N1 without flow control, in order.
QList<QByteArray> Confirmations()
{
    return {BaudReply(38400), Reply(2, Bytes({8})), Reply(3, Bytes({1})), Reply(4, Bytes({1})), Reply(5, Bytes({1}))};
}

QByteArray Joined(const QList<QByteArray>& parts)
{
    QByteArray all;
    for (const QByteArray& part : parts)
        all += part;
    return all;
}

// What ser2net says first on an RFC 2217 connection (recorded): it offers
// and asks for go-ahead suppression, echo, binary, and the COM port option.
QByteArray Ser2NetGreeting()
{
    return Bytes({0xFF, 0xFB, 3, 0xFF, 0xFD, 3, 0xFF, 0xFB, 1, 0xFF, 0xFE, 1, 0xFF, 0xFD, 0, 0xFF, 0xFB, 0, 0xFF, 0xFD, 44});
}

// A serial server of the test's own: one connection at a time, what the
// port sent kept, and the test's answer sent once the port's request is
// complete.
class FakeServer {
public:
    FakeServer()
    {
        listening_ = server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, &server_, [this] {
            while (QTcpSocket* next = server_.nextPendingConnection()) {
                peer_ = next;
                ++connections;
                received.clear();
                answered_ = false;
                outgoing_.clear();
                if (deaf_) {
                    // Reads one byte of the port's request only: the rest is
                    // still unread when it closes, and the close resets the
                    // connection (as ser2net's refusal does).
                    next->setReadBufferSize(1);
                    QObject::connect(next, &QTcpSocket::readyRead, next, [this, next] {
                        if (next != peer_ || answered_)
                            return;
                        answered_ = true;
                        next->write(answer_);
                        next->flush();
                        next->close();
                    });
                    continue;
                }
                QObject::connect(next, &QTcpSocket::readyRead, next, [this, next] {
                    if (next != peer_)
                        return;
                    received += next->readAll();
                    if (!answered_ && rfc2217_ && received.size() >= ExpectedRequest().size()) {
                        answered_ = true;
                        Answer();
                    }
                });
                if (!rfc2217_)
                    Answer();
            }
        });
    }

    bool IsListening() const { return listening_; }
    QString Address(bool rfc2217 = true) const
    {
        return QStringLiteral("%1://127.0.0.1:%2").arg(rfc2217 ? "rfc2217" : "tcp").arg(server_.serverPort());
    }
    // For an RFC 2217 connection: sent once the port's request came; for a
    // raw one, at once. In pieces of pieceSize bytes (0: all at once), each
    // written on its own with a short pause between.
    // deaf: the answer at the request's first byte, and the connection
    // closed at once with the rest of the request unread.
    void SetAnswer(const QByteArray& answer, int pieceSize = 0, bool closeAfter = false, bool rfc2217 = true,
                   bool deaf = false)
    {
        deaf_ = deaf;
        answer_ = answer;
        pieceSize_ = pieceSize;
        closeAfter_ = closeAfter;
        rfc2217_ = rfc2217;
    }
    // Bytes go out in the order sent, each piece in a write of its own
    // with a short pause after it.
    void Send(const QByteArray& bytes, int pieceSize = 0)
    {
        if (bytes.isEmpty())
            return;
        const qsizetype step = pieceSize > 0 ? pieceSize : bytes.size();
        for (qsizetype at = 0; at < bytes.size(); at += step)
            outgoing_.append(bytes.mid(at, step));
        Pump();
    }
    // Closes the connection once what was queued to send has gone.
    void CloseAfterSending()
    {
        outgoing_.append(QByteArray());   // the close
        Pump();
    }
    bool PeerGone() const { return !peer_ || peer_->state() == QAbstractSocket::UnconnectedState; }

    QByteArray received;
    int connections = 0;
    // The first connections turned away as ser2net turns away a second
    // client (its options, its words, the close); the answer is for those after.
    int turnAway = 0;

private:
    void Answer()
    {
        if (connections <= turnAway) {
            Send(Ser2NetGreeting() + "Port already in use\r\n");
            CloseAfterSending();
            return;
        }
        Send(answer_, pieceSize_);
        if (closeAfter_)
            CloseAfterSending();
    }

    void Pump()
    {
        if (pumping_ || outgoing_.isEmpty() || !peer_)
            return;
        pumping_ = true;
        const QByteArray piece = outgoing_.takeFirst();
        if (piece.isEmpty()) {
            peer_->disconnectFromHost();
        } else {
            peer_->write(piece);
            peer_->flush();
        }
        QTimer::singleShot(2, &server_, [this] {
            pumping_ = false;
            Pump();
        });
    }

    QTcpServer server_;
    bool listening_ = false;
    QPointer<QTcpSocket> peer_;
    QByteArray answer_;
    int pieceSize_ = 0;
    bool closeAfter_ = false;
    bool rfc2217_ = true;
    bool answered_ = false;
    bool deaf_ = false;
    QList<QByteArray> outgoing_;
    bool pumping_ = false;
};

struct Events {
    int opens = 0;
    int closes = 0;
    int lineErrors = 0;
    QStringList failures;
    QByteArray received;
    QList<int> notified;   // the counts OnTrigger was given
};

// oneByteEach: each notification takes only one byte, leaving the rest for
// the notifications that follow.
void Attach(TNetworkComPort& port, Events& events, bool oneByteEach = false)
{
    port.OnPortOpen = [&events] { ++events.opens; };
    port.OnPortClose = [&events] { ++events.closes; };
    port.OnTriggerLineError = [&events] { ++events.lineErrors; };
    port.OnOpenFailed = [&events](const QString& reason) { events.failures.append(reason); };
    port.OnTrigger = [&port, &events, oneByteEach](quint16 count) {
        events.notified.append(count);
        if (oneByteEach)
            events.received += char(port.GetChar());
        else
            events.received += port.Read(count);
    };
}


} // namespace

class TestNetworkPort : public QObject {
    Q_OBJECT
private slots:
    void settingsAgreed_data();
    void settingsAgreed();
    void rawConnectionOpensAtOnce();
    void serverRefuses_data();
    void serverRefuses();
    void serverTurningAwayForAMomentIsAskedAgain();
    void connectionFails_data();
    void connectionFails();
    void connectThatNeverCompletes();
    void malformedAddressIsRefusedAtOnce_data();
    void malformedAddressIsRefusedAtOnce();
    void addressIsLockedWhileOpen();
    void reopenedAtOnceTheConnectionIsKept();
    void serverClosesOpenPort_data();
    void serverClosesOpenPort();
    void closeWhileOpeningSaysNothing_data();
    void closeWhileOpeningSaysNothing();
    void openAgainWhileOpeningFollowsTheNewOpen();
    void leftoverBytesGetTheirOwnNotification();
    void portLogHoldsLineBytesOnly();
};

void TestNetworkPort::settingsAgreed_data()
{
    QTest::addColumn<QByteArray>("answer");       // the server's, once asked
    QTest::addColumn<int>("pieceSize");           // 0: in one write
    QTest::addColumn<QByteArray>("ourAnswers");   // what the port must answer to the server's options

    const QList<QByteArray> confirmations = Confirmations();
    QTest::newRow("confirmed in order, at once") << Joined(confirmations) << 0 << QByteArray();

    // The modem lines' answers mixed in; the flow control's own answer last.
    const QList<QByteArray> reordered{Reply(5, Bytes({8})), confirmations[3], Reply(5, Bytes({11})),
                                      confirmations[0], confirmations[4], confirmations[2], confirmations[1]};
    QTest::newRow("confirmed in another order, byte by byte") << Joined(reordered) << 1 << QByteArray();

    // ser2net's greeting and modem state notice first, in pieces that split
    // every command somewhere.
    QTest::newRow("ser2net's greeting first, in pieces of three")
        << Ser2NetGreeting() + Reply(7, Bytes({0})) + Joined(confirmations) << 3
        << Bytes({0xFF, 0xFD, 3, 0xFF, 0xFB, 3, 0xFF, 0xFE, 1, 0xFF, 0xFB, 0, 0xFF, 0xFD, 0});

    // The same requests again and again, refused ones and accepted ones: each
    // answered once. A notice carrying an escaped 0xFF, another option's
    // subnegotiation, and a refusal of what nobody offered are left alone.
    QByteArray storm;
    for (int i = 0; i < 5; ++i)
        storm += Bytes({0xFF, 0xFD, 1, 0xFF, 0xFB, 1, 0xFF, 0xFD, 0, 0xFF, 0xFB, 3, 0xFF, 0xFD, 44, 0xFF, 0xFD, 99});
    storm += Bytes({0xFF, 0xFE, 99, 0xFF, 0xFC, 77});
    storm += Reply(7, Bytes({0xFF}));
    storm += Bytes({0xFF, 0xFA, 24, 1, 0xFF, 0xF0});
    QTest::newRow("an option request storm, in pieces of two")
        << storm + Joined(confirmations) << 2
        << Bytes({0xFF, 0xFC, 1, 0xFF, 0xFE, 1, 0xFF, 0xFB, 0, 0xFF, 0xFD, 3, 0xFF, 0xFC, 99});

    // Line bytes before the open answer nothing the program asked.
    QTest::newRow("line bytes before the last confirmation are dropped")
        << Joined(confirmations.mid(0, 4)) + QByteArray("stale") + Bytes({0xFF, 0xFF}) + confirmations[4] << 0
        << QByteArray();
}

// The settings are agreed whatever the order and the packets, the server's
// options are answered once each, and 0xFF crosses escaped both ways, also
// when its escape is split between packets.
void TestNetworkPort::settingsAgreed()
{
    QFETCH(QByteArray, answer);
    QFETCH(int, pieceSize);
    QFETCH(QByteArray, ourAnswers);

    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(answer, pieceSize);
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QVERIFY(port.IsOpening());
    QVERIFY(!port.IsOpen());

    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QVERIFY(port.IsOpen());
    QVERIFY(!port.IsOpening());
    QCOMPARE(events.failures, QStringList());
    QCOMPARE(server.received.left(ExpectedRequest().size()).toHex(' '), ExpectedRequest().toHex(' '));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.mid(ExpectedRequest().size()).toHex(' '), ourAnswers.toHex(' '),
                              kReportWaitMs);

    // The line's 0xFF, doubled on the wire, the doubling split over packets.
    server.Send(Bytes({0x41, 0xFF}));
    server.Send(Bytes({0xFF, 0x42, 0xFF}), 1);
    server.Send(Bytes({0xFF, 0x7E}));
    QTRY_COMPARE_WITH_TIMEOUT(events.received.toHex(' '), Bytes({0x41, 0xFF, 0x42, 0xFF, 0x7E}).toHex(' '),
                              kReportWaitMs);

    port.PutBlock(Bytes({0xFF, 0x00, 0xFF, 0xFF, 0x7E, 0x0D, 0x00}));
    const QByteArray sentOnTheWire = Bytes({0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0x7E, 0x0D, 0x00});
    QTRY_COMPARE_WITH_TIMEOUT(server.received.mid(ExpectedRequest().size() + ourAnswers.size()).toHex(' '),
                              sentOnTheWire.toHex(' '), kReportWaitMs);

    port.Close();
    QCOMPARE(events.closes, 1);
    QVERIFY(!port.IsOpen());
    QTRY_VERIFY_WITH_TIMEOUT(server.PeerGone(), kReportWaitMs);
    QCOMPARE(events.lineErrors, 0);
}

// tcp://: open as soon as connected, the bytes as they are both ways.
void TestNetworkPort::rawConnectionOpensAtOnce()
{
    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer({}, 0, false, false);
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address(false));
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QCOMPARE(events.opens, 0);   // reported from the event loop, not from Open()
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connections, 1, kReportWaitMs);

    server.Send(Bytes({0xFF, 0xFD, 44, 0x7E}));
    QTRY_COMPARE_WITH_TIMEOUT(events.received.toHex(' '), Bytes({0xFF, 0xFD, 44, 0x7E}).toHex(' '), kReportWaitMs);
    port.PutBlock(Bytes({0xFF, 0x7E}));
    QTRY_COMPARE_WITH_TIMEOUT(server.received.toHex(' '), Bytes({0xFF, 0x7E}).toHex(' '), kReportWaitMs);
    port.Close();
    QCOMPARE(events.closes, 1);
}

void TestNetworkPort::serverRefuses_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<bool>("closeAfter");
    QTest::addColumn<int>("timeoutMs");
    QTest::addColumn<QString>("expected");   // %1: the address
    QTest::addColumn<bool>("deaf");          // closes with the request unread

    const QList<QByteArray> ok = Confirmations();
    const auto with = [&ok](int index, const QByteArray& reply) {
        QList<QByteArray> replies = ok;
        replies[index] = reply;
        return Joined(replies);
    };
    const QString notAccepted = QStringLiteral("the server at %1 does not accept 38400 8N1: it set ");
    QTest::newRow("another speed") << with(0, BaudReply(9600)) << false << 5000 << notAccepted + "the speed to 9600 baud" << false;
    QTest::newRow("7 data bits") << with(1, Reply(2, Bytes({7}))) << false << 5000 << notAccepted + "7 data bits" << false;
    QTest::newRow("even parity") << with(2, Reply(3, Bytes({3}))) << false << 5000 << notAccepted + "parity even" << false;
    QTest::newRow("two stop bits") << with(3, Reply(4, Bytes({2}))) << false << 5000 << notAccepted + "2 stop bits" << false;
    QTest::newRow("hardware flow control")
        << with(4, Reply(5, Bytes({3}))) << false << 5000 << notAccepted + "hardware flow control" << false;
    QTest::newRow("WONT COM port option")
        << Bytes({0xFF, 0xFC, 44}) << false << 5000
        << QStringLiteral("the server at %1 refuses the COM port option (WONT 44): it does not set the line's speed "
                          "and framing, use a tcp:// address if it is set there") << false;
    QTest::newRow("DONT COM port option")
        << Ser2NetGreeting().left(6) + Bytes({0xFF, 0xFE, 44}) << false << 5000
        << QStringLiteral("the server at %1 refuses the COM port option (DONT 44): it does not set the line's speed "
                          "and framing, use a tcp:// address if it is set there") << false;
    QTest::newRow("no answer at all")
        << QByteArray() << false << 300
        << QStringLiteral("the server at %1 did not answer the COM port option within 0.3 s: it speaks something "
                          "else, or not RFC 2217") << false;
    QTest::newRow("another protocol's greeting")
        << QByteArray("SSH-2.0-OpenSSH_9.6\r\n") << false << 300
        << QStringLiteral("the server at %1 did not answer the COM port option within 0.3 s: it speaks something "
                          "else, or not RFC 2217") << false;
    QTest::newRow("stop bits and flow control unconfirmed")
        << Joined(ok.mid(0, 3)) << false << 300
        << QStringLiteral("the server at %1 did not confirm the stop bits, the flow control within 0.3 s") << false;
    // (A server that closes is asked again while the time-out allows.)
    QTest::newRow("its words, then closed")
        << Ser2NetGreeting() + "Port already in use\r\n" << true << 1000
        << QStringLiteral("the server at %1 closed the connection: Port already in use") << false;
    QTest::newRow("closed at once") << QByteArray() << true << 1000
                                    << QStringLiteral("the server at %1 closed the connection") << false;
    // Its words come after its options, which the port answers: the writes
    // of those answers meet the reset before the words are read.
    QTest::newRow("its words after its options, then reset")
        << Ser2NetGreeting() + "Port already in use\r\n" << true << 1000
        << QStringLiteral("the server at %1 closed the connection: Port already in use") << true;
}

// A server that will not take 38400 8N1, or says nothing, or closes: the
// open fails from the event loop, naming the address, the connection is
// dropped and the address free again; the port never counted as open.

void TestNetworkPort::serverRefuses()
{
    QFETCH(QByteArray, answer);
    QFETCH(bool, closeAfter);
    QFETCH(int, timeoutMs);
    QFETCH(QString, expected);
    QFETCH(bool, deaf);

    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(answer, 0, closeAfter, true, deaf);
    const QString reason = expected.arg(server.Address());
    TNetworkComPort port;
    port.SetConnectTimeoutMs(timeoutMs);
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QCOMPARE(events.failures.size(), 0);

    QTRY_COMPARE_WITH_TIMEOUT(events.failures.size(), 1, kReportWaitMs);
    QCOMPARE(events.failures.first(), reason);
    QCOMPARE(port.LastError(), reason);
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.IsOpening());
    QCOMPARE(events.opens, 0);
    QCOMPARE(events.closes, 0);
    QTRY_VERIFY_WITH_TIMEOUT(server.PeerGone(), kReportWaitMs);

    // Closed already: nothing to tell.
    port.Close();
    QCOMPARE(events.closes, 0);
    // The address's lock went with the connection.
    TNetworkComPort next;
    next.SetDevicePath(server.Address());
    QVERIFY2(next.Open(), qPrintable(next.LastError()));
    next.Close();
    QCOMPARE(events.failures.size(), 1);
}

// A server still letting go of the connection before this one (a Refresh
// reopens its port at once) turns the next away for a moment: it is asked
// again, and the port opens once it serves.
void TestNetworkPort::serverTurningAwayForAMomentIsAskedAgain()
{
    FakeServer server;
    QVERIFY(server.IsListening());
    server.turnAway = 2;
    server.SetAnswer(Joined(Confirmations()));
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QCOMPARE(server.connections, 3);
    QCOMPARE(events.failures, QStringList());
    QCOMPARE(events.closes, 0);
    port.Close();
}

void TestNetworkPort::connectionFails_data()
{
    QTest::addColumn<QString>("address");   // %1: a port where nothing listens
    QTest::addColumn<QString>("pattern");   // what the reason must match

    QTest::newRow("connection refused, RFC 2217")
        << "rfc2217://127.0.0.1:%1" << "^nothing listens at rfc2217://127\\.0\\.0\\.1:\\d+ \\(connection refused\\)$";
    QTest::newRow("connection refused, raw")
        << "tcp://127.0.0.1:%1" << "^nothing listens at tcp://127\\.0\\.0\\.1:\\d+ \\(connection refused\\)$";
    // Without a network the resolver may say so at once or only after the
    // time-out; either way the reason names the host.
    QTest::newRow("a name that does not resolve")
        << "rfc2217://nonexistent.invalid:2217" << "^rfc2217://nonexistent\\.invalid:2217: the name nonexistent\\.invalid ";
}

void TestNetworkPort::connectionFails()
{
    QFETCH(QString, address);
    QFETCH(QString, pattern);

    const quint16 closed = FreeLoopbackPort();
    QVERIFY(closed != 0);
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(address.contains(QLatin1String("%1")) ? address.arg(closed) : address);
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.failures.size(), 1, kReportWaitMs);
    qInfo("%s", qPrintable(events.failures.first()));
    const QRegularExpression expected(pattern);
    QVERIFY2(expected.match(events.failures.first()).hasMatch(), qPrintable(events.failures.first()));
    QCOMPARE(port.LastError(), events.failures.first());
    QVERIFY(!port.IsOpening());
    QCOMPARE(events.opens, 0);
    QCOMPARE(events.closes, 0);
}

// A server whose queue of connections is full drops the connection's first
// packet: the connection is never made, and the time-out says so.
void TestNetworkPort::connectThatNeverCompletes()
{
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(listener >= 0);
    const auto closeListener = qScopeGuard([listener] { ::close(listener); });
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    QCOMPARE(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    QCOMPARE(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const quint16 port = ntohs(address.sin_port);

    // Connections nobody accepts, until one is not made.
    std::vector<std::unique_ptr<QTcpSocket>> fillers;
    bool full = false;
    while (!full && fillers.size() < 16) {
        auto filler = std::make_unique<QTcpSocket>();
        filler->connectToHost(QHostAddress::LocalHost, port);
        full = !filler->waitForConnected(500);
        fillers.push_back(std::move(filler));
    }
    if (!full)
        QSKIP("this machine makes every connection to a full queue; nothing to test here");

    TNetworkComPort networkPort;
    networkPort.SetConnectTimeoutMs(500);
    Events events;
    Attach(networkPort, events);
    const QString where = QStringLiteral("rfc2217://127.0.0.1:%1").arg(port);
    networkPort.SetDevicePath(where);
    QVERIFY2(networkPort.Open(), qPrintable(networkPort.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.failures.size(), 1, kReportWaitMs);
    QCOMPARE(events.failures.first(), QStringLiteral("%1: no connection within 0.5 s").arg(where));
    QCOMPARE(events.opens, 0);
    QVERIFY(!networkPort.IsOpening());
}

void TestNetworkPort::malformedAddressIsRefusedAtOnce_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no port") << "rfc2217://127.0.0.1"
                             << "the address rfc2217://127.0.0.1: no :PORT after the host";
    QTest::newRow("IPv6 without its bracket") << "tcp://[::1:2217"
                                              << "the address tcp://[::1:2217: an IPv6 address without its closing ]";
    QTest::newRow("a device file") << "/dev/ttyUSB0"
                                   << "/dev/ttyUSB0 is no network port's address (rfc2217://HOST:PORT or tcp://HOST:PORT)";
}

void TestNetworkPort::malformedAddressIsRefusedAtOnce()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);

    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(path);
    QVERIFY(!port.Open());
    QCOMPARE(port.LastError(), expected);
    QVERIFY(!port.IsOpening());
    QVERIFY(!port.IsOpen());
    QCOMPARE(events.failures, QStringList());   // told by Open() itself, not again
}

// One address, one user on this machine: a second open is refused at once
// while the first has it (also written in another case), and goes through
// after the first closed.
void TestNetworkPort::addressIsLockedWhileOpen()
{
    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(Joined(Confirmations()));
    TNetworkComPort first;
    Events firstEvents;
    Attach(first, firstEvents);
    first.SetDevicePath(server.Address());
    QVERIFY2(first.Open(), qPrintable(first.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(firstEvents.opens, 1, kReportWaitMs);

    for (const QString& path : {server.Address(), server.Address().toUpper()}) {
        TNetworkComPort second;
        Events secondEvents;
        Attach(second, secondEvents);
        second.SetDevicePath(path);
        QVERIFY2(!second.Open(), qPrintable(path));
        QCOMPARE(second.LastError(), QStringLiteral("%1 is in use by another Quillon on this machine").arg(server.Address()));
        QVERIFY(!second.IsOpening());
    }
    QCOMPARE(server.connections, 1);
    QVERIFY(first.IsOpen());

    first.Close();
    TNetworkComPort third;
    Events thirdEvents;
    Attach(third, thirdEvents);
    third.SetDevicePath(server.Address());
    QVERIFY2(third.Open(), qPrintable(third.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(thirdEvents.opens, 1, kReportWaitMs);
}

// A Refresh closes and reopens its port in one call: the same address
// opened again before the event loop turns takes up the connection, open at
// once, with what had come dropped; left closed, the connection goes at the
// next turn.
void TestNetworkPort::reopenedAtOnceTheConnectionIsKept()
{
    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(Joined(Confirmations()));
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    server.Send(Bytes({0x7E, 0x01}));
    QTRY_COMPARE_WITH_TIMEOUT(events.received, Bytes({0x7E, 0x01}), kReportWaitMs);
    // A late reply, written (on loopback: in this side's buffer) while the
    // program does not read: it answers nothing asked after the reopen.
    server.Send(Bytes({0x7E, 0x55, 0x7E}));

    port.Close();
    QCOMPARE(events.closes, 1);
    QVERIFY(!port.IsOpen());
    QVERIFY(port.Open());
    QVERIFY(port.IsOpen());   // at once, as a device file's
    QVERIFY(!port.IsOpening());
    QCOMPARE(events.opens, 2);
    port.PutBlock(Bytes({0x7E, 0x03}));
    QTRY_VERIFY_WITH_TIMEOUT(server.received.endsWith(Bytes({0x7E, 0x03})), kReportWaitMs);
    server.Send(Bytes({0x7E, 0x04}));
    QTRY_COMPARE_WITH_TIMEOUT(events.received, Bytes({0x7E, 0x01, 0x7E, 0x04}), kReportWaitMs);
    QCOMPARE(server.connections, 1);

    // Closed, and the event loop turns: the connection goes, and the next
    // open makes a new one.
    port.Close();
    QTRY_VERIFY_WITH_TIMEOUT(server.PeerGone(), kReportWaitMs);
    QVERIFY(port.Open());
    QVERIFY(port.IsOpening());
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 3, kReportWaitMs);
    QCOMPARE(server.connections, 2);
    port.Close();
}

void TestNetworkPort::serverClosesOpenPort_data()
{
    QTest::addColumn<bool>("rfc2217");
    QTest::addColumn<QByteArray>("lastBytes");   // the server's, before it closes
    QTest::addColumn<QString>("expected");       // %1: the address

    QTest::newRow("RFC 2217, closed") << true << QByteArray() << "the server at %1 closed the connection";
    QTest::newRow("RFC 2217, after the device's bytes")
        << true << Bytes({0x7E, 0x01, 0x02}) << "the server at %1 closed the connection";
    QTest::newRow("raw, closed") << false << QByteArray() << "the server at %1 closed the connection";
    // ser2net's words when another client has the device.
    QTest::newRow("raw, the server's words")
        << false << QByteArray("Port's device already in use\r\n")
        << "the server at %1 closed the connection: Port's device already in use";
}

// The server closing an open port's connection is a lost port: a line
// error, then OnPortClose with the reason, the address free again.
void TestNetworkPort::serverClosesOpenPort()
{
    QFETCH(bool, rfc2217);
    QFETCH(QByteArray, lastBytes);
    QFETCH(QString, expected);

    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(rfc2217 ? Joined(Confirmations()) : QByteArray(), 0, false, rfc2217);
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(server.Address(rfc2217));
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connections, 1, kReportWaitMs);

    server.Send(lastBytes);
    server.CloseAfterSending();
    QTRY_COMPARE_WITH_TIMEOUT(events.closes, 1, kReportWaitMs);
    QCOMPARE(events.lineErrors, 1);
    QCOMPARE(port.LastError(), expected.arg(server.Address(rfc2217)));
    QCOMPARE(events.received, lastBytes);
    QVERIFY(!port.IsOpen());
    QVERIFY(!port.IsOpening());
    QCOMPARE(events.failures, QStringList());

    TNetworkComPort next;
    next.SetDevicePath(server.Address(rfc2217));
    QVERIFY2(next.Open(), qPrintable(next.LastError()));
    next.Close();
    QCOMPARE(events.closes, 1);
}

void TestNetworkPort::closeWhileOpeningSaysNothing_data()
{
    QTest::addColumn<bool>("waitForRequest");
    QTest::newRow("before the connection is made") << false;
    QTest::newRow("connected, the settings unanswered") << true;
}

// An open given up says nothing, ever: neither OnPortOpen, nor
// OnOpenFailed when its time-out would have come, nor OnPortClose.
void TestNetworkPort::closeWhileOpeningSaysNothing()
{
    QFETCH(bool, waitForRequest);

    FakeServer silent;
    QVERIFY(silent.IsListening());
    TNetworkComPort port;
    port.SetConnectTimeoutMs(200);
    Events events;
    Attach(port, events);
    port.SetDevicePath(silent.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    if (waitForRequest)
        QTRY_COMPARE_WITH_TIMEOUT(silent.received.size(), ExpectedRequest().size(), kReportWaitMs);
    port.Close();
    QVERIFY(!port.IsOpening());
    QVERIFY(!port.IsOpen());

    // A port opened after the close, with the same time-out, fails after the
    // given-up open's time-out would have come: by then anything left of
    // the given-up open would have spoken.
    FakeServer alsoSilent;
    QVERIFY(alsoSilent.IsListening());
    TNetworkComPort witness;
    witness.SetConnectTimeoutMs(200);
    Events witnessEvents;
    Attach(witness, witnessEvents);
    witness.SetDevicePath(alsoSilent.Address());
    QVERIFY2(witness.Open(), qPrintable(witness.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(witnessEvents.failures.size(), 1, kReportWaitMs);
    if (waitForRequest)
        QTRY_VERIFY_WITH_TIMEOUT(silent.PeerGone(), kReportWaitMs);

    QCOMPARE(events.opens, 0);
    QCOMPARE(events.failures, QStringList());
    QCOMPARE(events.closes, 0);
    QCOMPARE(events.lineErrors, 0);
}

// A second Open() while the first is under way gives the first up: one
// OnPortOpen, for the second connection.
void TestNetworkPort::openAgainWhileOpeningFollowsTheNewOpen()
{
    FakeServer silent;
    FakeServer answering;
    QVERIFY(silent.IsListening() && answering.IsListening());
    answering.SetAnswer(Joined(Confirmations()));
    TNetworkComPort port;
    Events events;
    Attach(port, events);
    port.SetDevicePath(silent.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(silent.received.size(), ExpectedRequest().size(), kReportWaitMs);
    port.SetDevicePath(answering.Address());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(silent.PeerGone(), kReportWaitMs);
    QCOMPARE(events.failures, QStringList());
    QCOMPARE(events.closes, 0);

    // The silent server's lock went with its connection.
    TNetworkComPort other;
    other.SetDevicePath(silent.Address());
    QVERIFY2(other.Open(), qPrintable(other.LastError()));
}

// A notification whose handler takes fewer bytes than it was told leaves
// the rest to notifications of their own, as the serial port does.
void TestNetworkPort::leftoverBytesGetTheirOwnNotification()
{
    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer({}, 0, false, false);
    TNetworkComPort port;
    Events events;
    Attach(port, events, true);
    port.SetDevicePath(server.Address(false));
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(server.connections, 1, kReportWaitMs);
    server.Send("ABCDE");
    QTRY_COMPARE_WITH_TIMEOUT(events.received, QByteArray("ABCDE"), kReportWaitMs);
    QCOMPARE(events.notified.size(), 5);
    QCOMPARE(events.notified.last(), 1);
}

// The port log: the same lines as the serial port's, the line's bytes only
// (never Telnet's), and a failed open with its reason.
void TestNetworkPort::portLogHoldsLineBytesOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath("APRO.LOG");
    FakeServer server;
    QVERIFY(server.IsListening());
    server.SetAnswer(Ser2NetGreeting() + Joined(Confirmations()));
    {
        TNetworkComPort port;
        port.SetComNumber(3);
        QVERIFY2(port.StartLog(logPath), qPrintable(port.LastError()));
        Events events;
        Attach(port, events);
        port.SetDevicePath(server.Address());
        QVERIFY(port.Open());
        QTRY_COMPARE_WITH_TIMEOUT(events.opens, 1, kReportWaitMs);
        server.Send(Bytes({0xFF, 0xFF, 0x41}));
        QTRY_COMPARE_WITH_TIMEOUT(events.received.size(), 2, kReportWaitMs);
        port.PutBlock(Bytes({0xFF, 0x7E}));
        port.Close();

        port.SetDevicePath(QStringLiteral("rfc2217://127.0.0.1:%1").arg(FreeLoopbackPort()));
        QVERIFY(port.Open());
        QTRY_COMPARE_WITH_TIMEOUT(events.failures.size(), 1, kReportWaitMs);
    }
    QFile log(logPath);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QStringList events;
    static const QRegularExpression line(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} (.+)$"));
    for (const QByteArray& text : log.readAll().split('\n')) {
        if (text.isEmpty())
            continue;
        const QRegularExpressionMatch match = line.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        events.append(match.captured(1));
    }
    QCOMPARE(events.size(), 6);
    QCOMPARE(events.mid(0, 5), QStringList({QStringLiteral("open COM3 (%1)").arg(server.Address()),
                                            "rx FF", "rx 41", "tx FF 7E", "close COM3"}));
    QVERIFY2(events.last().startsWith("open COM3 (rfc2217://127.0.0.1:") && events.last().contains(") failed: nothing listens at"),
             qPrintable(events.last()));
}

QTEST_GUILESS_MAIN(TestNetworkPort)
#include "tst_network_port.moc"
