#include "platform/network_com_port.h"

#include <QCryptographicHash>
#include <QMap>
#include <QNetworkProxy>
#include <QTcpSocket>
#include <QTimer>

#include <array>

#include "platform/port_log.h"
#include "platform/single_instance.h"

namespace {

// Telnet's commands and the options this port speaks of.
namespace telnet {
constexpr quint8 kSe = 240;
constexpr quint8 kSb = 250;
constexpr quint8 kWill = 251;
constexpr quint8 kWont = 252;
constexpr quint8 kDo = 253;
constexpr quint8 kDont = 254;
constexpr quint8 kIac = 255;

constexpr quint8 kBinary = 0;
constexpr quint8 kSuppressGoAhead = 3;
constexpr quint8 kComPort = 44;
} // namespace telnet

// The COM port option's requests; the server answers each with its code + 100.
namespace comport {
constexpr quint8 kSetBaudRate = 1;
constexpr quint8 kSetDataSize = 2;
constexpr quint8 kSetParity = 3;
constexpr quint8 kSetStopSize = 4;
constexpr quint8 kSetControl = 5;
constexpr quint8 kServerReply = 100;

constexpr quint32 kBaudRate = 38400;
constexpr quint8 kDataBits8 = 8;
constexpr quint8 kParityNone = 1;
constexpr quint8 kStopBits1 = 1;
constexpr quint8 kNoFlowControl = 1;
constexpr quint8 kDtrOff = 8;
constexpr quint8 kRtsOn = 11;
} // namespace comport

// A subnegotiation longer than this is no COM port option's: its tail is
// not kept (a server gone astray cannot fill the memory).
constexpr qsizetype kMaxSubnegotiation = 64;
// What a server writes before it closes a connection it will not serve
// ("Port already in use") is a line or two: longer data is the device's.
constexpr qsizetype kMaxServerWords = 200;

QByteArray EscapeIac(const QByteArray& bytes)
{
    if (!bytes.contains(char(telnet::kIac)))
        return bytes;
    QByteArray escaped;
    escaped.reserve(bytes.size() + 8);
    for (char c : bytes) {
        escaped += c;
        if (quint8(c) == telnet::kIac)
            escaped += c;
    }
    return escaped;
}

QByteArray ComPortRequest(quint8 code, const QByteArray& value)
{
    QByteArray request;
    request += char(telnet::kIac);
    request += char(telnet::kSb);
    request += char(telnet::kComPort);
    request += char(code);
    request += EscapeIac(value);
    request += char(telnet::kIac);
    request += char(telnet::kSe);
    return request;
}

QByteArray OneByte(quint8 value)
{
    return QByteArray(1, char(value));
}

QByteArray BaudRateBytes(quint32 baud)
{
    QByteArray bytes(4, '\0');
    bytes[0] = char(baud >> 24);
    bytes[1] = char(baud >> 16);
    bytes[2] = char(baud >> 8);
    bytes[3] = char(baud);
    return bytes;
}

// The name of the lock that one address takes on this machine: the lock
// allows a plain name only, and an address holds ":" and "/". Host names
// are the same in any case.
QString AddressLockName(const TNetworkPortAddress& address)
{
    const QByteArray digest
        = QCryptographicHash::hash(address.Text().toLower().toUtf8(), QCryptographicHash::Sha1).toHex();
    return QStringLiteral("Quillon_port_") + QString::fromLatin1(digest.left(16));
}

QString Seconds(int ms)
{
    return QString::number(ms / 1000.0, 'g', 3);
}

// What a setting the server answered with means, for "it set ...".
QString SettingText(quint8 request, const QByteArray& value)
{
    const int v = value.isEmpty() ? -1 : quint8(value.at(0));
    switch (request) {
    case comport::kSetBaudRate:
        if (value.size() != 4)
            return QStringLiteral("the speed to %1 (no speed)").arg(QString::fromLatin1(value.toHex(' ')));
        return QStringLiteral("the speed to %1 baud")
            .arg((quint32(quint8(value[0])) << 24) | (quint32(quint8(value[1])) << 16)
                 | (quint32(quint8(value[2])) << 8) | quint32(quint8(value[3])));
    case comport::kSetDataSize:
        return QStringLiteral("%1 data bits").arg(v);
    case comport::kSetParity: {
        static const char* const names[] = {"?", "none", "odd", "even", "mark", "space"};
        return QStringLiteral("parity %1").arg(v >= 1 && v <= 5 ? QString::fromLatin1(names[v]) : QString::number(v));
    }
    case comport::kSetStopSize:
        return v == 1 ? QStringLiteral("1 stop bit")
            : v == 2  ? QStringLiteral("2 stop bits")
            : v == 3  ? QStringLiteral("1.5 stop bits")
                      : QStringLiteral("stop size %1").arg(v);
    case comport::kSetControl:
        return v == 2 ? QStringLiteral("XON/XOFF flow control")
            : v == 3  ? QStringLiteral("hardware flow control")
                      : QStringLiteral("flow control %1").arg(v);
    }
    return QString::number(v);
}

QString SettingName(quint8 request)
{
    switch (request) {
    case comport::kSetBaudRate: return QStringLiteral("the speed");
    case comport::kSetDataSize: return QStringLiteral("the data bits");
    case comport::kSetParity: return QStringLiteral("the parity");
    case comport::kSetStopSize: return QStringLiteral("the stop bits");
    case comport::kSetControl: return QStringLiteral("the flow control");
    }
    return QString::number(request);
}

bool IsPrintable(char c)
{
    return (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
}

} // namespace

struct TNetworkComPort::TState {
    explicit TState(QString* error) : log(error) {}

    enum class TPhase {
        Closed,
        Connecting,    // the name resolved and the connection made
        Negotiating,   // connected; the server's answers to the settings awaited
        Failing,       // given up; the failure is reported from the event loop
        Open,
        Kept,          // closed for the program; the connection kept until the event loop turns
    };
    TPhase phase = TPhase::Closed;
    // Counts the opens and closes: a queued call made for one of them does
    // nothing once another followed.
    quint64 generation = 0;

    TNetworkPortAddress address;
    QString where;   // the address as written, for the messages
    std::unique_ptr<TSingleInstanceLock> lock;
    // A fresh socket for each open: one given up (its signals cut) can
    // report nothing to a later open.
    QTcpSocket* socket = nullptr;
    QTimer deadline;
    bool hostFound = false;
    // Why the server closed an earlier connection of this open before the
    // settings were agreed, and the pause before the next try.
    QString closedEarly;
    int retryPauseMs = 0;

    // Telnet, read across packets.
    enum class TParse { Data, Command, Option, Sub, SubCommand };
    TParse parse = TParse::Data;
    quint8 verb = 0;
    QByteArray sub;
    bool subTooLong = false;
    // Options in force on our side (we WILL) and on the server's (it WILL),
    // and the requests already refused, which are not answered again.
    std::array<bool, 256> ours {};
    std::array<bool, 256> theirs {};
    std::array<bool, 256> refusedOurs {};
    std::array<bool, 256> refusedTheirs {};
    // The settings not yet confirmed: request code → the value asked.
    QMap<quint8, QByteArray> awaited;
    bool heardComPort = false;
    bool openedNow = false;

    // The first line bytes of the connection, and whether they are all text:
    // the server's words when it closes at once.
    QByteArray firstBytes;
    qsizetype lineBytes = 0;
    bool onlyText = true;

    // Received line bytes not yet taken; input[head] the next.
    QByteArray input;
    qsizetype head = 0;
    bool notificationPosted = false;
    // Inside a read or a write of ours: a socket error met there is handled
    // from the event loop.
    int busy = 0;

    TPortLog log;

    qsizetype waiting() const { return input.size() - head; }
    // Bytes taken are let go of now and then, not at each byte.
    void dropTaken()
    {
        if (head == input.size()) {
            input.clear();
            head = 0;
        } else if (head > 4096 && head > input.size() / 2) {
            input.remove(0, head);
            head = 0;
        }
    }
};

TNetworkComPort::TNetworkComPort(QObject* parent) : QObject(parent), state_(std::make_unique<TState>(&lastError_))
{
    state_->deadline.setSingleShot(true);
    connect(&state_->deadline, &QTimer::timeout, this, &TNetworkComPort::onDeadline);
}

TNetworkComPort::~TNetworkComPort()
{
    // No notifications into a window that is being destroyed.
    OnPortClose = nullptr;
    OnOpenFailed = nullptr;
    ++state_->generation;
    dropSocket();
}

bool TNetworkComPort::IsOpen() const
{
    return state_->phase == TState::TPhase::Open;
}

bool TNetworkComPort::IsOpening() const
{
    const auto phase = state_->phase;
    return phase == TState::TPhase::Connecting || phase == TState::TPhase::Negotiating
        || phase == TState::TPhase::Failing;
}

bool TNetworkComPort::Open()
{
    TState& s = *state_;
    const bool kept = s.phase == TState::TPhase::Kept;
    const QString keptWhere = s.where;
    if (IsOpen())
        Close();
    else if (IsOpening()) {
        ++s.generation;
        dropSocket();
        s.lock.reset();
        s.phase = TState::TPhase::Closed;
    }
    lastError_.clear();

    const QString path = Path();
    QString error;
    const std::optional<TNetworkPortAddress> address = ParseNetworkPortAddress(path, &error);
    if (!address) {
        if (path.isEmpty())
            lastError_ = QStringLiteral("COM%1 does not exist").arg(comNumber_);
        else if (error.isEmpty())
            lastError_ = QStringLiteral("%1 is no network port's address (rfc2217://HOST:PORT or tcp://HOST:PORT)")
                             .arg(path);
        else
            lastError_ = QStringLiteral("the address %1").arg(error);
        s.log.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(path, lastError_));
        return false;
    }
    s.address = *address;
    s.where = address->Text();

    // Two programs talking to one device through one server would take each
    // other's replies; the server may refuse the second or not.
    auto lock = std::make_unique<TSingleInstanceLock>(AddressLockName(*address));
    switch (lock->state()) {
    case TSingleInstanceLock::State::Acquired:
        s.lock = std::move(lock);
        break;
    case TSingleInstanceLock::State::HeldElsewhere:
        lastError_ = QStringLiteral("%1 is in use by another Quillon on this machine").arg(s.where);
        break;
    case TSingleInstanceLock::State::Refused:
        lastError_ = QStringLiteral("%1 is not opened: whether another Quillon on this machine uses it cannot be "
                                    "told (%2)")
                         .arg(s.where, lock->refusal());
        break;
    case TSingleInstanceLock::State::Unavailable:   // no lock to be had: go on without it
        break;
    }
    if (!lastError_.isEmpty()) {
        s.log.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(s.where, lastError_));
        return false;
    }
    if (kept) {
        if (keptWhere == s.where && s.socket && s.socket->state() == QAbstractSocket::ConnectedState &&
            reopenKeptConnection())
            return true;
        dropSocket();   // another address, or a connection that ended meanwhile
        s.phase = TState::TPhase::Closed;
    }

    s.closedEarly.clear();
    s.retryPauseMs = 0;
    // One time-out covers the name, the connection and the settings.
    s.deadline.start(connectTimeoutMs_);
    startAttempt(0);
    return true;
}

// A connection of its own, made after pauseMs (from the event loop in any
// case: Qt may report a connection, or its failure, before connectToHost
// returns, and the caller hears of it after Open()).
void TNetworkComPort::startAttempt(int pauseMs)
{
    TState& s = *state_;
    ++s.generation;
    s.phase = TState::TPhase::Connecting;
    s.hostFound = false;
    s.parse = TState::TParse::Data;
    s.sub.clear();
    s.subTooLong = false;
    s.ours.fill(false);
    s.theirs.fill(false);
    s.refusedOurs.fill(false);
    s.refusedTheirs.fill(false);
    s.awaited.clear();
    s.heardComPort = false;
    s.openedNow = false;
    s.firstBytes.clear();
    s.lineBytes = 0;
    s.onlyText = true;
    // Every open starts with an empty line, as the serial port's does.
    s.input.clear();
    s.head = 0;

    s.socket = new QTcpSocket;
    // A serial server is reached directly, never through a web proxy.
    s.socket->setProxy(QNetworkProxy::NoProxy);
    connect(s.socket, &QAbstractSocket::hostFound, this, [this] { state_->hostFound = true; });
    connect(s.socket, &QAbstractSocket::connected, this, &TNetworkComPort::onConnected);
    connect(s.socket, &QIODevice::readyRead, this, &TNetworkComPort::onReadyRead);
    connect(s.socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { onSocketError(int(error)); });
    const quint64 generation = s.generation;
    QTimer::singleShot(pauseMs, this, [this, generation] { startConnecting(generation); });
}

bool TNetworkComPort::retryAfterEarlyClose(const QString& reason)
{
    TState& s = *state_;
    // A server still letting go of the connection before this one (each
    // Refresh reopens its port at once) turns the next away for a moment,
    // as it turns away a second client ("Port already in use"). It is
    // asked again after a growing pause while the connect time-out allows;
    // then its words are the failure's.
    const int pauseMs = s.retryPauseMs == 0 ? 50 : qMin(s.retryPauseMs * 2, 800);
    if (s.deadline.remainingTime() <= pauseMs)
        return false;
    s.retryPauseMs = pauseMs;
    s.closedEarly = reason;
    s.log.Write(QStringLiteral("open COM%1 (%2): %3; trying again in %4 ms").arg(comNumber_).arg(s.where, reason).arg(pauseMs));
    s.socket->disconnect();
    s.socket->abort();
    s.socket->deleteLater();
    s.socket = nullptr;
    startAttempt(pauseMs);
    return true;
}

void TNetworkComPort::startConnecting(quint64 generation)
{
    TState& s = *state_;
    if (generation != s.generation || s.phase != TState::TPhase::Connecting || !s.socket)
        return;
    s.socket->connectToHost(s.address.Host, s.address.Port);
}

void TNetworkComPort::Close()
{
    closePort(true);
}

void TNetworkComPort::closePort(bool keepConnection)
{
    TState& s = *state_;
    if (s.phase == TState::TPhase::Closed)
        return;
    const bool wasOpen = s.phase == TState::TPhase::Open;
    ++s.generation;
    if (wasOpen && keepConnection && s.socket && s.socket->state() == QAbstractSocket::ConnectedState) {
        // The core closes and reopens its port for each Refresh, in one
        // call. A new connection would cost the server's time to let go of
        // this one first (ser2net: some 10 ms, and now and then "Port
        // already in use"): the connection waits, closed for the program,
        // for an open of the same address before the event loop turns.
        s.phase = TState::TPhase::Kept;
        const quint64 generation = s.generation;
        QTimer::singleShot(0, this, [this, generation] {
            TState& s = *state_;
            if (generation != s.generation || s.phase != TState::TPhase::Kept)
                return;
            dropSocket();
            s.phase = TState::TPhase::Closed;
        });
    } else {
        dropSocket();
        s.phase = TState::TPhase::Closed;
    }
    s.lock.reset();
    s.input.clear();
    s.head = 0;
    if (!wasOpen)
        return;   // an open under way is given up without a word
    s.log.Write(QStringLiteral("close COM%1").arg(comNumber_));
    if (OnPortClose)
        OnPortClose();
}

bool TNetworkComPort::reopenKeptConnection()
{
    TState& s = *state_;
    ++s.generation;
    // What has come answers nothing the program will ask (a reply that came
    // while the program waited without reading): read, from the system's
    // buffer too, and dropped (the server's Telnet commands still
    // answered), as the serial port clears its input at the open. Each
    // wait of no time reads what the system holds now, through onReadyRead.
    ++s.busy;
    takeBytes(s.socket->readAll());
    --s.busy;
    for (int reads = 0; reads < 64 && s.socket && s.phase == TState::TPhase::Kept && s.socket->waitForReadyRead(0);
         ++reads) {
    }
    if (!s.socket || s.socket->state() != QAbstractSocket::ConnectedState) {
        // The server closed it meanwhile: a connection of its own, as for
        // any open.
        dropSocket();
        s.phase = TState::TPhase::Closed;
        return false;
    }
    s.input.clear();
    s.head = 0;
    s.openedNow = false;
    s.phase = TState::TPhase::Open;
    s.log.Write(QStringLiteral("open COM%1 (%2), the connection kept").arg(comNumber_).arg(s.where));
    if (OnPortOpen)
        OnPortOpen();
    return true;
}

void TNetworkComPort::dropSocket()
{
    TState& s = *state_;
    s.deadline.stop();
    if (!s.socket)
        return;
    // Cut first: nothing the socket says while it goes reaches this port.
    s.socket->disconnect();
    s.socket->abort();
    s.socket->deleteLater();
    s.socket = nullptr;
}

void TNetworkComPort::onConnected()
{
    TState& s = *state_;
    if (s.phase != TState::TPhase::Connecting || !s.socket)
        return;
    // Each command is a few bytes that the device waits for: no holding back
    // for more (Nagle). Keep-alive finds a connection that died unseen.
    s.socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    s.socket->setSocketOption(QAbstractSocket::KeepAliveOption, 1);
    if (s.address.Kind == TNetworkPortAddress::TKind::RawTcp) {
        becomeOpen();
        s.openedNow = false;
        if (OnPortOpen)
            OnPortOpen();
        return;
    }
    s.phase = TState::TPhase::Negotiating;
    using namespace comport;
    s.awaited = {
        {kSetBaudRate, BaudRateBytes(kBaudRate)},
        {kSetDataSize, OneByte(kDataBits8)},
        {kSetParity, OneByte(kParityNone)},
        {kSetStopSize, OneByte(kStopBits1)},
        {kSetControl, OneByte(kNoFlowControl)},
    };
    QByteArray request;
    request += char(telnet::kIac);
    request += char(telnet::kWill);
    request += char(telnet::kComPort);
    s.ours[telnet::kComPort] = true;
    for (auto it = s.awaited.cbegin(); it != s.awaited.cend(); ++it)
        request += ComPortRequest(it.key(), it.value());
    // The modem lines as the serial port sets them; a server without them
    // (a pseudo-terminal behind it) may not answer, and none is awaited.
    request += ComPortRequest(kSetControl, OneByte(kDtrOff));
    request += ComPortRequest(kSetControl, OneByte(kRtsOn));
    sendCommand(request);
}

void TNetworkComPort::onReadyRead()
{
    TState& s = *state_;
    if (!s.socket)
        return;
    const quint64 generation = s.generation;
    const qsizetype waitingBefore = s.waiting();
    ++s.busy;
    takeBytes(s.socket->readAll());
    --s.busy;
    if (generation != s.generation)
        return;
    if (s.openedNow) {
        s.openedNow = false;
        if (OnPortOpen)
            OnPortOpen();
        if (generation != s.generation)
            return;
        notifyWaiting();
        return;
    }
    if (s.waiting() > waitingBefore)
        notifyWaiting();
}

void TNetworkComPort::takeBytes(const QByteArray& bytes)
{
    TState& s = *state_;
    if (s.address.Kind == TNetworkPortAddress::TKind::RawTcp) {
        for (char c : bytes)
            takeLineByte(c);
        return;
    }
    // The byte after IAC: a command.
    auto readCommand = [&s, this](char c) {
        const quint8 b = quint8(c);
        if (b == telnet::kIac) {
            takeLineByte(c);   // IAC IAC: the line's 0xFF
            s.parse = TState::TParse::Data;
        } else if (b >= telnet::kWill && b <= telnet::kDont) {
            s.verb = b;
            s.parse = TState::TParse::Option;
        } else if (b == telnet::kSb) {
            s.sub.clear();
            s.subTooLong = false;
            s.parse = TState::TParse::Sub;
        } else {
            s.parse = TState::TParse::Data;   // NOP, GA, a stray SE and the like: nothing to do
        }
    };
    auto keepInSub = [&s](char c) {
        if (s.sub.size() < kMaxSubnegotiation)
            s.sub += c;
        else
            s.subTooLong = true;
    };
    const quint64 generation = s.generation;
    for (char c : bytes) {
        const quint8 b = quint8(c);
        switch (s.parse) {
        case TState::TParse::Data:
            if (b == telnet::kIac)
                s.parse = TState::TParse::Command;
            else
                takeLineByte(c);
            break;
        case TState::TParse::Command:
            readCommand(c);
            break;
        case TState::TParse::Option:
            s.parse = TState::TParse::Data;
            onOptionRequest(s.verb, b);
            break;
        case TState::TParse::Sub:
            if (b == telnet::kIac)
                s.parse = TState::TParse::SubCommand;
            else
                keepInSub(c);
            break;
        case TState::TParse::SubCommand:
            if (b == telnet::kIac) {   // a 0xFF within the subnegotiation
                keepInSub(c);
                s.parse = TState::TParse::Sub;
            } else if (b == telnet::kSe) {
                s.parse = TState::TParse::Data;
                if (!s.subTooLong)
                    onSubnegotiation(s.sub);
            } else {
                // A command where IAC SE belonged: the subnegotiation is
                // dropped and the command read as one.
                readCommand(c);
            }
            break;
        }
        // A refusal ends the connection: the rest is nobody's.
        if (generation != s.generation || !s.socket)
            return;
    }
}

void TNetworkComPort::takeLineByte(char byte)
{
    TState& s = *state_;
    ++s.lineBytes;
    if (s.firstBytes.size() < kMaxServerWords)
        s.firstBytes += byte;
    if (!IsPrintable(byte))
        s.onlyText = false;
    // Bytes before the open answer nothing the program asked: dropped, as
    // the serial port clears its input at the open.
    if (s.phase == TState::TPhase::Open)
        s.input += byte;
}

void TNetworkComPort::onOptionRequest(quint8 verb, quint8 option)
{
    TState& s = *state_;
    auto answer = [this](quint8 answerVerb, quint8 answerOption) {
        QByteArray bytes;
        bytes += char(telnet::kIac);
        bytes += char(answerVerb);
        bytes += char(answerOption);
        sendCommand(bytes);
    };
    // The options this port takes: binary (no CR/LF rewriting either way),
    // no go-ahead, and, on our side, the COM port option. An option already
    // as asked is not answered again, nor a refused one asked again: a
    // server that repeats itself does not make a loop.
    const bool weTake = option == telnet::kBinary || option == telnet::kSuppressGoAhead || option == telnet::kComPort;
    const bool theyMay = option == telnet::kBinary || option == telnet::kSuppressGoAhead;
    switch (verb) {
    case telnet::kDo:
        if (option == telnet::kComPort)
            s.heardComPort = true;
        if (weTake) {
            if (!s.ours[option]) {
                s.ours[option] = true;
                answer(telnet::kWill, option);
            }
        } else if (!s.refusedOurs[option]) {
            s.refusedOurs[option] = true;
            answer(telnet::kWont, option);
        }
        break;
    case telnet::kDont:
        if (option == telnet::kComPort && s.phase == TState::TPhase::Negotiating) {
            failOpen(QStringLiteral("the server at %1 refuses the COM port option (DONT 44): it does not set the "
                                    "line's speed and framing, use a tcp:// address if it is set there")
                         .arg(s.where));
            return;
        }
        if (s.ours[option]) {
            s.ours[option] = false;
            answer(telnet::kWont, option);
        }
        break;
    case telnet::kWill:
        if (theyMay) {
            if (!s.theirs[option]) {
                s.theirs[option] = true;
                answer(telnet::kDo, option);
            }
        } else if (!s.refusedTheirs[option]) {
            s.refusedTheirs[option] = true;
            answer(telnet::kDont, option);
        }
        break;
    case telnet::kWont:
        if (option == telnet::kComPort && s.phase == TState::TPhase::Negotiating) {
            failOpen(QStringLiteral("the server at %1 refuses the COM port option (WONT 44): it does not set the "
                                    "line's speed and framing, use a tcp:// address if it is set there")
                         .arg(s.where));
            return;
        }
        if (s.theirs[option]) {
            s.theirs[option] = false;
            answer(telnet::kDont, option);
        }
        break;
    }
}

void TNetworkComPort::onSubnegotiation(const QByteArray& body)
{
    TState& s = *state_;
    if (body.size() < 2 || quint8(body.at(0)) != telnet::kComPort)
        return;   // another option's: nothing this port asked
    s.heardComPort = true;
    const quint8 code = quint8(body.at(1));
    // Line and modem state notices (106, 107) and answers to nothing asked
    // are left alone.
    if (code <= comport::kServerReply || s.phase != TState::TPhase::Negotiating)
        return;
    onSettingConfirmed(quint8(code - comport::kServerReply), body.mid(2));
}

void TNetworkComPort::onSettingConfirmed(quint8 request, const QByteArray& value)
{
    TState& s = *state_;
    const auto awaited = s.awaited.constFind(request);
    if (awaited == s.awaited.cend())
        return;
    if (request == comport::kSetControl) {
        // The same request sets the modem lines and break (4..13) and the
        // inbound flow control (14..19): only an answer of the outbound flow
        // control (1..3) answers ours.
        const int v = value.isEmpty() ? -1 : quint8(value.at(0));
        if (v < 1 || v > 3)
            return;
    }
    if (value != *awaited) {
        failOpen(QStringLiteral("the server at %1 does not accept 38400 8N1: it set %2")
                     .arg(s.where, SettingText(request, value)));
        return;
    }
    s.awaited.erase(awaited);
    if (s.awaited.isEmpty())
        becomeOpen();
}

void TNetworkComPort::becomeOpen()
{
    TState& s = *state_;
    s.deadline.stop();
    s.phase = TState::TPhase::Open;
    s.openedNow = true;
    s.log.Write(QStringLiteral("open COM%1 (%2)").arg(comNumber_).arg(s.where));
}

void TNetworkComPort::sendCommand(const QByteArray& bytes)
{
    TState& s = *state_;
    // (A socket that met its end in an earlier write of this same read is
    // closed already: its end is being reported.)
    if (!s.socket || !s.socket->isOpen())
        return;
    ++s.busy;
    s.socket->write(bytes);
    s.socket->flush();
    --s.busy;
}

void TNetworkComPort::onSocketError(int errorCode)
{
    TState& s = *state_;
    if (!s.socket)
        return;
    const auto error = QAbstractSocket::SocketError(errorCode);
    if (s.busy > 0) {
        // Reported by a write of ours (an answer to the server's options,
        // the program's bytes): the bytes being read are read to their end
        // first (the server's words come after its options), and the
        // program hears of it from the event loop, not inside its own call.
        const quint64 generation = s.generation;
        QTimer::singleShot(0, this, [this, generation, errorCode] {
            if (generation == state_->generation)
                onSocketError(errorCode);
        });
        return;
    }
    // The server's last bytes (its words on why it closes, or the device's
    // last reply) come before the end.
    const quint64 generation = s.generation;
    if (s.socket->bytesAvailable() > 0) {
        onReadyRead();
        if (generation != s.generation || !s.socket)
            return;
    }
    const QString errorText = s.socket->errorString();
    if (s.phase == TState::TPhase::Connecting || s.phase == TState::TPhase::Negotiating) {
        QString reason;
        switch (error) {
        case QAbstractSocket::ConnectionRefusedError:
            reason = QStringLiteral("nothing listens at %1 (connection refused)").arg(s.where);
            break;
        case QAbstractSocket::HostNotFoundError:
            reason = QStringLiteral("%1: the name %2 does not resolve").arg(s.where, s.address.Host);
            break;
        case QAbstractSocket::NetworkError:
            reason = QStringLiteral("%1 cannot be reached (%2)").arg(s.where, errorText);
            break;
        case QAbstractSocket::SocketTimeoutError:
            reason = QStringLiteral("%1: the connection timed out").arg(s.where);
            break;
        case QAbstractSocket::RemoteHostClosedError:
            reason = QStringLiteral("the server at %1 closed the connection%2").arg(s.where, serverWords());
            if (s.phase == TState::TPhase::Negotiating && retryAfterEarlyClose(reason))
                return;
            break;
        default:
            reason = QStringLiteral("%1: %2").arg(s.where, errorText);
            break;
        }
        failOpen(reason);
    } else if (s.phase == TState::TPhase::Open) {
        if (error == QAbstractSocket::RemoteHostClosedError)
            loseConnection(QStringLiteral("the server at %1 closed the connection%2").arg(s.where, serverWords()));
        else
            loseConnection(QStringLiteral("the connection to %1 broke (%2)").arg(s.where, errorText));
    }
}

// ": Port already in use" when all the server sent on this connection was a
// short text; empty otherwise.
QString TNetworkComPort::serverWords() const
{
    const TState& s = *state_;
    if (!s.onlyText || s.lineBytes == 0 || s.lineBytes > kMaxServerWords)
        return QString();
    const QString words = QString::fromLatin1(s.firstBytes).simplified();
    return words.isEmpty() ? QString() : QStringLiteral(": ") + words;
}

void TNetworkComPort::onDeadline()
{
    TState& s = *state_;
    const QString seconds = Seconds(connectTimeoutMs_);
    if (s.phase == TState::TPhase::Connecting) {
        if (!s.closedEarly.isEmpty())
            failOpen(s.closedEarly);   // turned away each time
        else if (!s.hostFound)
            failOpen(QStringLiteral("%1: the name %2 did not resolve within %3 s").arg(s.where, s.address.Host, seconds));
        else
            failOpen(QStringLiteral("%1: no connection within %2 s").arg(s.where, seconds));
    } else if (s.phase == TState::TPhase::Negotiating) {
        if (!s.heardComPort) {
            failOpen(QStringLiteral("the server at %1 did not answer the COM port option within %2 s: it speaks "
                                    "something else, or not RFC 2217")
                         .arg(s.where, seconds));
            return;
        }
        QStringList missing;
        for (auto it = s.awaited.cbegin(); it != s.awaited.cend(); ++it)
            missing += SettingName(it.key());
        failOpen(QStringLiteral("the server at %1 did not confirm %2 within %3 s")
                     .arg(s.where, missing.join(QStringLiteral(", ")), seconds));
    }
}

void TNetworkComPort::failOpen(const QString& reason)
{
    TState& s = *state_;
    dropSocket();
    s.phase = TState::TPhase::Failing;
    const quint64 generation = s.generation;
    QTimer::singleShot(0, this, [this, generation, reason] {
        TState& s = *state_;
        if (generation != s.generation || s.phase != TState::TPhase::Failing)
            return;   // closed or opened again meanwhile
        s.phase = TState::TPhase::Closed;
        s.lock.reset();
        lastError_ = reason;
        s.log.Write(QStringLiteral("open COM%1 (%2) failed: %3").arg(comNumber_).arg(s.where, reason));
        if (OnOpenFailed)
            OnOpenFailed(reason);
    });
}

void TNetworkComPort::loseConnection(const QString& reason)
{
    TState& s = *state_;
    s.log.Write(QStringLiteral("connection lost: %1").arg(reason));
    lastError_ = reason;
    const quint64 generation = s.generation;
    if (OnTriggerLineError)
        OnTriggerLineError();
    if (generation != s.generation || s.phase != TState::TPhase::Open)
        return;   // closed meanwhile
    closePort(false);
    lastError_ = reason;
}

void TNetworkComPort::notifyWaiting()
{
    TState& s = *state_;
    if (s.phase != TState::TPhase::Open || !OnTrigger || s.waiting() == 0)
        return;
    s.log.Hold();
    OnTrigger(quint16(qMin<qsizetype>(s.waiting(), 0xFFFF)));
    s.log.Release();
    // More than one notification can count, and no new data may come to
    // bring the rest: the bytes left over get a notification of their own.
    if (s.phase == TState::TPhase::Open && s.waiting() > 0 && !s.notificationPosted) {
        s.notificationPosted = true;
        const quint64 generation = s.generation;
        QTimer::singleShot(0, this, [this, generation] {
            state_->notificationPosted = false;
            if (generation == state_->generation)
                notifyWaiting();
        });
    }
}

quint8 TNetworkComPort::GetChar()
{
    TState& s = *state_;
    if (s.waiting() == 0)
        return 0;
    const char c = s.input.at(s.head++);
    s.dropTaken();
    s.log.WriteEach(QStringLiteral("rx"), QByteArray(1, c));
    return quint8(c);
}

QByteArray TNetworkComPort::Read(quint16 count)
{
    TState& s = *state_;
    const qsizetype taken = qMin<qsizetype>(count, s.waiting());
    const QByteArray bytes = s.input.mid(s.head, taken);
    s.head += taken;
    s.dropTaken();
    s.log.WriteEach(QStringLiteral("rx"), bytes);
    return bytes;
}

void TNetworkComPort::PutBlock(const QByteArray& bytes)
{
    TState& s = *state_;
    if (s.phase != TState::TPhase::Open || !s.socket || !s.socket->isOpen())
        return;
    s.log.Write(QStringLiteral("tx"), bytes);
    ++s.busy;
    // Written now as far as the socket takes it; the rest goes from the event
    // loop, never waited for here.
    s.socket->write(s.address.Kind == TNetworkPortAddress::TKind::Rfc2217 ? EscapeIac(bytes) : bytes);
    s.socket->flush();
    --s.busy;
}

bool TNetworkComPort::StartLog(const QString& path)
{
    return state_->log.Start(path);
}
