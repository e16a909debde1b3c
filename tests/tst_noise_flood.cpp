// A noisy line (or the wrong device at 38400 baud) must not grow the
// program: megabytes of random bytes through the real serial port layer
// into the window, and its memory stays flat.

#include "main_form_fixture.h"
#include "platform/serial_com_port.h"
#include "pty_peer.h"
#include "ui/log_view.h"

#include <QRandomGenerator>
#include <QtTest>

#include <fcntl.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
// AddressSanitizer keeps freed memory in quarantine: resident size says
// nothing about what the program holds, and every byte costs several times
// more. There the flood is shorter and only the log's bound is checked.
constexpr bool ResidentSizeMeaningful = false;
constexpr int WarmUpMiB = 2;
constexpr int FloodMiB = 4;
#else
constexpr bool ResidentSizeMeaningful = true;
constexpr int WarmUpMiB = 4;
constexpr int FloodMiB = 16;
#endif

namespace {
constexpr qint64 MiB = 1024 * 1024;

qint64 ResidentBytes()
{
    QFile statm("/proc/self/statm");
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields.at(1).toLongLong() * sysconf(_SC_PAGESIZE) : -1;
}

// The line's far end: pours noise in as fast as the program takes it, and
// swallows whatever the program sends back.
class NoiseSource {
public:
    NoiseSource() { fcntl(peer_.Master(), F_SETFL, fcntl(peer_.Master(), F_GETFL) | O_NONBLOCK); }
    QString Path() const { return peer_.Path(); }

    // Returns once every byte is on the line and the program has read all
    // but what the line itself still holds.
    bool Pour(qint64 bytes)
    {
        QRandomGenerator random(52);
        QByteArray chunk(4096, Qt::Uninitialized);
        qint64 sent = 0;
        qsizetype at = chunk.size();
        QElapsedTimer quiet;
        quiet.start();
        while (sent < bytes) {
            if (at == chunk.size()) {
                random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
                at = 0;
            }
            const ssize_t n = ::write(peer_.Master(), chunk.constData() + at, size_t(chunk.size() - at));
            if (n > 0) {
                at += n;
                sent += n;
                quiet.restart();
            } else if (quiet.elapsed() > 30000) {
                return false;   // the program stopped reading
            }
            Drain();
            QCoreApplication::processEvents();
        }
        return true;
    }

private:
    void Drain()
    {
        char sink[4096];
        while (::read(peer_.Master(), sink, sizeof sink) > 0) {
        }
    }

    PtyPeer peer_;
};
}

class TestNoiseFlood : public QObject {
    Q_OBJECT
private slots:
    void memoryStaysFlat();
};

void TestNoiseFlood::memoryStaysFlat()
{
    NoiseSource line;
    for (int n = 1; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(),
                n == 1 ? line.Path().toLocal8Bit() : QByteArray());
    TMainForm form({}, nullptr, std::make_unique<TSerialComPort>());
    int errorBoxes = 0;
    form.ErrorBox = [&](const QString&) { ++errorBoxes; };   // noise may decode as a bad serial number
    form.SelectPort(1);
    form.btnRefreshClick();   // awaiting the serial-number reply: every misplaced end marker is logged

    QVERIFY(line.Pour(WarmUpMiB * MiB));   // the debug log fills up to its bound
    const qint64 before = ResidentBytes();
    QVERIFY(line.Pour(FloodMiB * MiB));
    const qint64 after = ResidentBytes();

    QVERIFY(Inside(form).MemoDebug()->lineCount() <= TMainForm::DebugLogLines);
    QVERIFY(form.Device->Port().IsOpen());
    const qint64 growth = after - before;
    qInfo("resident size %lld MiB after %d MiB of noise, %lld MiB after %d MiB more; %d error texts",
          before / MiB, WarmUpMiB, after / MiB, FloodMiB, errorBoxes);
    if (!ResidentSizeMeaningful)
        QSKIP("resident size is not the program's under AddressSanitizer");
    QVERIFY2(growth < 24 * MiB, qPrintable(QString("grew by %1 MiB").arg(growth / MiB)));
}

QTEST_MAIN(TestNoiseFlood)
#include "tst_noise_flood.moc"
