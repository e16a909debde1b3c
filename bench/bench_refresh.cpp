// Whole program: a Refresh (identification, four channel reads and
// the parameter read) against kt52n-emu with its line-rate throttle, beside
// the time the same bytes take on a 38400-baud line.

#include "emulator_process.h"
#include "main_form_fixture.h"

#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <cstdio>

namespace {
constexpr double ByteLineTimeMs = 10.0 / 38400 * 1e3;

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Figures {
    double medianMs = 0;
    double lineMs = 0;
};

// Times start-up Refreshes against the emulator started with emulatorArgs.
bool TimeRefresh(const QStringList& emulatorArgs, int runs, Figures& figures)
{
    QList<double> measured;
    for (int run = 0; run < runs; ++run) {
        EmulatorProcess emu;
        if (!emu.start(emulatorArgs)) {
            std::fprintf(stderr, "kt52n-emu did not start\n");
            return false;
        }
        // The window is shown first with no port at all, so its start-up
        // costs stay out of the figure; then Refresh runs against the device.
        for (int n = 1; n <= 10; ++n)
            qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(), QByteArray());
        TMainForm form({});
        form.SelectPort(1);
        form.show();
        QCoreApplication::processEvents();
        qputenv("QUILLON_COM1", emu.linkPath().toLocal8Bit());
        const ReplyWatch replies(*form.Device);
        QElapsedTimer clock;
        clock.start();
        form.btnRefreshClick();
        // Done when the parameter record, the chain's last reply, is in.
        // Events are handled as they come (QTest::qWaitFor would sleep 10 ms
        // between its looks and swamp the figure); the timer bounds the wait.
        QTimer wake;
        wake.start(50);
        while (replies.Count(0x0A) == 0 && clock.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const bool done = replies.Count(0x0A) > 0;
        const double elapsed = clock.nsecsElapsed() / 1e6;
        if (!done) {
            std::fprintf(stderr, "the Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        measured.append(elapsed);
        // Every byte that crossed the line, both ways, at its wire time.
        qint64 bytes = 0;
        for (const QString& line : emu.frameLog().split('\n')) {
            const int rx = int(line.indexOf(" RX ")), tx = int(line.indexOf(" TX "));
            const int at = rx >= 0 ? rx : tx;
            if (at >= 0)
                bytes += line.mid(at + 4).split(' ', Qt::SkipEmptyParts).size();
        }
        figures.lineMs = bytes * ByteLineTimeMs;
    }
    figures.medianMs = Median(measured);
    return true;
}
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    Figures line, free;
    if (!TimeRefresh({"--throttle"}, runs, line) || !TimeRefresh({}, runs, free))
        return 1;
    std::printf("Refresh: port opened, identification, 4 channel reads, parameter read (8 round trips); "
                "median of %d runs\n", runs);
    std::printf("  at 38400 baud (emulator throttled)  %7.1f ms   line-time limit %7.1f ms\n", line.medianMs,
                line.lineMs);
    std::printf("  unthrottled (program + emulator + pseudo-terminal, no line time)  %7.1f ms\n", free.medianMs);
    return 0;
}
