// Whole program: the upload of a 60-second message (480,000 bytes) from the
// window to kt52n-emu with its exact 38400-baud line clock, without and with
// "/log", beside the line time of the same packets and replies.
//   bench_upload [BYTES]

#include "bench_common.h"
#include "emulator_process.h"
#include "main_form_fixture.h"
#include "platform/serial_com_port.h"
#include "wav_builder.h"

#include "core/commands/commands.h"
#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {
// Each byte costs ten bits on the wire, a start bit, eight data bits and a stop bit, or about 260
// us. The 480,000 sound bytes alone therefore take 125 s.
constexpr double ByteLineTimeS = 10.0 / 38400;
constexpr long DefaultBytes = 480000;   // a 60-second message
constexpr double QuietTarget = 1.02, LogTarget = 1.05;   // at most, x line time

const char Usage[] = "Usage: bench_upload [BYTES]";
const char Help[] =
    "Times the upload of a message of BYTES bytes of sound from the window to kt52n-emu,\n"
    "whose line clock gives every byte its 38400-baud wire time, from the start packet\n"
    "to the stop's reply: once quiet and once with \"/log\". Prints each time beside the\n"
    "line time of the same packets and replies, the program's CPU time a packet, and\n"
    "then for each ratio whether it is within its target (quiet 1.02, \"/log\" 1.05).\n"
    "The default message takes about five minutes.\n"
    "\n"
    "  BYTES       the message's sound bytes, 1 to 480000 (default 480000, 60 s at 8 kHz)\n"
    "  -h, --help  this text\n"
    "\n"
    "Exit status: 0 when both uploads were timed, whether within their targets or\n"
    "not; 1 when one failed; 64 for a bad argument.\n";

// Complete only after TimeUpload() has returned true; a failed run can leave measuredS set and the
// rest at zero.
struct Figures {
    double measuredS = 0;
    double lineS = 0;
    double cpuPerPacketUs = 0;
    int packets = 0;
};

// Counts the CPU time of all threads of this process. The emulator is a process of its own and is
// not in it, nor is time spent asleep waiting for events.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + now.tv_nsec / 1e9;
}

// Bytes of the frames from the start packet to the stop's reply, both ways,
// as the emulator's frame log has them.
qint64 UploadLineBytes(const EmulatorProcess& emu, int& packets)
{
    // Request and reply bytes can simply be added up, because each packet waits for its answer and
    // the two directions do not overlap.
    qint64 bytes = 0;
    bool inUpload = false;
    packets = 0;
    for (const QString& line : emu.frameLog().split('\n')) {
        const int rx = int(line.indexOf(" RX ")), tx = int(line.indexOf(" TX "));
        const int at = rx >= 0 ? rx : tx;
        if (at < 0)
            continue;
        // Skips the four characters of " RX " or " TX ", leaving one hex pair per frame byte. A
        // request has its command code at index 3; a reply has its status there and the code at
        // index 4.
        const QStringList frame = line.mid(at + 4).split(' ', Qt::SkipEmptyParts);
        if (rx >= 0 && frame.size() > 3 && frame.at(3) == "22")
            inUpload = true;
        if (!inUpload)
            continue;
        bytes += frame.size();
        if (rx >= 0)
            ++packets;
        // The stop's reply is already counted when the loop ends; the window's later traffic stays
        // out.
        if (tx >= 0 && frame.size() > 4 && frame.at(4) == "24")
            break;
    }
    return bytes;
}

// Runs one upload against a fresh emulator and a fresh window, so nothing carries over from the
// quiet run to the "/log" run. Every failure is reported on stderr before false is returned.
bool TimeUpload(const QString& wavPath, int bytes, const QStringList& args, Figures& figures)
{
    EmulatorProcess emu;
    if (!emu.start({"--throttle"})) {
        std::fprintf(stderr, "kt52n-emu did not start\n");
        return false;
    }
    // Port 1 leads to the emulator's link. Ports 2 to 10 get an empty value, which replaces
    // whatever the caller's environment held there.
    for (int n = 1; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(),
                n == 1 ? emu.linkPath().toLocal8Bit() : QByteArray());
    TMainForm form(args, nullptr, std::make_unique<TSerialComPort>());
    form.Device->BlockingWait = [](int) {};   // the Refresh after the stop is not the upload's
    const ReplyWatch replies(*form.Device);
    form.SelectPort(1);
    form.show();
    // WaitForMoreEvents sleeps until something happens, so without this 50 ms tick a silent device
    // would keep the loops below from ever checking their time limits.
    QTimer wake;
    wake.start(50);
    QElapsedTimer limit;
    limit.start();
    // Holds the upload back until the settings reply is in. Running out of the 10 s is no failure
    // here: the click is tried anyway.
    while (replies.Count(cmdGetAddSettings) == 0 && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    // An unlock counts only after a lock. Signals false, true, false give done as false, false,
    // true.
    bool started = false, done = false;
    QObject::connect(form.Device.get(), &TDevice::TransferLockChanged, [&](bool locked) {
        started = started || locked;
        done = started && !locked;
    });
    Inside(form).edtFileName()->setText(wavPath);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    // click() runs the button's directly connected slots before it returns, so the check below
    // expects the lock to have been taken by then.
    Inside(form).btnWriteFile()->click();
    // A refused file locks nothing: no upload to wait for.
    if (!started) {
        std::fprintf(stderr, "the upload did not start: %s\n", qPrintable(Inside(form).StatusPanel1()->text()));
        return false;
    }
    while (!done && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    // Both readings are taken before the emulator's state and log are fetched, so that work is not
    // charged to the upload.
    figures.measuredS = clock.nsecsElapsed() / 1e9;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    if (!done) {
        std::fprintf(stderr, "the upload did not finish\n");
        return false;
    }
    // A figure counts only for an upload that stored the whole message (the
    // last packet is filled up with silence).
    const QMap<QString, QString> stored = emu.state();
    // The declared size must match exactly, the stored one may be larger. With 93 bytes in the
    // first packet and 99 in each later one, 480,000 bytes are stored as 480,045. A missing entry
    // reads as 0 and fails.
    if (stored.value("message_declared_size").toInt() != bytes || stored.value("message_bytes").toInt() < bytes) {
        std::fprintf(stderr, "the device stored %s bytes of a message of %s, not of %d\n",
                     qPrintable(stored.value("message_bytes")), qPrintable(stored.value("message_declared_size")), bytes);
        return false;
    }
    figures.lineS = UploadLineBytes(emu, figures.packets) * ByteLineTimeS;
    figures.cpuPerPacketUs = figures.packets > 0 ? cpu * 1e6 / figures.packets : 0;
    return true;
}

// A ratio of 1 means the line was never idle: 127.5 s measured against 125 s of line time gives
// 1.02.
void Print(const char* name, const Figures& f, double target)
{
    std::printf("  %-10s %8.2f s   line-time limit %8.2f s   ratio %.4f (target %.2f)   %d packets, %.0f us CPU a packet\n",
                name, f.measuredS, f.lineS, f.measuredS / f.lineS, target, f.packets, f.cpuPerPacketUs);
}
}

int main(int argc, char** argv)
{
    const int bytes = int(CountArgument(argc, argv, Usage, Help, DefaultBytes, 1, DefaultBytes));
    // Must come before the QApplication is constructed, which is when Qt picks its platform
    // plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir dir;
    const QString wav = dir.filePath("message.wav");
    QFile file(wav);
    if (!file.open(QIODevice::WriteOnly) || file.write(MonoWav(Sound(bytes))) < 0)
        return 1;
    // Closing flushes the buffered sound to disk before the window opens the same path.
    file.close();
    Figures quiet, verbose;
    // Nothing is printed until both runs have succeeded, so the output never holds half a
    // comparison.
    if (!TimeUpload(wav, bytes, {}, quiet) || !TimeUpload(wav, bytes, {"/log"}, verbose))
        return 1;
    std::printf("Upload of %d bytes at 38400 baud (emulator's exact line clock), start packet to stop reply:\n", bytes);
    Print("quiet", quiet, QuietTarget);
    Print("/log", verbose, LogTarget);
    PrintVerdict("Upload, quiet", quiet.measuredS / quiet.lineS, "line time", QuietTarget);
    PrintVerdict("Upload with /log", verbose.measuredS / verbose.lineS, "line time", LogTarget);
    return 0;
}
