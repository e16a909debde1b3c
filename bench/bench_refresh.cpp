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
#include <ctime>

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
    double cpuMs = 0;   // the program's own CPU time, median
};

double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

// Bytes that crossed the line so far, both ways, as the emulator logged them.
qint64 LineBytes(const EmulatorProcess& emu)
{
    qint64 bytes = 0;
    for (const QString& line : emu.frameLog().split('\n')) {
        const int rx = int(line.indexOf(" RX ")), tx = int(line.indexOf(" TX "));
        const int at = rx >= 0 ? rx : tx;
        if (at >= 0)
            bytes += line.mid(at + 4).split(' ', Qt::SkipEmptyParts).size();
    }
    return bytes;
}

// One Refresh of the window, from the click to the parameter record (the
// chain's last reply); false when it did not finish.
bool TimeOneRefresh(TMainForm& form, const ReplyWatch& replies, double& elapsedMs, double& cpuMs)
{
    const int before = replies.Count(0x0A);
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer clock;
    clock.start();
    form.btnRefreshClick();
    // Events are handled as they come (QTest::qWaitFor would sleep 10 ms
    // between its looks and swamp the figure); the timer bounds the wait.
    QTimer wake;
    wake.start(50);
    while (replies.Count(0x0A) == before && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    elapsedMs = clock.nsecsElapsed() / 1e6;
    cpuMs = ProcessCpuMs() - cpuBefore;
    return replies.Count(0x0A) > before;
}

// Times start-up Refreshes (the first of a window: the channel pages are
// made) and the Refresh after it against the emulator started with emulatorArgs.
bool TimeRefresh(const QStringList& emulatorArgs, int runs, Figures& first, Figures& repeated)
{
    QList<double> firstMs, repeatedMs, firstCpu, repeatedCpu;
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
        double ms = 0, cpu = 0;
        if (!TimeOneRefresh(form, replies, ms, cpu)) {
            std::fprintf(stderr, "the Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        firstMs.append(ms);
        firstCpu.append(cpu);
        const qint64 firstBytes = LineBytes(emu);
        first.lineMs = firstBytes * ByteLineTimeMs;
        // What the first Refresh left for the event loop (its repaints) is
        // done before the next one starts, as before an operator's click.
        QCoreApplication::processEvents();
        if (!TimeOneRefresh(form, replies, ms, cpu)) {
            std::fprintf(stderr, "the repeated Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        repeatedMs.append(ms);
        repeatedCpu.append(cpu);
        repeated.lineMs = (LineBytes(emu) - firstBytes) * ByteLineTimeMs;
    }
    first.medianMs = Median(firstMs);
    repeated.medianMs = Median(repeatedMs);
    first.cpuMs = Median(firstCpu);
    repeated.cpuMs = Median(repeatedCpu);
    return true;
}

void Print(const char* name, const Figures& f, double target)
{
    std::printf("  %-9s at 38400 baud (emulator throttled) %7.1f ms   line-time limit %7.1f ms   ratio %.3f (target %.2f)   program CPU %.1f ms\n",
                name, f.medianMs, f.lineMs, f.medianMs / f.lineMs, target, f.cpuMs);
}
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    Figures first, repeated, freeFirst, freeRepeated;
    if (!TimeRefresh({"--throttle"}, runs, first, repeated) || !TimeRefresh({}, runs, freeFirst, freeRepeated))
        return 1;
    std::printf("Refresh: port opened, identification, 4 channel reads, parameter read (8 round trips); "
                "median of %d runs\n", runs);
    Print("first", first, 1.05);
    Print("repeated", repeated, 1.05);
    std::printf("  unthrottled (program + emulator + pseudo-terminal, no line time): first %.1f ms, repeated %.1f ms\n",
                freeFirst.medianMs, freeRepeated.medianMs);
    return 0;
}
