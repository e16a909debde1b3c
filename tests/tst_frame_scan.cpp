// The frame scan as pure work: bytes and the serial-reply rule in, the
// start, the end and every marker judged out.

#include "core/link/frame_scan.h"
#include "fake_com_port.h"

#include <QtTest>

namespace {
// Runs three pure functions over byte strings and compares plain values, with no port or device
// involved. ScanFrame picks a start and an end marker, ExactFrameEnd works the end out from the
// length byte and the checksum, and ScanLimit says how many bytes one scan may look at when a
// second frame follows the first. Each test slot is paired with a _data slot whose rows supply the
// bytes and the expected values, with -1 for a position not found.
const quint8* Bytes(const QByteArray& bytes)
{
    return reinterpret_cast<const quint8*>(bytes.constData());
}

// "S0 R3 A8": start at 0, end rejected at 3, end accepted at 8.
QString Marks(const TFrameScan& scan)
{
    // The marks keep the order of the scan, so the joined string checks the sequence as well as
    // each verdict.
    QStringList marks;
    for (const TScanMark& mark : scan.Marks) {
        const char kind = mark.kind == TScanMark::Start ? 'S' : mark.kind == TScanMark::EndRejected ? 'R' : 'A';
        marks.append(QString(QLatin1Char(kind)) + QString::number(mark.position));
    }
    return marks.join(' ');
}
}

class TestFrameScan : public QObject {
    Q_OBJECT
private slots:
    void scan_data();
    void scan();
    void exactFrameEnd_data();
    void exactFrameEnd();
    void scanLimit_data();
    void scanLimit();
};

void TestFrameScan::scan_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expectIdent");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("marks");
    QTest::addColumn<bool>("identAccepted");
    QTest::newRow("one frame") << Hex("7E 01 03 FF 00 FD 7E") << false << 0 << 6 << "S0 A6" << false;
    QTest::newRow("no marker") << Hex("41 42") << false << -1 << -1 << "" << false;
    QTest::newRow("start only") << Hex("41 7E 01") << false << 1 << -1 << "S1" << false;
    // The marker at 2 is accepted first, then the one at 4 replaces it as the end.
    QTest::newRow("last end wins") << Hex("7E 01 7E 02 7E") << false << 0 << 4 << "S0 A2 A4" << false;
    QTest::newRow("ident reply at 8") << Hex("7E 01 05 FF 03 12 34 DE 7E") << true << 0 << 8 << "S0 A8" << true;
    QTest::newRow("ident rule rejects off 8") << Hex("7E 01 03 00 02 00 7E") << true << 0 << -1 << "S0 R6" << false;
    // The marker at 1 comes too early and is refused, the one at 8 is accepted, and from then on
    // the last marker wins again, so 10 becomes the end.
    QTest::newRow("after 8 the rule is off")
        << Hex("7E 7E 00 00 00 00 00 00 7E 00 7E") << true << 0 << 10 << "S0 R1 A8 A10" << true;
}

void TestFrameScan::scan()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expectIdent);
    const TFrameScan scan = ScanFrame(Bytes(bytes), int(bytes.size()), expectIdent);
    QTEST(scan.Start, "start");
    QTEST(scan.End, "end");
    QTEST(Marks(scan), "marks");
    QTEST(scan.IdentReplyAccepted, "identAccepted");
}

void TestFrameScan::exactFrameEnd_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    // The end is start + length + 3, here 0 + 3 + 3 = 6. The length counts the payload and the
    // checksum, which is the XOR of the bytes before it after the marker: 01 ^ 03 ^ FF ^ 00 = FD.
    QTest::newRow("whole frame") << Hex("7E 01 03 FF 00 FD 7E") << 0 << 6;
    QTest::newRow("after noise") << Hex("41 7E 01 03 FF 00 FD 7E") << 1 << 7;
    QTest::newRow("7E in payload and checksum") << Hex("7E 01 04 FF FA 7E 7E 7E 41") << 0 << 7;
    QTest::newRow("wrong checksum") << Hex("7E 01 03 FF 00 FC 7E") << 0 << -1;
    // FE is the right XOR for these bytes, so the 02 alone causes the refusal.
    QTest::newRow("wrong 01 byte") << Hex("7E 02 03 FF 00 FE 7E") << 0 << -1;
    QTest::newRow("length past the end") << Hex("7E 01 09 FF 00 FD 7E") << 0 << -1;
    QTest::newRow("no end marker where the length puts it") << Hex("7E 01 03 FF 00 FD 41 7E") << 0 << -1;
    QTest::newRow("zero length byte") << Hex("7E 01 00 01 7E") << 0 << -1;
    QTest::newRow("cut short") << Hex("7E 01") << 0 << -1;
    QTest::newRow("no start") << Hex("41") << 1 << -1;
}

void TestFrameScan::exactFrameEnd()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, start);
    QTEST(ExactFrameEnd(Bytes(bytes), int(bytes.size()), start), "end");
}

void TestFrameScan::scanLimit_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("expectIdent");
    QTest::addColumn<int>("limit");
    const QByteArray empty = Hex("7E 01 03 FF 00 FD 7E");
    const QByteArray serial = Hex("7E 01 05 FF 03 12 34 DE 7E");
    // No second frame follows, so the stray 41 stays inside the limit: 7 + 1 = 8.
    QTest::newRow("lone frame: everything") << empty + Hex("41") << false << 8;
    QTest::newRow("two frames: the first") << empty + empty << false << 7;
    QTest::newRow("noise, two frames: noise and the first") << Hex("41") + empty + empty << false << 8;
    QTest::newRow("first not exact: everything") << Hex("7E 01 03 FF 00 00 7E") + empty << false << 14;
    QTest::newRow("serial reply then a frame: the reply") << serial + empty << true << 9;
    // The first frame is exact but ends at 6, so the serial rule leaves the limit at 7 + 7 = 14.
    QTest::newRow("serial rule, exact frame not at 8: everything") << empty + empty << true << 14;
}

void TestFrameScan::scanLimit()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, expectIdent);
    QTEST(ScanLimit(Bytes(bytes), int(bytes.size()), expectIdent), "limit");
}

QTEST_MAIN(TestFrameScan)
#include "tst_frame_scan.moc"
