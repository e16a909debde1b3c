// The real serial port layer on a pseudo-terminal.

#include "platform/port_catalog.h"
#include "platform/serial_com_port.h"
#include "pty_peer.h"

#include <QProcess>
#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <thread>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace {
struct Events {
    int opens = 0;
    int closes = 0;
    int lineErrors = 0;
    QByteArray received;
};

void Attach(TSerialComPort& port, Events& events)
{
    port.OnPortOpen = [&] { ++events.opens; };
    port.OnPortClose = [&] { ++events.closes; };
    port.OnTriggerLineError = [&] { ++events.lineErrors; };
    port.OnTrigger = [&port, &events](quint16 count) {
        for (quint16 i = 0; i < count; ++i)
            events.received.append(char(port.GetChar()));
    };
}

// Whether the terminal at path is in exclusive mode: a further open of it is
// refused (EBUSY), except to root, for whom the mode still reads as set.
bool IsExclusive(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY;
    int exclusive = 0;
    const bool set = ::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0;
    ::close(fd);
    return set;
}

// Should an open of a FIFO still wait for a reader after a bound far beyond
// any real open, becomes that reader, so that the test fails instead of
// hanging. The reader stays open until the watchdog goes, so that what is
// written into the FIFO meanwhile raises no SIGPIPE.
class FifoWatchdog {
public:
    explicit FifoWatchdog(const QString& fifo)
        : thread_([this, path = QFile::encodeName(fifo)] {
              std::unique_lock lock(mutex_);
              if (!wake_.wait_for(lock, std::chrono::seconds(30), [this] { return done_; }))
                  reader_ = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
          })
    {
    }
    ~FifoWatchdog()
    {
        Stop();
        if (reader_ >= 0)
            ::close(reader_);
    }
    // True when the watchdog had to let a blocked open go.
    bool Stop()
    {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable())
            thread_.join();
        return reader_ >= 0;
    }

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool done_ = false;
    int reader_ = -1;
    std::thread thread_;
};

QByteArray ReadFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The numbers of the two-byte blocks sent ("tx 00 2A") that a port log holds, in order.
QList<int> SentNumbers(const QByteArray& log)
{
    QList<int> numbers;
    for (const QByteArray& line : log.split('\n')) {
        const qsizetype tx = line.indexOf(" tx ");
        if (tx >= 0)
            numbers.append(QByteArray::fromHex(line.mid(tx + 4)).toHex().toInt(nullptr, 16));
    }
    return numbers;
}
}

class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
    void lowLatencyIsAskedAtEachOpen();
    void consoleIsNeverOpened_data();
    void consoleIsNeverOpened();
    void terminalOfASessionIsNeverOpened();
    void comPortTableNamesWhatTheSystemKnows();
    void openWriteReceiveClose();
    void bytesFromBeforeTheOpenAreDropped();
    void reopenFromInsideDataNotification();
    void missingPathFailsTheOpen();
    void portHeldElsewhereIsSaidInWords();
    void portHeldByAnotherProgramFailsTheOpen();
    void farEndHangingUpClosesThePort();
    void portLogRecordsEventsAndBytes();
    void portLogHoldsEachReceivedByteBeforeWhatItCaused();
    void portLogDoesNotFollowLinks_data();
    void portLogDoesNotFollowLinks();
    void portReachedByAnotherNameIsHeld_data();
    void portReachedByAnotherNameIsHeld();
    void portLogIsOnlyARegularFile_data();
    void portLogIsOnlyARegularFile();
    void portLogIsKeptWithinItsLimit_data();
    void portLogIsKeptWithinItsLimit();
};

void TestSerialPort::lowLatencyIsAskedAtEachOpen()
{
    PtyPeer peer;
    qputenv("QUILLON_COM6", peer.Path().toLocal8Bit());
    TSerialComPort port;
    port.SetComNumber(6);
    QStringList notes;
    port.OnNote = [&](const QString& text) { notes.append(text); };
    QList<int> asked;
    TSerialComPort::TLowLatency answer = TSerialComPort::TLowLatency::Set;
    port.SetLowLatencyRequest([&](int descriptor, QString* reason) {
        asked.append(descriptor);
        *reason = QStringLiteral("Operation not permitted");
        return answer;
    });
    QVERIFY(port.Open());
    QCOMPARE(asked.size(), 1);
    QVERIFY(asked[0] >= 0 && ::fcntl(asked[0], F_GETFD) != -1);   // the open port's own descriptor
    QVERIFY(notes.isEmpty());
    port.Close();

    // A driver that refuses is named in the debug log, and the port works on.
    answer = TSerialComPort::TLowLatency::Refused;
    QVERIFY(port.Open());
    QCOMPARE(notes, QStringList{"Драйвер порта COM6 не включил режим малой задержки: Operation not permitted"});
    port.PutBlock("X");
    QCOMPARE(peer.Read(1), QByteArray("X"));
}

void TestSerialPort::consoleIsNeverOpened_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("the console") << "/dev/console";
    QTest::newRow("a link to the console") << "link-to-console";
    QTest::newRow("the process's own terminal") << "/dev/tty";
    QTest::newRow("the virtual terminal in front") << "/dev/tty0";
    QTest::newRow("a terminal the system lists as a console") << "listed";
}

void TestSerialPort::consoleIsNeverOpened()
{
    QFETCH(QString, path);
    QTemporaryDir dir;
    PtyPeer peer;
    QVERIFY(QFile::link("/dev/console", dir.filePath("link-to-console")));
    if (path == "listed")
        path = peer.Path();
    else if (!path.startsWith('/'))
        path = dir.filePath(path);
    qputenv("QUILLON_COM6", path.toLocal8Bit());
    // The list names terminals below /dev, as the kernel does ("tty0 ttyS0").
    QFile consoles(dir.filePath("active"));
    QVERIFY(consoles.open(QIODevice::WriteOnly));
    consoles.write("tty0 " + peer.Path().mid(int(strlen("/dev/"))).toLocal8Bit() + "\n");
    consoles.close();
    TSerialComPort port;
    port.SetComNumber(6);
    port.SetConsolesFile(consoles.fileName());
    QVERIFY(!port.Open());
    QVERIFY2(port.LastError().contains("console"), qPrintable(port.LastError()));

    if (path == peer.Path()) {
        port.SetConsolesFile(dir.filePath("missing"));   // no console list: a pseudo-terminal is no console
        QVERIFY(port.Open());
    }
}

void TestSerialPort::terminalOfASessionIsNeverOpened()
{
    // A device program was killed and its pseudo-terminal's number went to
    // someone's shell: the link to it now leads into that session.
    QTemporaryDir dir;
    PtyPeer peer;
    const QString link = dir.filePath("kt52n");
    QVERIFY(QFile::link(peer.Path(), link));
    QProcess session;
    session.setStandardInputFile(peer.Path());
    session.start("setsid", {"--ctty", "sleep", "300"});
    QVERIFY2(session.waitForStarted(), "setsid from util-linux is needed");
    QTRY_COMPARE(SessionOfTerminal(link), std::optional<qint64>(session.processId()));

    qputenv("QUILLON_COM6", link.toLocal8Bit());
    TSerialComPort port;
    port.SetComNumber(6);
    QVERIFY(!port.Open());
    QVERIFY2(port.LastError().contains("the terminal of a running session"), qPrintable(port.LastError()));
    QVERIFY(!port.IsOpen());
    // Nothing reached the session's terminal, not even a setting.
    pollfd ready{peer.Master(), POLLIN, 0};
    QCOMPARE(::poll(&ready, 1, 0), 0);

    // Once the session is gone, the terminal is a line like any other.
    session.kill();
    QVERIFY(session.waitForFinished());
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
}

namespace {
class FakeCatalog final : public TPortCatalog {
public:
    QList<TPortInfo> ports;
    QList<TPortInfo> Ports() const override { return ports; }
};
}

void TestSerialPort::comPortTableNamesWhatTheSystemKnows()
{
    QTemporaryDir dir;
    PtyPeer usb;
    PtyPeer other;
    // COM1 reaches the adapter through a link, as /dev/serial/by-id names do.
    const QString link = dir.filePath("usb-FTDI_FT232R_USB_UART_A10K1234-if00-port0");
    QVERIFY(QFile::link(usb.Path(), link));
    qputenv("QUILLON_COM1", link.toLocal8Bit());
    qputenv("QUILLON_COM2", dir.filePath("gone").toLocal8Bit());
    qputenv("QUILLON_COM3", "");   // COM3 does not exist on this machine
    // The others lead nowhere either: no earlier test's pseudo-terminal
    // (whose number a peer of this test may have taken again) counts.
    for (int n = 4; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM") + QByteArray::number(n), "");
    FakeCatalog catalog;
    TPortInfo adapter;
    adapter.DevicePath = usb.Path();
    adapter.Description = "FT232R USB UART";
    adapter.VendorId = 0x0403;
    adapter.ProductId = 0x6001;
    TPortInfo builtIn;
    builtIn.DevicePath = other.Path();
    builtIn.Description = "built-in";
    catalog.ports = {adapter, builtIn};

    QList<TComPortRow> table = ComPortTable(catalog);
    QCOMPARE(table.size(), 10);
    QVERIFY(table[0].Exists);
    QVERIFY(table[0].Info && table[0].Info->Usb());
    QCOMPARE(ComPortCaption(table[0]), "COM1 — FT232R USB UART, " + link);
    QVERIFY(!table[1].Exists);
    QVERIFY(!table[1].Info);
    QCOMPARE(ComPortCaption(table[1]), "COM2 — " + dir.filePath("gone"));
    QVERIFY(!table[2].Exists);
    QCOMPARE(ComPortCaption(table[2]), QString("COM3"));
    QCOMPARE(UsbFirstOrder(table), (QList<quint8>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    std::swap(table[0].Info, table[3].Info);   // the adapter behind COM4
    QCOMPARE(UsbFirstOrder(table), (QList<quint8>{4, 1, 2, 3, 5, 6, 7, 8, 9, 10}));
    std::swap(table[0].Info, table[3].Info);
    const QList<TPortInfo> others = OtherPorts(catalog, table);
    QCOMPARE(others.size(), 1);
    QCOMPARE(others[0].DevicePath, other.Path());
    for (int n = 1; n <= 10; ++n)
        qunsetenv(QByteArray("QUILLON_COM") + QByteArray::number(n));
}

void TestSerialPort::openWriteReceiveClose()
{
    PtyPeer peer;
    qputenv("QUILLON_COM3", peer.Path().toLocal8Bit());
    TSerialComPort port;
    Events events;
    Attach(port, events);
    port.SetComNumber(3);
    QVERIFY2(port.Open(), qPrintable(port.LastError()));   // DTR/RTS refusal on a pty is no failure
    QCOMPARE(events.opens, 1);   // raised inside the open
    QVERIFY(port.IsOpen());

    port.PutBlock(QByteArray::fromHex("7E010203007E"));
    QCOMPARE(peer.Read(6), QByteArray::fromHex("7E010203007E"));

    peer.Write(QByteArray::fromHex("7E010303FF00FD7E").left(8));
    QTRY_COMPARE(events.received, QByteArray::fromHex("7E010303FF00FD7E").left(8));

    port.Close();
    QCOMPARE(events.closes, 1);   // raised inside the close
    QVERIFY(!port.IsOpen());
    QCOMPARE(events.lineErrors, 0);
}

void TestSerialPort::bytesFromBeforeTheOpenAreDropped()
{
    // A reply that came while the port was being closed and opened again
    // answers no command of the new connection.
    PtyPeer peer;
    qputenv("QUILLON_COM3", peer.Path().toLocal8Bit());
    TSerialComPort port;
    Events events;
    Attach(port, events);
    port.SetComNumber(3);
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    port.Close();
    peer.Write(QByteArray::fromHex("7E010303FF01FC7E"));   // arrives while closed
    QVERIFY2(port.Open(), qPrintable(port.LastError()));
    peer.Write(QByteArray::fromHex("7E010505FF03123400DE7E"));
    QTRY_COMPARE(events.received, QByteArray::fromHex("7E010505FF03123400DE7E"));
}

void TestSerialPort::reopenFromInsideDataNotification()
{
    PtyPeer peer;
    qputenv("QUILLON_COM1", peer.Path().toLocal8Bit());
    TSerialComPort port;
    Events events;
    Attach(port, events);
    port.SetComNumber(1);
    QVERIFY(port.Open());
    bool reopened = false;
    port.OnTrigger = [&](quint16 count) {
        for (quint16 i = 0; i < count; ++i)
            events.received.append(char(port.GetChar()));
        if (!reopened) {   // as a Refresh started from a reply does
            reopened = true;
            port.Close();
            QVERIFY(port.Open());
        }
    };
    peer.Write("A");
    QTRY_VERIFY(reopened);
    QCOMPARE(events.opens, 2);
    QCOMPARE(events.closes, 1);
    peer.Write("BC");
    QTRY_COMPARE(events.received, QByteArray("ABC"));
}

void TestSerialPort::portHeldElsewhereIsSaidInWords()
{
    PtyPeer peer;
    qputenv("QUILLON_COM3", peer.Path().toLocal8Bit());
    TSerialComPort first;
    first.SetComNumber(3);
    QVERIFY2(first.Open(), qPrintable(first.LastError()));
    TSerialComPort second;
    second.SetComNumber(3);
    QVERIFY(!second.Open());
    QVERIFY2(second.LastError().startsWith("in use by another program"), qPrintable(second.LastError()));
    first.Close();
}

void TestSerialPort::missingPathFailsTheOpen()
{
    TSerialComPort port;
    Events events;
    Attach(port, events);
    qputenv("QUILLON_COM2", "/nonexistent/quillon-test-port");
    port.SetComNumber(2);
    QVERIFY(!port.Open());
    QVERIFY(!port.LastError().isEmpty());
    qputenv("QUILLON_COM2", "");   // set but empty: the port does not exist
    QVERIFY(!port.Open());
    QCOMPARE(events.opens, 0);
    QVERIFY(!port.IsOpen());
}

void TestSerialPort::portHeldByAnotherProgramFailsTheOpen()
{
    PtyPeer peer;
    qputenv("QUILLON_COM4", peer.Path().toLocal8Bit());
    TSerialComPort holder;
    holder.SetComNumber(4);
    QVERIFY(holder.Open());
    TSerialComPort second;
    Events events;
    Attach(second, events);
    second.SetComNumber(4);
    QVERIFY(!second.Open());
    QCOMPARE(events.opens, 0);
    holder.Close();
    QVERIFY(second.Open());
}

void TestSerialPort::farEndHangingUpClosesThePort()
{
    auto peer = std::make_unique<PtyPeer>();
    qputenv("QUILLON_COM5", peer->Path().toLocal8Bit());
    TSerialComPort port;
    Events events;
    Attach(port, events);
    port.SetComNumber(5);
    QVERIFY(port.Open());
    peer->HangUp();
    QTRY_VERIFY(!port.IsOpen());
    QCOMPARE(events.lineErrors, 1);
    QCOMPARE(events.closes, 1);
    // And the port opens again once a device is there.
    PtyPeer next;
    qputenv("QUILLON_COM5", next.Path().toLocal8Bit());
    QVERIFY(port.Open());
}

void TestSerialPort::portLogRecordsEventsAndBytes()
{
    QTemporaryDir dir;
    PtyPeer peer;
    qputenv("QUILLON_COM6", peer.Path().toLocal8Bit());
    QFile earlier(dir.filePath("APRO.LOG"));
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier run\n");
    earlier.close();
    {
        TSerialComPort port;
        QVERIFY2(port.StartLog(dir.filePath("APRO.LOG")), qPrintable(port.LastError()));
        port.SetComNumber(6);
        QVERIFY(port.Open());
        port.PutBlock(QByteArray::fromHex("7E010204077E"));
        port.Close();
    }
    QFile log(dir.filePath("APRO.LOG"));
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(log.readAll());
    QVERIFY2(text.startsWith("earlier run\n"), "the log is appended to, not replaced");
    QVERIFY(text.contains("open COM6"));
    QVERIFY(text.contains("tx 7E 01 02 04 07 7E"));
    QVERIFY(text.contains("close COM6"));
}

void TestSerialPort::portLogHoldsEachReceivedByteBeforeWhatItCaused()
{
    QTemporaryDir dir;
    PtyPeer peer;
    qputenv("QUILLON_COM6", peer.Path().toLocal8Bit());
    TSerialComPort port;
    QVERIFY2(port.StartLog(dir.filePath("APRO.LOG")), qPrintable(port.LastError()));
    port.SetComNumber(6);
    QByteArray received;
    // A notification's bytes taken in one read, as the core takes them.
    port.OnTrigger = [&](quint16 count) {
        received += port.Read(count);
        if (received == "AB")   // the whole reply is in: the next command goes out
            port.PutBlock("X");
    };
    QVERIFY(port.Open());
    peer.Write("AB");
    QCOMPARE(peer.Read(1), QByteArray("X"));
    // Each line is a time stamp and the event; the file has them once the
    // notification is over, without a close.
    QFile log(dir.filePath("APRO.LOG"));
    QStringList events;
    QTRY_VERIFY([&] {
        events.clear();
        if (!log.open(QIODevice::ReadOnly))
            return false;
        for (const QByteArray& line : log.readAll().split('\n')) {
            if (!line.isEmpty())
                events.append(QString::fromUtf8(line.mid(24)));
        }
        log.close();
        return events.size() == 4;
    }());
    QCOMPARE(events, (QStringList{QString("open COM6 (%1)").arg(peer.Path()), "rx 41", "rx 42", "tx 58"}));
    // Only bytes that are there are given.
    QCOMPARE(port.Read(2), QByteArray());
}

void TestSerialPort::portLogDoesNotFollowLinks_data()
{
    QTest::addColumn<bool>("targetExists");
    QTest::newRow("link to a file") << true;
    QTest::newRow("dangling link") << false;
}

// A link named APRO.LOG in the working folder would let whoever placed it
// have the port log written (or a file created) wherever it points.
void TestSerialPort::portLogDoesNotFollowLinks()
{
    QFETCH(bool, targetExists);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString target = dir.filePath("elsewhere");
    const QByteArray targetText = "not the port's to write\n";
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(targetText);
    }
    const QString logPath = dir.filePath("APRO.LOG");
    QVERIFY(QFile::link(target, logPath));

    PtyPeer peer;
    qputenv("QUILLON_COM7", peer.Path().toLocal8Bit());
    {
        TSerialComPort port;
        QVERIFY(!port.StartLog(logPath));
        QVERIFY(!port.LastError().isEmpty());
        // The port works on without its log.
        port.SetComNumber(7);
        QVERIFY2(port.Open(), qPrintable(port.LastError()));
        port.PutBlock(QByteArray::fromHex("7E010204077E"));
        QCOMPARE(peer.Read(6), QByteArray::fromHex("7E010204077E"));
        port.Close();
    }
    QVERIFY(QFileInfo(logPath).isSymLink());
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), targetText);
    } else {
        QVERIFY2(!QFileInfo::exists(target), "the link's target was created");
    }
}

void TestSerialPort::portReachedByAnotherNameIsHeld_data()
{
    QTest::addColumn<QString>("first");    // how the holder reaches the device
    QTest::addColumn<QString>("second");   // how the second port reaches it
    QTest::newRow("a link, then the device file") << "link" << "device";
    QTest::newRow("the device file, then a link") << "device" << "link";
    QTest::newRow("a link, then another link") << "link" << "other link";
}

// One device reached by two names (/dev/serial/by-id/... and /dev/ttyUSB0)
// is one port: while one program has it open, another cannot open it by any
// of its names, root included, and sends nothing.
void TestSerialPort::portReachedByAnotherNameIsHeld()
{
    QFETCH(QString, first);
    QFETCH(QString, second);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    PtyPeer peer;
    const QMap<QString, QString> names{{"device", peer.Path()},
                                       {"link", dir.filePath("by-id-link")},
                                       {"other link", dir.filePath("another-link")}};
    QVERIFY(QFile::link(peer.Path(), names["link"]));
    QVERIFY(QFile::link(peer.Path(), names["other link"]));
    qputenv("QUILLON_COM8", names[first].toLocal8Bit());
    qputenv("QUILLON_COM9", names[second].toLocal8Bit());

    TSerialComPort holder;
    holder.SetComNumber(8);
    QVERIFY2(holder.Open(), qPrintable(holder.LastError()));
    QVERIFY2(IsExclusive(peer.Path()), "the terminal is not in exclusive mode");

    TSerialComPort other;
    Events events;
    Attach(other, events);
    other.SetComNumber(9);
    QVERIFY2(!other.Open(), "the port was opened a second time through another name");
    QVERIFY2(other.LastError().startsWith("in use by another program"), qPrintable(other.LastError()));
    QCOMPARE(events.opens, 0);
    QVERIFY(!other.IsOpen());
    // Nothing of the second port's reached the line: the holder's bytes are
    // the first the device sees.
    holder.PutBlock("H");
    QCOMPARE(peer.Read(1), QByteArray("H"));

    // Once the holder lets go, the second opens it by its own name.
    holder.Close();
    QVERIFY2(other.Open(), qPrintable(other.LastError()));
    other.PutBlock("S");
    QCOMPARE(peer.Read(1), QByteArray("S"));
}

void TestSerialPort::portLogIsOnlyARegularFile_data()
{
    QTest::addColumn<bool>("withReader");
    QTest::newRow("a FIFO nobody reads") << false;
    QTest::newRow("a FIFO a program reads") << true;
}

// A FIFO named APRO.LOG would hold the program in the log's open until some
// reader came (for good, deaf to Ctrl+C), or take the log elsewhere: the log
// is refused at once, and the port works on without it.
void TestSerialPort::portLogIsOnlyARegularFile()
{
    QFETCH(bool, withReader);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString logPath = dir.filePath("APRO.LOG");
    QCOMPARE(::mkfifo(QFile::encodeName(logPath).constData(), 0644), 0);
    int reader = -1;
    const auto closeReader = qScopeGuard([&] {
        if (reader >= 0)
            ::close(reader);
    });
    if (withReader) {
        reader = ::open(QFile::encodeName(logPath).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        QVERIFY(reader >= 0);
    }

    PtyPeer peer;
    qputenv("QUILLON_COM7", peer.Path().toLocal8Bit());
    FifoWatchdog watchdog(logPath);
    {
        TSerialComPort port;
        const bool started = port.StartLog(logPath);
        QVERIFY2(!watchdog.Stop(), "the log's open waited for a reader of the FIFO");
        QVERIFY2(!started, "a FIFO was taken as the port log");
        QVERIFY2(port.LastError().contains("not a regular file"), qPrintable(port.LastError()));

        port.SetComNumber(7);
        QVERIFY2(port.Open(), qPrintable(port.LastError()));
        port.PutBlock(QByteArray::fromHex("7E010204077E"));
        QCOMPARE(peer.Read(6), QByteArray::fromHex("7E010204077E"));
        port.Close();
    }
    struct stat st {};
    QCOMPARE(::lstat(QFile::encodeName(logPath).constData(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    if (withReader) {
        char byte = 0;
        QVERIFY2(::read(reader, &byte, 1) <= 0, "the port log was written into the FIFO");
    }
}

void TestSerialPort::portLogIsKeptWithinItsLimit_data()
{
    QTest::addColumn<QString>("before");   // what the folder holds beforehand
    QTest::newRow("nothing") << "nothing";
    QTest::newRow("an older APRO.LOG.1") << "older";
    QTest::newRow("a link named APRO.LOG.1") << "link";
    QTest::newRow("an earlier log over the limit") << "over";
}

// A long session (or a noisy line) cannot fill the disk with the port log:
// past its limit the log starts again, the full file kept as APRO.LOG.1.
void TestSerialPort::portLogIsKeptWithinItsLimit()
{
    QFETCH(QString, before);
    constexpr qint64 kLimit = 1000;
    constexpr int kBlocks = 200;   // about 6.5 kB of log lines

    QTemporaryDir dir;
    QTemporaryDir outside;
    QVERIFY(dir.isValid() && outside.isValid());
    const QString logPath = dir.filePath("APRO.LOG");
    const QString olderPath = logPath + ".1";
    const QString target = outside.filePath("elsewhere");
    const QByteArray targetText = "not the port's to write\n";
    if (before == "older") {
        QFile older(olderPath);
        QVERIFY(older.open(QIODevice::WriteOnly));
        older.write("the oldest run\n");
    } else if (before == "link") {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(targetText);
        file.close();
        QVERIFY(QFile::link(target, olderPath));
    } else if (before == "over") {
        QFile earlier(logPath);
        QVERIFY(earlier.open(QIODevice::WriteOnly));
        earlier.write(QByteArray(kLimit + 10, 'e') + "\n");
    } else {
        QCOMPARE(before, QString("nothing"));
    }

    PtyPeer peer;
    qputenv("QUILLON_COM6", peer.Path().toLocal8Bit());
    {
        TSerialComPort port;
        port.SetLogSizeLimit(kLimit);
        QVERIFY2(port.StartLog(logPath), qPrintable(port.LastError()));
        port.SetComNumber(6);
        QVERIFY2(port.Open(), qPrintable(port.LastError()));
        for (int n = 0; n < kBlocks; ++n) {
            port.PutBlock(QByteArray::fromHex(QByteArray::number(n, 16).rightJustified(4, '0')));
            QCOMPARE(peer.Read(2).size(), 2);
        }
        port.Close();
    }

    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
             (QStringList{"APRO.LOG", "APRO.LOG.1"}));
    const QFileInfo log(logPath);
    const QFileInfo older(olderPath);
    QVERIFY(log.isFile() && !log.isSymLink());
    QVERIFY(older.isFile() && !older.isSymLink());
    QVERIFY2(log.size() <= kLimit, qPrintable(QString::number(log.size())));
    QVERIFY2(older.size() <= kLimit, qPrintable(QString::number(older.size())));

    // The newest lines are in APRO.LOG, the ones just before them in APRO.LOG.1.
    const QList<int> newer = SentNumbers(ReadFile(logPath));
    const QList<int> earlier = SentNumbers(ReadFile(olderPath));
    QVERIFY(!newer.isEmpty() && !earlier.isEmpty());
    QCOMPARE(newer.last(), kBlocks - 1);
    QList<int> both = earlier + newer;
    for (int i = 1; i < both.size(); ++i)
        QCOMPARE(both[i], both[i - 1] + 1);
    if (before == "link")
        QCOMPARE(ReadFile(target), targetText);
}

QTEST_MAIN(TestSerialPort)
#include "tst_serial_port.moc"
