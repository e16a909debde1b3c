// Whole program: a Refresh (identification, four channel reads and
// the parameter read) against kt52n-emu with its line-rate throttle, beside
// the time the same bytes take on a 38400-baud line and beside a bare client
// that makes the same exchanges and does nothing else (the machine's floor):
// the start-up Refresh of a window shown as the program shows it, and a
// window's first and repeated Refresh.
//   bench_refresh [RUNS]

#include "bench_common.h"
#include "emulator_process.h"
#include "main_form_fixture.h"

#include "platform/serial_com_port.h"
#include "ui/formAbout.h"
#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <functional>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {
constexpr double ByteLineTimeMs = 10.0 / 38400 * 1e3;
// At most: a window's first and repeated Refresh, x line time; the start-up
// Refresh, x the bare client's time for the same exchanges.
constexpr double RefreshTarget = 1.05, StartUpTarget = 1.05;

const char Usage[] = "Usage: bench_refresh [RUNS]";
const char Help[] =
    "Times the window's Refresh (the port opened, the identification, 4 channel reads and\n"
    "the parameter read: 8 round trips) against kt52n-emu at its 38400-baud line rate:\n"
    "  start-up  the Refresh that a window made and shown as the program makes it at\n"
    "            start runs after its first paint, from its start to the parameter\n"
    "            record, and from show() to the same end;\n"
    "  first     a shown window's first Refresh (its channel pages made), from the click;\n"
    "  repeated  the Refresh after it;\n"
    "  bare      a client that makes the same exchanges with blocking reads and\n"
    "            nothing else (the machine's floor).\n"
    "Each is the median of RUNS runs, beside the line time of its bytes, with the\n"
    "program's CPU time and its own share of the wait; with the emulator spinning\n"
    "(the figures that count), sleeping between its events, and unthrottled. Then,\n"
    "for each figure, whether it is within its target: first and repeated Refresh\n"
    "1.05 x line time, start-up Refresh (from its start, and from show()) 1.05 x the\n"
    "bare client.\n"
    "\n"
    "  RUNS        runs of each measurement, 1 to 1000 (default 5)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when every figure was measured, whether within its target or\n"
    "not; 1 when a Refresh did not finish; 64 for a bad argument.\n";

double Median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    return values.at(values.size() / 2);
}

struct Figures {
    double medianMs = 0;
    double lineMs = 0;
    double cpuMs = 0;     // the program's own CPU time, median
    double ownMs = 0;     // the program's own share of the wait, median
    double openMs = 0;    // of which: from the click to the first command
    // The start-up Refresh only: from show() to the end, and the part of it
    // before the Refresh started (the window shown and first painted).
    double fromShowMs = 0;
    double beforeMs = 0;
};

double NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

double ProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + now.tv_nsec / 1e6;
}

// A command and the number of reply bytes that came for it.
struct Exchange {
    QByteArray command;
    int replyBytes = 0;
};

// The window's serial port with a stop-watch on it: when each data
// notification began and when each command went out. The time from a
// notification to the command it makes is the program's own share of the
// chain; what the line, the emulator and the waking of both processes take
// is the rest.
class TimedComPort : public TComPort {
public:
    TimedComPort()
    {
        port_.OnTrigger = [this](quint16 count) {
            notifiedAtMs_ = NowMs();
            if (OnTrigger)
                OnTrigger(count);
        };
        port_.OnPortOpen = [this] { if (OnPortOpen) OnPortOpen(); };
        port_.OnPortClose = [this] { if (OnPortClose) OnPortClose(); };
        port_.OnTriggerLineError = [this] { if (OnTriggerLineError) OnTriggerLineError(); };
    }
    bool IsOpen() const override { return port_.IsOpen(); }
    bool Open() override
    {
        if (openedAtMs_ == 0) {
            openedAtMs_ = NowMs();
            openedCpuMs_ = ProcessCpuMs();
        }
        port_.SetComNumber(ComNumber());
        const bool opened = port_.Open();
        lastError_ = port_.LastError();
        return opened;
    }
    void Close() override { port_.Close(); }
    quint8 GetChar() override
    {
        if (!script_.isEmpty())
            ++script_.last().replyBytes;
        return port_.GetChar();
    }
    QByteArray Read(quint16 count) override
    {
        QByteArray bytes = port_.Read(count);
        if (!script_.isEmpty())
            script_.last().replyBytes += int(bytes.size());
        return bytes;
    }
    void PutBlock(const QByteArray& bytes) override
    {
        script_.append({bytes, 0});
        port_.PutBlock(bytes);
        const double now = NowMs();
        if (sends_++ == 0)
            openMs_ = now - clickAtMs_;
        else
            ownMs_ += now - notifiedAtMs_;
    }
    bool StartLog(const QString& path) override { return port_.StartLog(path); }

    void StartTiming()
    {
        script_.clear();
        clickAtMs_ = NowMs();
        sends_ = 0;
        openMs_ = ownMs_ = openedAtMs_ = openedCpuMs_ = 0;
    }
    // The share of the notification that ended the chain, up to its end.
    void StopTiming() { ownMs_ += NowMs() - notifiedAtMs_; }
    double OpenMs() const { return openMs_; }
    double OwnMs() const { return openMs_ + ownMs_; }
    // When the timed chain opened the port first (its Refresh started), on
    // the clock and in the process's CPU time.
    double OpenedAtMs() const { return openedAtMs_; }
    double OpenedCpuMs() const { return openedCpuMs_; }
    // The commands of the last timed chain, each with the reply bytes read
    // after it.
    const QList<Exchange>& Script() const { return script_; }

private:
    TSerialComPort port_;
    QList<Exchange> script_;
    double clickAtMs_ = 0, notifiedAtMs_ = 0, openMs_ = 0, ownMs_ = 0, openedAtMs_ = 0, openedCpuMs_ = 0;
    int sends_ = 0;
};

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

// COM1 leads to link (nowhere when it is empty), COM2..COM10 nowhere.
void PointCom1At(const QString& link)
{
    for (int n = 1; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(),
                n == 1 ? link.toLocal8Bit() : QByteArray());
}

// Handles events as they come until done; false when it is not after 10 s.
// QTest::qWaitFor would sleep 10 ms between its looks and swamp the figure.
bool HandleEventsUntil(const std::function<bool()>& done)
{
    QElapsedTimer clock;
    clock.start();
    QTimer wake;   // bounds each wait
    wake.start(50);
    while (!done() && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return done();
}

// Until the parameter record (the chain's last reply) has been handled more
// than before times.
bool AwaitParameterRecord(const ReplyWatch& replies, int before)
{
    return HandleEventsUntil([&] { return replies.Count(0x0A) > before; });
}

// The parameter record ends the chain: the port's stop-watch stops inside
// the notification that brought it.
QMetaObject::Connection StopAtParameterRecord(TMainForm& form, TimedComPort& port)
{
    return QObject::connect(form.Device.get(), &TDevice::ReplyRouted, [&port](quint8 code) {
        if (code == 0x0A)
            port.StopTiming();
    });
}

// One Refresh of the window, from the click to the parameter record (the
// chain's last reply); false when it did not finish.
bool TimeOneRefresh(TMainForm& form, TimedComPort& port, const ReplyWatch& replies,
                    double& elapsedMs, double& cpuMs)
{
    const int before = replies.Count(0x0A);
    const QMetaObject::Connection last = StopAtParameterRecord(form, port);
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer clock;
    clock.start();
    port.StartTiming();
    form.btnRefreshClick();
    const bool finished = AwaitParameterRecord(replies, before);
    elapsedMs = clock.nsecsElapsed() / 1e6;
    cpuMs = ProcessCpuMs() - cpuBefore;
    QObject::disconnect(last);
    return finished;
}

// The start-up Refresh as a started program makes it: the window made as
// program_main.cpp makes it (the port searched from COM1, the About window
// beside it) and shown with the device on COM1. Its Refresh is timed from
// its start (the port opened, after the window's first paint) to the
// parameter record; refreshMs, cpuMs and ownMs are its own, fromShowMs runs
// from show() to the same end. script: its exchanges.
struct StartUpRun {
    double refreshMs = 0, fromShowMs = 0, beforeMs = 0, cpuMs = 0, ownMs = 0, openMs = 0;
    QList<Exchange> script;
};

bool TimeStartUpRefresh(const QString& linkPath, StartUpRun& run)
{
    PointCom1At(linkPath);
    TForm2 about;
    auto* port = new TimedComPort;
    TMainForm form({}, nullptr, std::unique_ptr<TComPort>(port));
    form.Form2 = &about;
    const ReplyWatch replies(*form.Device);
    const QMetaObject::Connection last = StopAtParameterRecord(form, *port);
    port->StartTiming();
    const double shownAtMs = NowMs();
    form.show();
    const bool finished = AwaitParameterRecord(replies, 0);
    const double endMs = NowMs(), endCpuMs = ProcessCpuMs();
    QObject::disconnect(last);
    port->Close();
    if (!finished || port->OpenedAtMs() == 0)
        return false;
    // The port's own-share clock runs from show(): what came before the
    // Refresh is not the Refresh's.
    run.beforeMs = port->OpenedAtMs() - shownAtMs;
    run.refreshMs = endMs - port->OpenedAtMs();
    run.fromShowMs = endMs - shownAtMs;
    run.cpuMs = endCpuMs - port->OpenedCpuMs();
    run.ownMs = port->OwnMs() - run.beforeMs;
    run.openMs = port->OpenMs() - run.beforeMs;
    run.script = port->Script();
    return true;
}

bool SameCommands(const QList<Exchange>& a, const QList<Exchange>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                      [](const Exchange& x, const Exchange& y) { return x.command == y.command; });
}

// The same exchanges without the program: the line opened and set as the
// window sets it, each command written and its reply read with blocking
// calls, no event loop, no handling. Its time over the line time is what the
// machine itself adds (waking for each reply, the pseudo-terminal, the
// emulator), the floor for any program. False when a reply does not come.
bool TimeBareExchanges(const QString& linkPath, const QList<Exchange>& script, double& elapsedMs)
{
    const double startMs = NowMs();
    const int fd = ::open(QFile::encodeName(linkPath).constData(), O_RDWR | O_NOCTTY);
    if (fd < 0)
        return false;
    termios tio{};
    tcgetattr(fd, &tio);
    cfmakeraw(&tio);
    cfsetispeed(&tio, B38400);
    cfsetospeed(&tio, B38400);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    tcsetattr(fd, TCSANOW, &tio);
    bool complete = true;
    char buffer[256];
    for (const Exchange& exchange : script) {
        if (::write(fd, exchange.command.constData(), size_t(exchange.command.size())) != exchange.command.size()) {
            complete = false;
            break;
        }
        for (int got = 0; got < exchange.replyBytes && complete;) {
            pollfd wait{fd, POLLIN, 0};
            const ssize_t n = ::poll(&wait, 1, 2000) == 1
                                  ? ::read(fd, buffer, size_t(std::min<int>(int(sizeof buffer), exchange.replyBytes - got)))
                                  : -1;
            complete = n > 0;
            got += int(std::max<ssize_t>(n, 0));
        }
        if (!complete)
            break;
    }
    elapsedMs = NowMs() - startMs;
    ::close(fd);
    return complete;
}

// Times the start-up Refresh of a window shown with the device there, then
// a window's first Refresh (its channel pages are made) and the Refresh
// after it, against the emulator started with emulatorArgs.
bool TimeRefresh(const QStringList& emulatorArgs, int runs, Figures& startUp, Figures& first, Figures& repeated,
                 Figures& bare)
{
    QList<double> bareMs, firstMs, repeatedMs, firstCpu, repeatedCpu, firstOwn, repeatedOwn, firstOpen, repeatedOpen;
    QList<double> startUpMs, startUpFromShow, startUpBefore, startUpCpu, startUpOwn, startUpOpen;
    for (int run = 0; run < runs; ++run) {
        EmulatorProcess emu;
        if (!emu.start(emulatorArgs)) {
            std::fprintf(stderr, "kt52n-emu did not start\n");
            return false;
        }
        StartUpRun started;
        if (!TimeStartUpRefresh(emu.linkPath(), started)) {
            std::fprintf(stderr, "the start-up Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        startUpMs.append(started.refreshMs);
        startUpFromShow.append(started.fromShowMs);
        startUpBefore.append(started.beforeMs);
        startUpCpu.append(started.cpuMs);
        startUpOwn.append(started.ownMs);
        startUpOpen.append(started.openMs);
        const qint64 startUpBytes = LineBytes(emu);
        startUp.lineMs = startUpBytes * ByteLineTimeMs;
        // Then a window that is shown first with no port at all, so that its
        // start-up costs stay out of the figure; Refresh runs against the
        // device after that.
        PointCom1At(QString());
        auto* port = new TimedComPort;
        TMainForm form({}, nullptr, std::unique_ptr<TComPort>(port));
        form.SelectPort(1);
        form.show();
        // Its start-up Refresh, after the first paint, finds no port.
        if (!HandleEventsUntil([port] { return port->OpenedAtMs() != 0; })) {
            std::fprintf(stderr, "the start-up Refresh of the window without a port did not run\n");
            return false;
        }
        QCoreApplication::processEvents();
        PointCom1At(emu.linkPath());
        const ReplyWatch replies(*form.Device);
        double ms = 0, cpu = 0;
        if (!TimeOneRefresh(form, *port, replies, ms, cpu)) {
            std::fprintf(stderr, "the Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        firstMs.append(ms);
        firstCpu.append(cpu);
        const QList<Exchange> script = port->Script();
        // The bare client's exchanges stand for the start-up Refresh's too.
        if (!SameCommands(script, started.script)) {
            std::fprintf(stderr, "the start-up Refresh and the first one sent different commands\n");
            return false;
        }
        firstOwn.append(port->OwnMs());
        firstOpen.append(port->OpenMs());
        const qint64 firstBytes = LineBytes(emu);
        first.lineMs = (firstBytes - startUpBytes) * ByteLineTimeMs;
        // What the first Refresh left for the event loop (its repaints) is
        // done before the next one starts, as before an operator's click.
        QCoreApplication::processEvents();
        if (!TimeOneRefresh(form, *port, replies, ms, cpu)) {
            std::fprintf(stderr, "the repeated Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        repeatedMs.append(ms);
        repeatedCpu.append(cpu);
        repeatedOwn.append(port->OwnMs());
        repeatedOpen.append(port->OpenMs());
        repeated.lineMs = (LineBytes(emu) - firstBytes) * ByteLineTimeMs;
        // The first Refresh's exchanges once more, by a bare client on the
        // port the window lets go of.
        port->Close();
        const qint64 bytesBefore = LineBytes(emu);
        if (!TimeBareExchanges(emu.linkPath(), script, ms)) {
            std::fprintf(stderr, "the bare exchanges did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        bareMs.append(ms);
        bare.lineMs = (LineBytes(emu) - bytesBefore) * ByteLineTimeMs;
    }
    bare.medianMs = Median(bareMs);
    startUp.medianMs = Median(startUpMs);
    startUp.fromShowMs = Median(startUpFromShow);
    startUp.beforeMs = Median(startUpBefore);
    startUp.cpuMs = Median(startUpCpu);
    startUp.ownMs = Median(startUpOwn);
    startUp.openMs = Median(startUpOpen);
    first.medianMs = Median(firstMs);
    repeated.medianMs = Median(repeatedMs);
    first.cpuMs = Median(firstCpu);
    repeated.cpuMs = Median(repeatedCpu);
    first.ownMs = Median(firstOwn);
    repeated.ownMs = Median(repeatedOwn);
    first.openMs = Median(firstOpen);
    repeated.openMs = Median(repeatedOpen);
    return true;
}

// target: at most, x line time; 0 where the figure is for comparison only.
void Print(const char* name, const Figures& f, double target)
{
    std::printf("  %-9s at 38400 baud %7.1f ms   line-time limit %7.1f ms   ratio %.3f",
                name, f.medianMs, f.lineMs, f.medianMs / f.lineMs);
    if (target > 0)
        std::printf(" (target %.2f)", target);
    std::printf("   program CPU %.1f ms\n", f.cpuMs);
    // The program's own share: from the click to the first command (the port
    // closed and opened again) and from each notification to the command it
    // sends; the rest over the line time is the emulator's and the kernel's
    // (waking two processes for each round trip).
    std::printf("  %-9s program's own share %.2f ms (port reopened and first command %.2f ms): "
                "line time + own share = ratio %.3f; other processes and wake-ups %.2f ms\n",
                "", f.ownMs, f.openMs, (f.lineMs + f.ownMs) / f.lineMs, f.medianMs - f.lineMs - f.ownMs);
}

// The start-up Refresh: its own time against the bare client's, and the
// time from show() to the same end.
void PrintStartUp(const Figures& f, const Figures& bare, double target)
{
    std::printf("  %-9s at 38400 baud %7.1f ms   line-time limit %7.1f ms   ratio %.3f, %.3f x the bare client",
                "start-up", f.medianMs, f.lineMs, f.medianMs / f.lineMs, f.medianMs / bare.medianMs);
    if (target > 0)
        std::printf(" (target %.2f)", target);
    std::printf("   program CPU %.1f ms\n", f.cpuMs);
    std::printf("  %-9s program's own share %.2f ms (port opened and first command %.2f ms); from show() %.1f ms "
                "(%.3f x the bare client), of which %.1f ms before the Refresh (the window shown and painted)\n",
                "", f.ownMs, f.openMs, f.fromShowMs, f.fromShowMs / bare.medianMs, f.beforeMs);
}

// The floor: the first Refresh's exchanges by a client that does nothing else.
void PrintBare(const Figures& f)
{
    std::printf("  bare      at 38400 baud %7.1f ms   line-time limit %7.1f ms   ratio %.3f "
                "(the same exchanges, blocking reads, no program: the machine's floor)\n",
                f.medianMs, f.lineMs, f.medianMs / f.lineMs);
}
}

int main(int argc, char** argv)
{
    const int runs = int(CountArgument(argc, argv, Usage, Help, 5, 1, 1000));
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // Spinning, the emulator sees each request the moment it is written and
    // writes each reply byte at its due time, so that what is left over the
    // line time is the program's (its own work and its wake-ups). Sleeping,
    // the emulator's own wake-ups (one for the request, one for the reply's
    // last byte) add to every round trip as well: those figures are for
    // comparison, the targets are for the spinning ones.
    Figures startUp, first, repeated, bare, sleepingStartUp, sleepingFirst, sleepingRepeated, sleepingBare,
        freeStartUp, freeFirst, freeRepeated, freeBare;
    if (!TimeRefresh({"--throttle", "--spin"}, runs, startUp, first, repeated, bare)
        || !TimeRefresh({"--throttle"}, runs, sleepingStartUp, sleepingFirst, sleepingRepeated, sleepingBare)
        || !TimeRefresh({}, runs, freeStartUp, freeFirst, freeRepeated, freeBare))
        return 1;
    std::printf("Refresh: port opened, identification, 4 channel reads, parameter read (8 round trips); "
                "median of %d runs\n", runs);
    std::printf(" emulator spinning (a request seen when written, each reply byte leaving on time):\n");
    PrintStartUp(startUp, bare, StartUpTarget);
    Print("first", first, RefreshTarget);
    Print("repeated", repeated, RefreshTarget);
    PrintBare(bare);
    std::printf(" emulator sleeping between events (its wake-ups add to each round trip):\n");
    PrintStartUp(sleepingStartUp, sleepingBare, 0);
    Print("first", sleepingFirst, 0);
    Print("repeated", sleepingRepeated, 0);
    PrintBare(sleepingBare);
    std::printf("  unthrottled (program + emulator + pseudo-terminal, no line time): start-up %.1f ms (own share %.2f ms), "
                "first %.1f ms (own share %.2f ms), repeated %.1f ms (own share %.2f ms), bare client %.1f ms\n",
                freeStartUp.medianMs, freeStartUp.ownMs, freeFirst.medianMs, freeFirst.ownMs, freeRepeated.medianMs,
                freeRepeated.ownMs, freeBare.medianMs);
    std::printf("Targets (emulator spinning, median of %d runs):\n", runs);
    PrintVerdict("Start-up Refresh", startUp.medianMs / bare.medianMs, "bare client", StartUpTarget);
    // The same end from show(): the window's own showing and first paint
    // (5-6 ms, which the bare client has nothing of) count as well.
    PrintVerdict("Start-up Refresh from show()", startUp.fromShowMs / bare.medianMs, "bare client", StartUpTarget);
    PrintVerdict("First Refresh", first.medianMs / first.lineMs, "line time", RefreshTarget);
    PrintVerdict("Repeated Refresh", repeated.medianMs / repeated.lineMs, "line time", RefreshTarget);
    return 0;
}
