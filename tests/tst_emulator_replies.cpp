// kt52n-emu's own replies, byte for byte, talking to its pseudo-terminal
// directly (no code of the program involved), so the end-to-end suites can
// trust what the device side says.

#include "emulator_process.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The program's end of the pseudo-terminal, opened raw as a serial port is.
class Line {
public:
    // A failed open leaves fd_ at -1, which callers find out through isOpen(). O_NONBLOCK keeps
    // write() and read() from hanging, since waiting is done by poll() with a limit, and O_NOCTTY
    // keeps the terminal from becoming the test's controlling one.
    explicit Line(const QString& path)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd_ < 0)
            return;
        // Raw mode turns off echo, line buffering and the special meaning of control bytes.
        // Without it the terminal layer would change frame bytes such as 0x0D, act on 0x03, or
        // hold input back until a newline.
        termios raw{};
        ::tcgetattr(fd_, &raw);
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B38400);
        ::cfsetospeed(&raw, B38400);
        ::tcsetattr(fd_, TCSANOW, &raw);
    }
    ~Line()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    // The object owns its descriptor, so a copy would close the same number twice.
    Line(const Line&) = delete;
    Line& operator=(const Line&) = delete;

    bool isOpen() const { return fd_ >= 0; }

    // Writes the whole of `bytes`, going on from wherever a short write stopped. There is no
    // overall time limit: a full terminal buffer means waiting in steps of up to 100 ms until
    // there is room. False means a real write error, after which part of the data may already be
    // out.
    bool send(const QByteArray& bytes)
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::write(fd_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
            // errno is looked at only after a negative result. EAGAIN (no room yet) and EINTR (a
            // signal came) are passing conditions, so they lead to the wait below and another try.
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                return false;
            if (n > 0)
                done += n;
            else
                waitFor(POLLOUT, 100);
        }
        return true;
    }

    // Reads until `count` bytes have come or the bounded wait is over;
    // `reads` counts the separate reads it took.
    QByteArray read(qsizetype count, int* reads = nullptr, int msecs = 5000)
    {
        QByteArray bytes;
        QDeadlineTimer deadline(msecs);
        while (bytes.size() < count && !deadline.hasExpired()) {
            // A timeout, or a hangup with nothing left to read, ends the loop early. The caller
            // then gets a shorter array, so comparing with the expected bytes also catches missing
            // ones.
            if (!waitFor(POLLIN, static_cast<int>(deadline.remainingTime())))
                break;
            char buffer[256];
            // The request is capped at what is still missing, never more. Bytes beyond `count`
            // stay in the terminal's queue and turn up at the front of the next read(), which is
            // how an unwanted extra byte makes the following comparison fail.
            const ssize_t n = ::read(fd_, buffer, static_cast<size_t>(std::min<qsizetype>(count - bytes.size(), sizeof buffer)));
            if (n <= 0)
                break;
            bytes.append(buffer, n);
            if (reads)
                ++*reads;
        }
        return bytes;
    }

    // True once the far end has closed the pseudo-terminal.
    bool waitForHangup(int msecs = 5000)
    {
        // Data that is still arriving is read and thrown away, so nothing sent before the hangup
        // can be checked after this call. A poll that times out or is interrupted goes round again
        // until the deadline has passed.
        QDeadlineTimer deadline(msecs);
        while (!deadline.hasExpired()) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(deadline.remainingTime())) <= 0)
                continue;
            if (p.revents & (POLLHUP | POLLERR))
                return true;
            char buffer[64];
            if (::read(fd_, buffer, sizeof buffer) <= 0 && errno != EAGAIN)
                return true;
        }
        return false;
    }

private:
    // True only if the event asked for is reported; a bare hangup or error gives false. The lower
    // bound of 0 matters because poll() takes a negative timeout as "wait for ever".
    bool waitFor(short events, int msecs)
    {
        pollfd p{fd_, events, 0};
        return ::poll(&p, 1, std::max(msecs, 0)) > 0 && (p.revents & events);
    }

    int fd_ = -1;
};

// fromHex() passes over characters that are not hex digits, so the frames may be written with or
// without spaces.
QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text));
}

// Test-side framing for long packets; the short frames in the tables are
// written out by hand and cross-check it.
QByteArray frame(const QByteArray& payload)
{
    // Layout: 7E, address 01, length, payload, checksum, 7E. The payload goes in as it is, with no
    // escaping of a 7E inside it. For the payload 03 the length is 02 and the checksum 01^02^03 =
    // 00, giving 7E 01 02 03 00 7E, the request spelled out in the tables.
    QByteArray bytes;
    // The length counts the payload and the checksum, but not the markers, the address or itself.
    // It is a single byte, so a payload can have at most 254 bytes before the value wraps; the
    // largest built here has 100.
    const auto length = static_cast<char>((payload.size() + 1) & 0xFF);
    char checksum = static_cast<char>(0x01 ^ length);
    bytes.append('\x7E').append('\x01').append(length);
    for (char b : payload)
        checksum = static_cast<char>(checksum ^ b);
    bytes.append(payload).append(checksum).append('\x7E');
    return bytes;
}

// Payload of the packet that opens an upload: code 22, two bytes 01, the declared size with its
// low byte first, then the first sound bytes. A size of 342 (0x156) goes out as 56 01 00 00. With
// 93 sound bytes the payload is 100 bytes long and the whole frame 105.
QByteArray startPacket(quint32 declaredSize, const QByteArray& first93)
{
    QByteArray payload = hex("220101");
    for (int shift = 0; shift < 32; shift += 8)
        payload.append(static_cast<char>((declaredSize >> shift) & 0xFF));
    return payload + first93;
}

QByteArray soundBytes(qsizetype count, int seed)
{
    // Walks through every byte value, 0x7E included, so the marker turns up
    // inside the data packets.
    QByteArray bytes;
    // 37 is odd, so the sequence runs through all 256 values before it repeats. The first byte is
    // the seed itself: seed 5 gives 05, 2A, 4F. Different seeds give different blocks, so a lost
    // or misplaced packet shows when the stored message is compared.
    for (qsizetype i = 0; i < count; ++i)
        bytes.append(static_cast<char>((i * 37 + seed) & 0xFF));
    return bytes;
}

// Replies to the upload packets. A success carries FF and the code it answers, an error 00 and an
// error number. For okBegin the checksum is 01^03^FF^22 = DF. Successes and errors alike are 7
// bytes long here, and the tests rely on that when they read(7) without knowing which will come.
const QByteArray okBegin = hex("7E0103FF22DF7E");
const QByteArray okDataA = hex("7E0103FF20DD7E");
const QByteArray okDataB = hex("7E0103FF23DE7E");
const QByteArray okStop = hex("7E0103FF24D97E");
const QByteArray errUnexpected = hex("7E01030004067E");

// A frame log time, HH:MM:SS.uuuuuu, in microseconds after midnight; -1 if
// the line has none.
qint64 logMicroseconds(const QString& time)
{
    // The fraction must have exactly six digits, so that it can be added as microseconds without
    // scaling. 00:01:02.000345 gives 62 * 1,000,000 + 345 = 62,000,345.
    const QStringList parts = time.split(QRegularExpression(QStringLiteral("[:.]")));
    if (parts.size() != 4 || parts.at(3).size() != 6)
        return -1;
    return ((parts.at(0).toLongLong() * 60 + parts.at(1).toLongLong()) * 60 + parts.at(2).toLongLong()) * 1'000'000
           + parts.at(3).toLongLong();
}

// The times of the frame log's lines of one kind, in order, in microseconds
// from the log's first line (a run across midnight counts on).
QList<qint64> logTimes(const QString& log, const QString& kind)
{
    QList<qint64> times;
    qint64 first = -1;
    for (const QString& line : log.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u' ', Qt::SkipEmptyParts);
        if (fields.size() < 2)
            continue;
        qint64 time = logMicroseconds(fields.at(0));
        // The origin is taken from the first line of whatever kind, not the first of `kind`. The
        // RX and TX lists of one log therefore share a zero point and can be compared with each
        // other.
        if (first < 0)
            first = time;
        // A clock time earlier than the first line's is taken to belong to the next day. With a
        // first line at 23:59:59.900000, one at 00:00:00.100000 counts as 200,000 us. This holds
        // for logs shorter than a day.
        if (time < first)
            time += qint64(24) * 3600 * 1'000'000;
        if (fields.at(1) == kind)
            times.append(time - first);
    }
    return times;
}

}  // namespace

// Qt Test runs the private slots in the order they are declared. A slot with a partner named with
// _data is run once for each row the partner adds, fetching that row's columns with QFETCH, so
// column names and types must agree between the two.
class TestEmulatorReplies : public QObject {
    Q_OBJECT

private slots:
    void replies_data();
    void replies();
    void upload_data();
    void upload();
    void uploadPacketsOutOfTurn();
    void uploadStopsAtFlashCapacity();
    void splitReplyArrivesWhole();
    void hangupAfterUploadPackets();
    void throttleKeepsTheLineClock_data();
    void throttleKeepsTheLineClock();
    void badOptionsAreRefused_data();
    void badOptionsAreRefused();
    void saysWhereTheDeviceIsOnceReady_data();
    void saysWhereTheDeviceIsOnceReady();
    void wireFramesAreHeldToTheirGoldenFile_data();
    void wireFramesAreHeldToTheirGoldenFile();
};

// Each step is "IN > OUT" (send IN, then exactly OUT must come), "IN >"
// (send only), "> OUT" (OUT must come unasked) or "signal USR1". Replies
// leave the device in order, so a step's reply also proves that nothing
// else came before it.
void TestEmulatorReplies::replies_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("steps");
    // Lines of the form key=value that the emulator's state must contain at the end. Keys left out
    // are not compared, so a row names just what it is about.
    QTest::addColumn<QStringList>("state");

    const QString serialReply = QStringLiteral("7E 01 05 FF 03 12 34 DE 7E");

    // The 25-byte parameter record ends in three 16-bit numbers, low byte first: 00 08 is 2048
    // pages of flash, 00 01 is 256 bytes a page and 00 00 is no page used by a message. Memory
    // code 0x1C shows up as 28 in the state, which is decimal.
    QTest::newRow("identity, defaults")
        << QStringList{}
        << QStringList{"7E 01 02 03 00 7E > 7E 01 05 FF 03 12 34 DE 7E",
                       "7E 01 02 04 07 7E > 7E 01 04 FF 04 02 FC 7E",
                       "7E 01 02 05 06 7E > 7E 01 04 FF 05 1C E3 7E",
                       "7E 01 02 0A 09 7E > 7E 01 1C FF 0A 02 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 FF"
                       " 00 08 00 01 00 00 68 7E"}
        << QStringList{"serial=1234", "firmware=2", "memory=28", "message_bytes=0", "packets=0", "resets="};

    // 1A is not a valid pair of decimal digits and must come back unchanged. Option values are
    // taken in decimal (255) and in hex (0x34), while the state prints both in decimal.
    QTest::newRow("identity from options, invalid BCD kept")
        << QStringList{"--serial", "1A00", "--firmware", "255", "--memory", "0x34"}
        << QStringList{"7E 01 02 03 00 7E > 7E 01 05 FF 03 1A 00 E2 7E",
                       "7E 01 02 04 07 7E > 7E 01 04 FF 04 FF 01 7E",
                       "7E 01 02 05 06 7E > 7E 01 04 FF 05 34 CB 7E",
                       // 4 MB of 256-byte pages: 0x4000 pages.
                       "7E 01 02 0A 09 7E > 7E 01 1C FF 0A 02 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 FF"
                       " 00 40 00 01 00 00 20 7E"}
        << QStringList{"serial=1A00", "firmware=255", "memory=52"};

    // The index on the wire counts from 0 and the names in the state from 1, so index 02 is
    // channel3. The five value bytes 05 03 2C 01 01 hold a 16-bit number in the middle: 2C 01 is
    // 0x012C, hence 5,3,300,1.
    QTest::newRow("channel written and read back, neighbours untouched")
        << QStringList{}
        << QStringList{"7E 01 04 13 02 0F 1B 7E > 7E 01 0A FF 13 02 0F 04 01 00 00 00 EF 7E",
                       "7E 01 09 14 02 0F 05 03 2C 01 01 3B 7E > 7E 01 04 FF 14 02 EC 7E",
                       "7E 01 04 13 02 0F 1B 7E > 7E 01 0A FF 13 02 0F 05 03 2C 01 01 C0 7E",
                       "7E 01 04 13 01 0F 18 7E > 7E 01 0A FF 13 01 0F 04 01 00 00 00 EC 7E"}
        << QStringList{"channel2=4,1,0,0", "channel3=5,3,300,1", "channel4=4,1,0,0"};

    // The receiver has to find the end of a frame by the length byte, not by the next 7E. Here 09
    // covers 14 00 0F, the five value bytes and the checksum 13. The middle pair 7E 00 is 126 as a
    // 16-bit number, so each of the four fields reads 126.
    QTest::newRow("marker byte inside frames is data")
        << QStringList{}
        << QStringList{"7E 01 09 14 00 0F 7E 7E 7E 00 7E 13 7E > 7E 01 04 FF 14 00 EE 7E",
                       "7E 01 04 13 00 0F 19 7E > 7E 01 0A FF 13 00 0F 7E 7E 7E 00 7E E8 7E"}
        << QStringList{"channel1=126,126,126,126"};

    // Index 04 is the first one past the four channels. Reading and writing are both refused with
    // error 3, and the state shows that the refused write touched nothing.
    QTest::newRow("channel index out of range")
        << QStringList{}
        << QStringList{"7E 01 04 13 04 0F 1D 7E > 7E 01 03 00 03 01 7E",
                       "7E 01 09 14 04 0F 01 01 00 00 00 17 7E > 7E 01 03 00 03 01 7E"}
        << QStringList{"channel1=4,1,0,0", "channel4=4,1,0,0"};

    // The number after code 11 counts from 1, unlike the index of codes 13 and 14, so 00 is
    // refused as well as 05. The refused ones must leave no trace in the resets list, which holds
    // the three accepted commands in the order they came.
    QTest::newRow("channel state resets recorded in order")
        << QStringList{}
        << QStringList{"7E 01 03 11 03 10 7E > 7E 01 04 FF 11 03 E8 7E",
                       "7E 01 03 11 00 13 7E > 7E 01 03 00 03 01 7E",
                       "7E 01 03 11 05 16 7E > 7E 01 03 00 03 01 7E",
                       "7E 01 02 01 02 7E > 7E 01 03 FF 01 FC 7E",
                       "7E 01 03 11 01 12 7E > 7E 01 04 FF 11 01 EA 7E"}
        << QStringList{"resets=11:3,01,11:1", "channel1=4,1,0,0"};

    // The write carries 19 bytes, but the record read back has 25: the last six (flash pages, page
    // size, pages used) describe the device and must not move when the other bytes change.
    QTest::newRow("parameters written, device's own bytes kept")
        << QStringList{}
        << QStringList{"7E 01 15 0B 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 1F 7E > 7E 01 03 FF 0B F6 7E",
                       "7E 01 02 0A 09 7E > 7E 01 1C FF 0A 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13"
                       " 00 08 00 01 00 00 E1 7E"}
        << QStringList{"addsettings=0102030405060708090A0B0C0D0E0F10111213000800010000"};

    QTest::newRow("factory reset brings channels and parameters back")
        << QStringList{}
        << QStringList{"7E 01 09 14 01 0F 07 09 05 00 01 18 7E > 7E 01 04 FF 14 01 EF 7E",
                       "7E 01 15 0B 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 1F 7E > 7E 01 03 FF 0B F6 7E",
                       "7E 01 02 02 01 7E > 7E 01 03 FF 02 FF 7E",
                       "7E 01 04 13 01 0F 18 7E > 7E 01 0A FF 13 01 0F 04 01 00 00 00 EC 7E",
                       "7E 01 02 0A 09 7E > 7E 01 1C FF 0A 02 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 FF"
                       " 00 08 00 01 00 00 68 7E"}
        << QStringList{"resets=02", "channel2=4,1,0,0", "message_bytes=0"};

    // The right checksum would be 00. The good request that follows matters as much as the error:
    // a receiver still waiting inside the broken frame would swallow it.
    QTest::newRow("bad checksum, then back in step")
        << QStringList{}
        << QStringList{"7E 01 02 03 01 7E > 7E 01 03 00 01 03 7E", "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    // Length 01 leaves room for a checksum and no payload, so 03 would be the checksum and 00
    // stands where the end marker belongs.
    QTest::newRow("length byte too small, then back in step")
        << QStringList{}
        << QStringList{"7E 01 01 03 00 7E > 7E 01 03 00 01 03 7E", "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    // Length 04 promises four bytes and a marker, but 03 00 7E is all that comes. The error must
    // arrive without further input, because the next request is sent only after it has been read.
    QTest::newRow("length byte too large, then back in step")
        << QStringList{}
        << QStringList{"7E 01 04 03 00 7E > 7E 01 03 00 01 03 7E", "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    // The checksum 02^02^03 = 03 is right for these bytes, so the address is the one thing wrong
    // with the frame.
    QTest::newRow("wrong address byte, then back in step")
        << QStringList{}
        << QStringList{"7E 02 02 03 03 7E > 7E 01 03 00 01 03 7E", "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    QTest::newRow("noise before a frame is skipped")
        << QStringList{} << QStringList{"41 42 43 7E 01 02 03 00 7E > " + serialReply} << QStringList{};

    // Both frames are well formed: the empty one has length 01 and checksum 01^01 = 00. They must
    // therefore get error 3, for the command, and not error 1, for the framing.
    QTest::newRow("unknown code and empty payload")
        << QStringList{}
        << QStringList{"7E 01 02 30 33 7E > 7E 01 03 00 03 01 7E", "7E 01 01 00 7E > 7E 01 03 00 03 01 7E"}
        << QStringList{};

    // Both data codes get error 4 when no upload is open, yet a stop on its own is answered with
    // success. Nothing is counted or stored.
    QTest::newRow("data packets without a start are unexpected")
        << QStringList{}
        << QStringList{"7E 01 03 23 01 20 7E > 7E 01 03 00 04 06 7E",
                       "7E 01 03 20 01 23 7E > 7E 01 03 00 04 06 7E",
                       "7E 01 02 24 27 7E > 7E 01 03 FF 24 D9 7E"}
        << QStringList{"packets=0", "message_bytes=0"};

    // The codes may mix hex and decimal in one list. The third request's reply has to be the first
    // thing on the line, which shows that the two before it got none, while channel1 shows that
    // the write was carried out all the same.
    QTest::newRow("no reply: carried out, never answered")
        << QStringList{"--no-reply", "0x14,5"}
        << QStringList{"7E 01 09 14 00 0F 05 03 2C 01 01 39 7E >", "7E 01 02 05 06 7E >",
                       "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{"channel1=5,3,300,1"};

    // The option reads code:error:occurrence. The first and third requests are answered normally
    // and the second gets error 2.
    QTest::newRow("error on the second occurrence only")
        << QStringList{"--error", "0x13:2:2"}
        << QStringList{"7E 01 04 13 00 0F 19 7E > 7E 01 0A FF 13 00 0F 04 01 00 00 00 ED 7E",
                       "7E 01 04 13 00 0F 19 7E > 7E 01 03 00 02 00 7E",
                       "7E 01 04 13 00 0F 19 7E > 7E 01 0A FF 13 00 0F 04 01 00 00 00 ED 7E"}
        << QStringList{};

    // Here the code is decimal: 20 is 0x14, the channel write. With no occurrence given, each such
    // request fails, and channel1 keeps its defaults because the write is not carried out.
    QTest::newRow("error every time, command not carried out")
        << QStringList{"--error", "20:4"}
        << QStringList{"7E 01 09 14 00 0F 05 03 2C 01 01 39 7E > 7E 01 03 00 04 06 7E",
                       "7E 01 09 14 00 0F 05 03 2C 01 01 39 7E > 7E 01 03 00 04 06 7E",
                       "7E 01 04 13 00 0F 19 7E > 7E 01 0A FF 13 00 0F 04 01 00 00 00 ED 7E"}
        << QStringList{"channel1=4,1,0,0"};

    // Garbage with a code goes before replies to that code, garbage without one before each reply,
    // the error reply included. Where both apply they come in the order of the options: 41 42,
    // then 7E FF.
    QTest::newRow("garbage before every reply and before one code")
        << QStringList{"--garbage", "4142:0x04", "--garbage=7EFF"}
        << QStringList{"7E 01 02 03 00 7E > 7E FF " + serialReply,
                       "7E 01 02 04 07 7E > 41 42 7E FF 7E 01 04 FF 04 02 FC 7E",
                       "7E 01 02 03 01 7E > 7E FF 7E 01 03 00 01 03 7E"}
        << QStringList{};

    QTest::newRow("garbage before the second reply to one code only")
        << QStringList{"--garbage", "7E41:0x03:2"}
        << QStringList{"7E 01 02 03 00 7E > " + serialReply,
                       "7E 01 02 03 00 7E > 7E 41 " + serialReply,
                       "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    // The second request has no delay of its own, but its reply may not overtake the first. The
    // first step does not read, so both replies are checked as one run of bytes.
    QTest::newRow("late reply holds back the next one")
        << QStringList{"--delay", "0x03:300"}
        << QStringList{"7E 01 02 03 00 7E >", "7E 01 02 04 07 7E > " + serialReply + " 7E 01 04 FF 04 02 FC 7E"}
        << QStringList{};

    QTest::newRow("throttled line carries everything")
        << QStringList{"--throttle=9600"}
        << QStringList{"7E 01 02 0A 09 7E > 7E 01 1C FF 0A 02 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 FF"
                       " 00 08 00 01 00 00 68 7E",
                       "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    QTest::newRow("unsolicited defaults at start-up")
        << QStringList{"--unsolicited-defaults", "2:50"}
        << QStringList{"> 7E 01 04 FF 12 02 EA 7E", "7E 01 02 03 00 7E > " + serialReply}
        << QStringList{};

    // The channel is changed first, so that the state and the last read can tell a real reset from
    // a channel that had its defaults all along. The message sent on the signal is awaited before
    // the channel is read again.
    QTest::newRow("unsolicited defaults on SIGUSR1 reset channel 1")
        << QStringList{}
        << QStringList{"7E 01 09 14 00 0F 05 03 2C 01 01 39 7E > 7E 01 04 FF 14 00 EE 7E", "signal USR1",
                       "> 7E 01 04 FF 12 00 E8 7E",
                       "7E 01 04 13 00 0F 19 7E > 7E 01 0A FF 13 00 0F 04 01 00 00 00 ED 7E"}
        << QStringList{"channel1=4,1,0,0"};
}

void TestEmulatorReplies::replies()
{
    QFETCH(QStringList, options);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, state);

    // Each row gets a fresh emulator, so settings, counters and the resets list never carry over
    // from one row to the next.
    EmulatorProcess emulator;
    QVERIFY(emulator.start(options));
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());

    for (const QString& step : steps) {
        if (step == QLatin1String("signal USR1")) {
            emulator.sendSignal(SIGUSR1);
            continue;
        }
        // The part left of the arrow is sent and the part right of it awaited; either may be
        // empty. The signal step has no arrow, which is why it is dealt with before this.
        const qsizetype arrow = step.indexOf(u'>');
        QVERIFY2(arrow >= 0, qPrintable(step));
        const QByteArray in = QByteArray::fromHex(step.left(arrow).toLatin1());
        const QByteArray out = QByteArray::fromHex(step.mid(arrow + 1).toLatin1());
        if (!in.isEmpty())
            QVERIFY(line.send(in));
        if (!out.isEmpty()) {
            const QByteArray got = line.read(out.size());
            QVERIFY2(got == out, qPrintable(QStringLiteral("step %1\n  got  %2\n  log:\n%3")
                                                .arg(step, QString::fromLatin1(got.toHex(' ').toUpper()),
                                                     emulator.frameLog())));
        }
    }

    const QMap<QString, QString> actual = emulator.state();
    for (const QString& expected : state) {
        const QString key = expected.section(u'=', 0, 0);
        // Key and value are compared as one string, so a failure names the key, and a key that is
        // not there reads as <missing> instead of as an empty value, which "resets=" expects.
        QCOMPARE(key + u'=' + actual.value(key, QStringLiteral("<missing>")), expected);
    }
}

void TestEmulatorReplies::upload_data()
{
    QTest::addColumn<quint32>("declaredSize");
    QTest::addColumn<QList<int>>("packetSizes");

    // The start packet already carries 93 bytes, so this declares a message with no data packet at
    // all. The last row declares 100 bytes and sends 93 + 99 + 1 = 193, which must all be stored.
    QTest::newRow("start packet only") << quint32(93) << QList<int>{};
    QTest::newRow("both data codes in turn, short last") << quint32(93 + 99 + 99 + 51) << QList<int>{99, 99, 51};
    QTest::newRow("bytes beyond the declared size kept") << quint32(100) << QList<int>{99, 1};
}

void TestEmulatorReplies::upload()
{
    QFETCH(quint32, declaredSize);
    QFETCH(QList<int>, packetSizes);

    EmulatorProcess emulator;
    QVERIFY(emulator.start());
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());

    QList<QByteArray> sent;
    // Each frame is kept before it goes out, so the emulator's record of what it received can
    // later be compared with the exact bytes sent, the stop frame included.
    const auto exchange = [&](const QByteArray& payload, const QByteArray& reply) {
        sent.append(frame(payload));
        return line.send(sent.last()) && line.read(reply.size()) == reply;
    };

    QByteArray expected = soundBytes(93, 5);
    QVERIFY(exchange(startPacket(declaredSize, expected), okBegin));
    char code = '\x20';
    for (int size : packetSizes) {
        // The seed is the message length so far, which gives the packets different contents. The
        // code then switches between 20 and 23, as the device accepts them only in turn.
        const QByteArray data = soundBytes(size, expected.size());
        QVERIFY(exchange(code + data, code == '\x20' ? okDataA : okDataB));
        expected += data;
        code = code == '\x20' ? '\x23' : '\x20';
    }
    QVERIFY(exchange(hex("24"), okStop));

    QCOMPARE(emulator.message(), expected);
    QMap<QString, QString> state = emulator.state();
    QCOMPARE(state.value("message_bytes"), QString::number(expected.size()));
    QCOMPARE(state.value("message_declared_size"), QString::number(declaredSize));
    // The start packet counts as a packet and the stop does not.
    QCOMPARE(state.value("packets"), QString::number(packetSizes.size() + 1));
    QCOMPARE(emulator.receivedFrames(), sent);

    // The parameter record reports the message length in 256-byte pages.
    const qsizetype pages = (expected.size() + 255) / 256;
    QVERIFY(line.send(frame(hex("0A"))));
    // The reply has 32 bytes: five before the record (7E 01 1C FF 0A), the 25 of the record, the
    // checksum and the end marker. Bytes 23 and 24 are the pages used, rounded up: 342 bytes take
    // (342 + 255) / 256 = 2 pages.
    const QByteArray record = line.read(32).mid(5, 25);
    QCOMPARE(record.size(), 25);
    QCOMPARE(quint8(record.at(23)) + 256 * quint8(record.at(24)), int(pages));

    // A factory reset erases it again.
    QVERIFY(line.send(frame(hex("02"))));
    QCOMPARE(line.read(7), hex("7E0103FF02FF7E"));
    QCOMPARE(emulator.message(), QByteArray());
    state = emulator.state();
    QCOMPARE(state.value("message_bytes"), QStringLiteral("0"));
    // The last four hex digits are the same two bytes, the pages used, back at zero.
    QCOMPARE(state.value("addsettings").right(4), QStringLiteral("0000"));
}

void TestEmulatorReplies::uploadPacketsOutOfTurn()
{
    EmulatorProcess emulator;
    QVERIFY(emulator.start());
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());
    // A failed send is not reported here; it shows as a wrong or missing reply in the comparison.
    const auto reply = [&](const QByteArray& payload) {
        line.send(frame(payload));
        return line.read(7);
    };

    // A refused packet must not use up the turn: 20 is still accepted after the early 23, and 23
    // after the repeated 20. The stop is accepted too, although only 95 of the 200 declared bytes
    // have come.
    QCOMPARE(reply(startPacket(200, soundBytes(93, 1))), okBegin);
    QCOMPARE(reply(hex("23AA")), errUnexpected);  // 0x20 must come first
    QCOMPARE(reply(hex("20AA")), okDataA);
    QCOMPARE(reply(hex("20BB")), errUnexpected);  // the same code twice
    QCOMPARE(reply(hex("23BB")), okDataB);
    QCOMPARE(reply(hex("24")), okStop);
    QCOMPARE(reply(hex("20CC")), errUnexpected);  // after the stop

    QCOMPARE(emulator.message(), soundBytes(93, 1) + hex("AABB"));
    // The start and the two accepted data packets; the three refused ones are not counted.
    QCOMPARE(emulator.state().value("packets"), QStringLiteral("3"));
}

void TestEmulatorReplies::uploadStopsAtFlashCapacity()
{
    // 0x08 is the 128 KB chip: 512 pages of 256 bytes.
    constexpr qsizetype capacity = 128 * 1024;
    EmulatorProcess emulator;
    QVERIFY(emulator.start({"--memory", "0x08"}));
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());
    const auto reply = [&](const QByteArray& payload) {
        line.send(frame(payload));
        return line.read(7);
    };

    QCOMPARE(reply(startPacket(capacity, soundBytes(93, 0))), okBegin);
    qsizetype stored = 93;
    char code = '\x20';
    QByteArray answer;
    // The bound ends the loop even if the emulator never refuses a packet, and the check on
    // `stored` below then fails. Normally 1323 full packets fit: 93 + 1323 * 99 = 131,070 bytes,
    // two short of the capacity, and the next one is turned down.
    while (stored <= capacity) {
        answer = reply(code + soundBytes(99, int(stored)));
        if (answer != (code == '\x20' ? okDataA : okDataB))
            break;
        stored += 99;
        code = code == '\x20' ? '\x23' : '\x20';
    }
    // Error 3, not the out-of-turn error 4: the code was right and the data did not fit. The
    // refused packet is dropped whole and leaves the turn alone, so the shorter one below goes out
    // with the same code.
    QCOMPARE(answer, hex("7E01030003017E"));
    QVERIFY(stored <= capacity && stored + 99 > capacity);

    // What still fits is taken, to the last byte.
    QCOMPARE(reply(code + soundBytes(capacity - stored, 0)), code == '\x20' ? okDataA : okDataB);
    QCOMPARE(reply(hex("24")), okStop);
    QCOMPARE(emulator.message().size(), capacity);
    // 0002 is 512 pages, 0001 is 256 bytes a page, and the last 0002 is 512 pages used, low bytes
    // first: the flash is exactly full.
    QCOMPARE(emulator.state().value("addsettings").right(12), QStringLiteral("000200010002"));
}

void TestEmulatorReplies::splitReplyArrivesWhole()
{
    EmulatorProcess emulator;
    // Pieces of 3 bytes with 200 ms between them: the 9-byte reply comes as 3 + 3 + 3, with two
    // gaps.
    QVERIFY(emulator.start({"--split", "3:200"}));
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());

    QVERIFY(line.send(hex("7E010203007E")));
    int reads = 0;
    QCOMPARE(line.read(9, &reads), hex("7E0105FF031234DE7E"));
    // Three pieces 200 ms apart cannot all be taken in one read.
    QVERIFY2(reads >= 2, qPrintable(QString::number(reads)));
}

void TestEmulatorReplies::hangupAfterUploadPackets()
{
    EmulatorProcess emulator;
    // The start packet counts, so the third packet is the second data packet. No reply to it is
    // read; the test goes straight to waiting for the hangup.
    QVERIFY(emulator.start({"--hangup-after", "3"}));
    const QString link = emulator.linkPath();
    Line line(link);
    QVERIFY(line.isOpen());

    QVERIFY(line.send(frame(startPacket(300, soundBytes(93, 2)))));
    QCOMPARE(line.read(7), okBegin);
    QVERIFY(line.send(frame(hex("20") + soundBytes(99, 3))));
    QCOMPARE(line.read(7), okDataA);
    QVERIFY(line.send(frame(hex("23") + soundBytes(99, 4))));
    QVERIFY(line.waitForHangup());

    QVERIFY(emulator.waitForExit());
    QCOMPARE(emulator.exitCode(), 0);
    // isSymLink() is also true for a link whose target is gone, so this shows that the link itself
    // has been removed and not just the terminal behind it.
    QVERIFY(!QFileInfo(link).isSymLink());
    const QMap<QString, QString> state = emulator.state();
    QCOMPARE(state.value("packets"), QStringLiteral("3"));
    QCOMPARE(state.value("message_bytes"), QString::number(93 + 99 + 99));
    // The flash record holds what the cut-off upload left, though no stop came.
    QCOMPARE(emulator.message(), soundBytes(93, 2) + soundBytes(99, 3) + soundBytes(99, 4));
}

// With --throttle every byte is due at its time on an ideal line, whenever
// the emulator wakes up: requests sent back to back arrive one byte time
// after the other, a reply starts on the line the moment its request is in
// (or its delay is over, or the reply before it is done) and its last byte
// is due its bytes' wire time (and any split gaps) later.
void TestEmulatorReplies::throttleKeepsTheLineClock_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("baud");
    QTest::addColumn<QList<QByteArray>>("requests");
    QTest::addColumn<QList<QByteArray>>("replies");  // as they cross the line, noise included
    QTest::addColumn<QList<int>>("delaysMs");
    QTest::addColumn<int>("splitBytes");  // 0: replies written whole
    QTest::addColumn<int>("splitGapMs");

    // The shape of an upload: 105 bytes out, 7 back, many times.
    QList<QByteArray> packets{frame(startPacket(93 + 6 * 99, soundBytes(93, 7)))};
    QList<QByteArray> acks{okBegin};
    // The codes start with 20 and alternate. At 38400 baud a 105-byte packet takes 27.3 ms and its
    // 7-byte reply 1.8 ms, so each reply is off the line before the next packet is in.
    for (int i = 0; i < 6; ++i) {
        packets.append(frame((i % 2 ? '\x23' : '\x20') + soundBytes(99, i)));
        acks.append(i % 2 ? okDataB : okDataA);
    }
    packets.append(frame(hex("24")));
    acks.append(okStop);
    QTest::newRow("upload packets back to back")
        << QStringList{"--throttle"} << 38400 << packets << acks << QList<int>(acks.size(), 0) << 0 << 0;
    QTest::newRow("upload packets, emulator spinning")
        << QStringList{"--throttle", "--spin"} << 38400 << packets << acks << QList<int>(acks.size(), 0) << 0 << 0;

    // Long replies to short requests: the line back is the bottleneck.
    const QByteArray parameters =
        hex("7E 01 1C FF 0A 02 03 0A 00 A0 0F 06 02 40 06 E0 15 60 09 1E 14 05 03 FF 00 08 00 01 00 00 68 7E");
    // A 6-byte request takes 1.56 ms and its 32-byte reply 8.33 ms, so replies pile up behind each
    // other. The eighth ends at about 1.56 + 8 * 8.33 = 68.2 ms, however early its request came
    // in.
    QTest::newRow("long replies queue on the line back")
        << QStringList{"--throttle"} << 38400 << QList<QByteArray>(8, hex("7E01020A097E"))
        << QList<QByteArray>(8, parameters) << QList<int>(8, 0) << 0 << 0;

    const QByteArray serial = hex("7E0105FF031234DE7E");
    // A delay runs from its own request's arrival, not from the reply before. The fifth request is
    // in at 7.8 ms and due at 47.8 ms, but the fourth reply holds the line until 49.6 ms, so the
    // fifth ends at about 52.0 ms. The third request has a bad checksum, and its error reply is
    // not delayed although its code is 03.
    QTest::newRow("delays add to the turnaround, error replies keep the clock")
        << QStringList{"--throttle", "--delay", "0x03:40", "--error", "0x04:2"} << 38400
        << QList<QByteArray>{hex("7E010203007E"), hex("7E010204077E"), hex("7E010203017E"), hex("7E010205067E"),
                             hex("7E010203007E")}
        << QList<QByteArray>{serial, hex("7E01030002007E"), hex("7E01030001037E"), hex("7E0104FF051CE37E"), serial}
        << QList<int>{40, 0, 0, 0, 40} << 0 << 0;

    // The noise counts as part of the reply, both for the wire time and for the splitting. The
    // first one has 2 + 9 = 11 bytes, sent as 4 + 4 + 3, so two gaps of 30 ms add 60 ms to the
    // 11.5 ms on the wire.
    QTest::newRow("9600 baud, noise and split pieces")
        << QStringList{"--throttle=9600", "--garbage", "4142", "--split", "4:30"} << 9600
        << QList<QByteArray>{hex("7E010203007E"), hex("7E010204077E")}
        << QList<QByteArray>{hex("4142") + serial, hex("41427E0104FF0402FC7E")} << QList<int>{0, 0} << 4 << 30;
}

void TestEmulatorReplies::throttleKeepsTheLineClock()
{
    QFETCH(QStringList, options);
    QFETCH(int, baud);
    QFETCH(QList<QByteArray>, requests);
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QList<int>, delaysMs);
    QFETCH(int, splitBytes);
    QFETCH(int, splitGapMs);
    QCOMPARE(replies.size(), requests.size());
    QCOMPARE(delaysMs.size(), requests.size());

    using namespace std::chrono;
    // 10 bits a byte; the ideal line's times, from the first request byte.
    const auto byteTime = [&](qsizetype bytes) { return nanoseconds(bytes * 10'000'000'000LL / baud); };
    // Counts the gaps between pieces, not the pieces: with pieces of 4, 8 bytes have 7 / 4 = 1 gap
    // and 9 bytes have 2. Without the minus one, a reply that divides evenly would get a gap after
    // its last piece.
    const auto gaps = [&](qsizetype bytes) {
        return milliseconds(splitBytes > 0 ? (bytes - 1) / splitBytes * splitGapMs : 0);
    };
    QList<nanoseconds> requestEnds, replyEnds;
    {
        qsizetype sent = 0;
        nanoseconds due{0}, lineFree{0};
        for (qsizetype i = 0; i < requests.size(); ++i) {
            sent += requests.at(i).size();
            requestEnds.append(byteTime(sent));
            // `due` is when a reply is ready to go. It never moves backwards, so a reply with no
            // delay waits for a delayed one ahead of it.
            due = std::max(requestEnds.last() + milliseconds(delaysMs.at(i)), due);
            // `lineFree` is when the last byte of the latest reply is over. The next reply starts
            // at the later of the two times, which covers both an idle line and a queue.
            lineFree = std::max(due, lineFree) + byteTime(replies.at(i).size()) + gaps(replies.at(i).size());
            replyEnds.append(lineFree);
        }
    }

    EmulatorProcess emulator;
    QVERIFY(emulator.start(options));
    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());

    // The clock starts before the first byte is written, so `arrived` can come out too long but
    // not too short, and the lower bound below stays valid however the test is scheduled.
    const auto sentAt = steady_clock::now();
    // All requests go out at once. Spacing them as a serial line would is left to the emulator,
    // and that spacing is what is being measured.
    QVERIFY(line.send(requests.join()));
    for (qsizetype i = 0; i < replies.size(); ++i) {
        const QByteArray got = line.read(replies.at(i).size(), nullptr, 10000);
        const auto arrived = steady_clock::now() - sentAt;
        QVERIFY2(got == replies.at(i),
                 qPrintable(QStringLiteral("reply %1: %2\nlog:\n%3")
                                .arg(i)
                                .arg(QString::fromLatin1(got.toHex(' ')), emulator.frameLog())));
        // Never before the ideal line could have carried it.
        QVERIFY2(arrived >= replyEnds.at(i),
                 qPrintable(QStringLiteral("reply %1 after %2 us, the line needs %3 us")
                                .arg(i)
                                .arg(duration_cast<microseconds>(arrived).count())
                                .arg(duration_cast<microseconds>(replyEnds.at(i)).count())));
        // And the line is not stretched: generous, a loaded machine is slow.
        if (i == replies.size() - 1)
            QVERIFY2(arrived <= replyEnds.at(i) + seconds(2),
                     qPrintable(QStringLiteral("the exchange took %1 us, the line needs %2 us")
                                    .arg(duration_cast<microseconds>(arrived).count())
                                    .arg(duration_cast<microseconds>(replyEnds.at(i)).count())));
    }

    // The emulator's own line clock, exact whatever the load: each RX is
    // timed at its last byte's arrival, each TX at its last byte's due time,
    // to the microsecond (each time is truncated, hence 2 us either way).
    const QString log = emulator.frameLog();
    const QList<qint64> rx = logTimes(log, QStringLiteral("RX"));
    const QList<qint64> tx = logTimes(log, QStringLiteral("TX"));
    QCOMPARE(rx.size(), requests.size());
    QCOMPARE(tx.size(), replies.size());
    const auto us = [](nanoseconds t) { return double(t.count()) / 1000; };
    // The same calculation as above, now fed with the logged arrival times instead of the ideal
    // ones, so a late wake-up of the sender moves both sides of the comparison.
    double due = 0, lineFree = 0;
    for (qsizetype i = 0; i < requests.size(); ++i) {
        // Two requests can be no closer than the later one's own wire time. A longer distance is
        // accepted, since the bytes may reach the emulator late.
        if (i > 0)
            QVERIFY2(rx.at(i) - rx.at(i - 1) >= us(byteTime(requests.at(i).size())) - 2,
                     qPrintable(QStringLiteral("request %1 in %2 us after the one before\n%3")
                                    .arg(i)
                                    .arg(rx.at(i) - rx.at(i - 1))
                                    .arg(log)));
        due = std::max(double(rx.at(i)) + delaysMs.at(i) * 1000.0, due);
        lineFree = std::max(due, lineFree) + us(byteTime(replies.at(i).size()) + gaps(replies.at(i).size()));
        QVERIFY2(std::abs(double(tx.at(i)) - lineFree) <= 2,
                 qPrintable(QStringLiteral("reply %1 logged as due at %2 us, the line clock gives %3 us\n%4")
                                .arg(i)
                                .arg(tx.at(i))
                                .arg(lineFree, 0, 'f', 1)
                                .arg(log)));
        // The next round starts from the logged time. Otherwise the rounding of each reply would
        // add up along a queue and in the end exceed the 2 us allowed.
        lineFree = double(tx.at(i));
    }
}

void TestEmulatorReplies::badOptionsAreRefused_data()
{
    // Each row has one mistake that must stop the program from starting: a malformed value, a
    // number outside its range, a missing part, a value given to a plain switch, or a name it does
    // not know.
    QTest::addColumn<QStringList>("options");
    QTest::newRow("serial not four hex digits") << QStringList{"--serial", "123"};
    QTest::newRow("code out of range") << QStringList{"--no-reply", "256"};
    QTest::newRow("error without its code") << QStringList{"--error", "0x13"};
    QTest::newRow("nth counts from 1") << QStringList{"--error", "0x13:2:0"};
    QTest::newRow("odd garbage") << QStringList{"--garbage", "414"};
    QTest::newRow("channel index 4") << QStringList{"--unsolicited-defaults", "4:10"};
    QTest::newRow("spin takes no value") << QStringList{"--spin=1"};
    QTest::newRow("quiet takes no value") << QStringList{"--quiet=yes"};
    QTest::newRow("unknown option") << QStringList{"--colour"};
}

void TestEmulatorReplies::badOptionsAreRefused()
{
    QFETCH(QStringList, options);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("kt52n");
    QProcess process;
    process.start(QStringLiteral(QUILLON_BIN_DIR "/kt52n-emu"), QStringList{"--link", link} + options);
    QVERIFY(process.waitForFinished(5000));
    // The exit code means something only after a normal exit, so a crash has to be ruled out
    // first. The refusal itself is code 2, a message on standard error, nothing on standard output
    // and no link in place.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 2);
    QVERIFY(process.readAllStandardOutput().isEmpty());
    QVERIFY(!process.readAllStandardError().isEmpty());
    QVERIFY(!QFileInfo(link).exists());
}

void TestEmulatorReplies::saysWhereTheDeviceIsOnceReady_data()
{
    QTest::addColumn<bool>("quiet");
    QTest::newRow("one line") << false;
    QTest::newRow("--quiet") << true;
}

// On start the emulator says, in one line on its standard output, where the
// device is (the pseudo-terminal and the link to it) once it answers there;
// --quiet keeps it silent.
void TestEmulatorReplies::saysWhereTheDeviceIsOnceReady()
{
    QFETCH(bool, quiet);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString link = dir.filePath("kt52n");
    QProcess process;
    process.start(QStringLiteral(QUILLON_BIN_DIR "/kt52n-emu"),
                  QStringList{"--link", link} + (quiet ? QStringList{"--quiet"} : QStringList{}));
    QVERIFY(process.waitForStarted(5000));
    QByteArray out;
    // With --quiet there is no line to wait for, so the appearance of the link is taken as the
    // sign that the emulator is up.
    if (quiet) {
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(link).isSymLink(), 5000);
    } else {
        // The macro evaluates this expression again and again, so the output is added to `out` on
        // each try. The line may come in several pieces, and the newline shows that it is
        // complete.
        QTRY_VERIFY_WITH_TIMEOUT((out += process.readAllStandardOutput()).endsWith('\n'), 5000);
        // Ready means ready: the link leads to the terminal the line names, and
        // the device answers there.
        const QString pty = QFileInfo(link).symLinkTarget();
        QVERIFY2(pty.startsWith("/dev/pts/"), qPrintable(pty));
        QCOMPARE(QString::fromUtf8(out), QStringLiteral("kt52n-emu: KT-52N ready on %1 (link %2)\n").arg(pty, link));
        Line line(link);
        QVERIFY(line.isOpen());
        QVERIFY(line.send(hex("7E 01 02 03 00 7E")));
        QCOMPARE(line.read(9), hex("7E 01 05 FF 03 12 34 DE 7E"));
    }
    // terminate() sends SIGTERM, which the emulator has to answer with an orderly exit and code 0,
    // not die from.
    process.terminate();
    QVERIFY(process.waitForFinished(5000));
    QCOMPARE(process.exitCode(), 0);
    // What was still unread at the exit is added before counting, so the count covers the whole
    // run, the time after the signal included.
    out += process.readAllStandardOutput();
    QCOMPARE(out.count('\n'), quiet ? 0 : 1);
    QVERIFY(process.readAllStandardError().isEmpty());
}

// The check that keeps the end-to-end tests' frames on the wire as recorded
// (see emulator_process.h) fails the running test at any difference.
void TestEmulatorReplies::wireFramesAreHeldToTheirGoldenFile_data()
{
    QTest::addColumn<QStringList>("golden");
    QTest::addColumn<bool>("differs");

    // What the test sends: a channel read, then the serial number's.
    const QString channel = QStringLiteral("7E 01 04 13 00 0F 19 7E");
    const QString serial = QStringLiteral("7E 01 02 03 00 7E");
    // The one row in which the file and the wire agree. The others differ in order, in content or
    // in the number of frames, and each must be noticed.
    QTest::newRow("the same frames") << QStringList{channel, serial} << false;
    QTest::newRow("another order") << QStringList{serial, channel} << true;
    QTest::newRow("a frame changed") << QStringList{QStringLiteral("7E 01 04 13 01 0F 18 7E"), serial} << true;
    QTest::newRow("a frame fewer on the wire") << QStringList{channel, serial, serial} << true;
    QTest::newRow("a frame more on the wire") << QStringList{channel} << true;
    QTest::newRow("nothing expected") << QStringList{} << true;
}

void TestEmulatorReplies::wireFramesAreHeldToTheirGoldenFile()
{
    QFETCH(QStringList, golden);
    QFETCH(bool, differs);
    if (qEnvironmentVariableIsSet("QUILLON_FRAMES_RECORD"))
        QSKIP("recording the wire: nothing is checked");

    QTemporaryDir goldenFolder;
    QVERIFY(goldenFolder.isValid());
    qputenv("QUILLON_FRAMES_GOLDEN", QFile::encodeName(goldenFolder.path()));
    // The guard also runs when a failed check returns early, so the setting does not reach later
    // tests. It is declared before the emulator and so runs after the emulator's destructor, which
    // still finds the variable set.
    const auto restore = qScopeGuard([] { qunsetenv("QUILLON_FRAMES_GOLDEN"); });

    EmulatorProcess emulator;
    QVERIFY(emulator.start());
    QVERIFY(!emulator.wireFramesName().isEmpty());
    const QString goldenPath = goldenFolder.filePath(emulator.wireFramesName());
    // The name may contain folders, and these have to exist before the file can be opened for
    // writing.
    QVERIFY(QDir().mkpath(QFileInfo(goldenPath).path()));
    QFile file(goldenPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    for (const QString& frame : golden)
        file.write(frame.toLatin1() + '\n');
    // Closing writes out what is still buffered, so the file is complete before any comparison
    // with it.
    file.close();

    Line line(emulator.linkPath());
    QVERIFY(line.isOpen());
    // Each reply says the emulator has logged the request before it.
    QVERIFY(line.send(hex("7E 01 04 13 00 0F 19 7E")));
    QCOMPARE(line.read(13).size(), 13);
    QVERIFY(line.send(hex("7E 01 02 03 00 7E")));
    QCOMPARE(line.read(9).size(), 9);
    QCOMPARE(emulator.receivedFrames().size(), 2);

    // The mark applies to the next check that runs, so no other check may come between it and
    // stop(). It works both ways: if that check passes although the frames differ, Qt Test reports
    // an unexpected pass, and the row fails.
    if (differs)
        QEXPECT_FAIL("", "the golden file holds other frames", Continue);
    emulator.stop();
}

// Provides a main() with a QCoreApplication, so no display is needed. The .moc file has to be
// included here because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestEmulatorReplies)
#include "tst_emulator_replies.moc"
