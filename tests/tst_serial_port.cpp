// The real serial port layer on a pseudo-terminal.

#include "platform/serial_com_port.h"
#include "pty_peer.h"

#include <QtTest>

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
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
}

class TestSerialPort : public QObject {
    Q_OBJECT
private slots:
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
};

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

QTEST_MAIN(TestSerialPort)
#include "tst_serial_port.moc"
