// Whole program: a Refresh (identification, four channel reads and
// the parameter read) against kt52n-emu with its line-rate throttle, beside
// the time the same bytes take on a 38400-baud line and beside a bare client
// that makes the same exchanges and does nothing else (the machine's floor).

#include "emulator_process.h"
#include "main_form_fixture.h"

#include "platform/serial_com_port.h"
#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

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
    double cpuMs = 0;     // the program's own CPU time, median
    double ownMs = 0;     // the program's own share of the wait, median
    double openMs = 0;    // of which: from the click to the first command
};

double NowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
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
        openMs_ = ownMs_ = 0;
    }
    // The share of the notification that ended the chain, up to its end.
    void StopTiming() { ownMs_ += NowMs() - notifiedAtMs_; }
    double OpenMs() const { return openMs_; }
    double OwnMs() const { return openMs_ + ownMs_; }
    // The commands of the last timed chain, each with the reply bytes read
    // after it.
    const QList<Exchange>& Script() const { return script_; }

private:
    TSerialComPort port_;
    QList<Exchange> script_;
    double clickAtMs_ = 0, notifiedAtMs_ = 0, openMs_ = 0, ownMs_ = 0;
    int sends_ = 0;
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
bool TimeOneRefresh(TMainForm& form, TimedComPort& port, const ReplyWatch& replies,
                    double& elapsedMs, double& cpuMs)
{
    const int before = replies.Count(0x0A);
    // The parameter record ends the chain: the stop-watch stops inside the
    // notification that brought it.
    const QMetaObject::Connection last = QObject::connect(form.Device.get(), &TDevice::ReplyRouted, [&](quint8 code) {
        if (code == 0x0A)
            port.StopTiming();
    });
    const double cpuBefore = ProcessCpuMs();
    QElapsedTimer clock;
    clock.start();
    port.StartTiming();
    form.btnRefreshClick();
    // Events are handled as they come (QTest::qWaitFor would sleep 10 ms
    // between its looks and swamp the figure); the timer bounds the wait.
    QTimer wake;
    wake.start(50);
    while (replies.Count(0x0A) == before && clock.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    elapsedMs = clock.nsecsElapsed() / 1e6;
    cpuMs = ProcessCpuMs() - cpuBefore;
    QObject::disconnect(last);
    return replies.Count(0x0A) > before;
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

// Times start-up Refreshes (the first of a window: the channel pages are
// made) and the Refresh after it against the emulator started with emulatorArgs.
bool TimeRefresh(const QStringList& emulatorArgs, int runs, Figures& first, Figures& repeated, Figures& bare)
{
    QList<double> bareMs, firstMs, repeatedMs, firstCpu, repeatedCpu, firstOwn, repeatedOwn, firstOpen, repeatedOpen;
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
        auto* port = new TimedComPort;
        TMainForm form({}, nullptr, std::unique_ptr<TComPort>(port));
        form.SelectPort(1);
        form.show();
        QCoreApplication::processEvents();
        qputenv("QUILLON_COM1", emu.linkPath().toLocal8Bit());
        const ReplyWatch replies(*form.Device);
        double ms = 0, cpu = 0;
        if (!TimeOneRefresh(form, *port, replies, ms, cpu)) {
            std::fprintf(stderr, "the Refresh did not finish:\n%s\n", qPrintable(emu.frameLog()));
            return false;
        }
        firstMs.append(ms);
        firstCpu.append(cpu);
        const QList<Exchange> script = port->Script();
        firstOwn.append(port->OwnMs());
        firstOpen.append(port->OpenMs());
        const qint64 firstBytes = LineBytes(emu);
        first.lineMs = firstBytes * ByteLineTimeMs;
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

void Print(const char* name, const Figures& f, double target)
{
    std::printf("  %-9s at 38400 baud %7.1f ms   line-time limit %7.1f ms   ratio %.3f (target %.2f)   program CPU %.1f ms\n",
                name, f.medianMs, f.lineMs, f.medianMs / f.lineMs, target, f.cpuMs);
    // The program's own share: from the click to the first command (the port
    // closed and opened again) and from each notification to the command it
    // sends; the rest over the line time is the emulator's and the kernel's
    // (waking two processes for each round trip).
    std::printf("  %-9s program's own share %.2f ms (port reopened and first command %.2f ms): "
                "line time + own share = ratio %.3f; other processes and wake-ups %.2f ms\n",
                "", f.ownMs, f.openMs, (f.lineMs + f.ownMs) / f.lineMs, f.medianMs - f.lineMs - f.ownMs);
}
}

// The floor: the first Refresh's exchanges by a client that does nothing else.
void PrintBare(const Figures& f)
{
    std::printf("  bare      at 38400 baud %7.1f ms   line-time limit %7.1f ms   ratio %.3f "
                "(the same exchanges, blocking reads, no program: the machine's floor)\n",
                f.medianMs, f.lineMs, f.medianMs / f.lineMs);
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int runs = argc > 1 ? atoi(argv[1]) : 5;
    // Spinning, the emulator sees each request the moment it is written and
    // writes each reply byte at its due time, so that what is left over the
    // line time is the program's (its own work and its wake-ups). Sleeping,
    // the emulator's own wake-ups (one for the request, one for the reply's
    // last byte) add to every round trip as well.
    Figures first, repeated, bare, sleepingFirst, sleepingRepeated, sleepingBare, freeFirst, freeRepeated, freeBare;
    if (!TimeRefresh({"--throttle", "--spin"}, runs, first, repeated, bare)
        || !TimeRefresh({"--throttle"}, runs, sleepingFirst, sleepingRepeated, sleepingBare)
        || !TimeRefresh({}, runs, freeFirst, freeRepeated, freeBare))
        return 1;
    std::printf("Refresh: port opened, identification, 4 channel reads, parameter read (8 round trips); "
                "median of %d runs\n", runs);
    std::printf(" emulator spinning (a request seen when written, each reply byte leaving on time):\n");
    Print("first", first, 1.05);
    Print("repeated", repeated, 1.05);
    PrintBare(bare);
    std::printf(" emulator sleeping between events (its wake-ups add to each round trip):\n");
    Print("first", sleepingFirst, 1.05);
    Print("repeated", sleepingRepeated, 1.05);
    PrintBare(sleepingBare);
    std::printf("  unthrottled (program + emulator + pseudo-terminal, no line time): first %.1f ms (own share %.2f ms), "
                "repeated %.1f ms (own share %.2f ms), bare client %.1f ms\n",
                freeFirst.medianMs, freeFirst.ownMs, freeRepeated.medianMs, freeRepeated.ownMs, freeBare.medianMs);
    return 0;
}
