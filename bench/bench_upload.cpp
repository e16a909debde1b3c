// Whole program: the upload of a 60-second message (480,000 bytes) from the
// window to kt52n-emu with its exact 38400-baud line clock, without and with
// "/log", beside the line time of the same packets and replies.
//   bench_upload [BYTES]

#include "emulator_process.h"
#include "main_form_fixture.h"
#include "wav_builder.h"

#include "core/commands/commands.h"
#include "ui/main.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>
#include <ctime>

namespace {
constexpr double ByteLineTimeS = 10.0 / 38400;

struct Figures {
    double measuredS = 0;
    double lineS = 0;
    double cpuPerPacketUs = 0;
    int packets = 0;
};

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
    qint64 bytes = 0;
    bool inUpload = false;
    packets = 0;
    for (const QString& line : emu.frameLog().split('\n')) {
        const int rx = int(line.indexOf(" RX ")), tx = int(line.indexOf(" TX "));
        const int at = rx >= 0 ? rx : tx;
        if (at < 0)
            continue;
        const QStringList frame = line.mid(at + 4).split(' ', Qt::SkipEmptyParts);
        if (rx >= 0 && frame.size() > 3 && frame.at(3) == "22")
            inUpload = true;
        if (!inUpload)
            continue;
        bytes += frame.size();
        if (rx >= 0)
            ++packets;
        if (tx >= 0 && frame.size() > 4 && frame.at(4) == "24")
            break;
    }
    return bytes;
}

bool TimeUpload(const QString& wavPath, const QStringList& args, Figures& figures)
{
    EmulatorProcess emu;
    if (!emu.start({"--throttle"})) {
        std::fprintf(stderr, "kt52n-emu did not start\n");
        return false;
    }
    for (int n = 1; n <= 10; ++n)
        qputenv(QByteArray("QUILLON_COM" + QByteArray::number(n)).constData(),
                n == 1 ? emu.linkPath().toLocal8Bit() : QByteArray());
    TMainForm form(args);
    form.Device->BlockingWait = [](int) {};   // the Refresh after the stop is not the upload's
    const ReplyWatch replies(*form.Device);
    form.SelectPort(1);
    form.show();
    QTimer wake;
    wake.start(50);
    QElapsedTimer limit;
    limit.start();
    while (replies.Count(cmdGetAddSettings) == 0 && limit.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    bool done = false;
    QObject::connect(form.Device.get(), &TDevice::TransferLockChanged, [&](bool locked) { done = !locked; });
    form.edtFileName->setText(wavPath);
    const double cpuBefore = ProcessCpuSeconds();
    QElapsedTimer clock;
    clock.start();
    form.btnWriteFile->click();
    while (!done && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    figures.measuredS = clock.nsecsElapsed() / 1e9;
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    if (!done) {
        std::fprintf(stderr, "the upload did not finish\n");
        return false;
    }
    figures.lineS = UploadLineBytes(emu, figures.packets) * ByteLineTimeS;
    figures.cpuPerPacketUs = figures.packets > 0 ? cpu * 1e6 / figures.packets : 0;
    return true;
}

void Print(const char* name, const Figures& f, double target)
{
    std::printf("  %-10s %8.2f s   line-time limit %8.2f s   ratio %.4f (target %.2f)   %d packets, %.0f us CPU a packet\n",
                name, f.measuredS, f.lineS, f.measuredS / f.lineS, target, f.packets, f.cpuPerPacketUs);
}
}

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int bytes = argc > 1 ? atoi(argv[1]) : 480000;
    QTemporaryDir dir;
    const QString wav = dir.filePath("message.wav");
    QFile file(wav);
    if (!file.open(QIODevice::WriteOnly) || file.write(MonoWav(Sound(bytes))) < 0)
        return 1;
    file.close();
    Figures quiet, verbose;
    if (!TimeUpload(wav, {}, quiet) || !TimeUpload(wav, {"/log"}, verbose))
        return 1;
    std::printf("Upload of %d bytes at 38400 baud (emulator's exact line clock), start packet to stop reply:\n", bytes);
    Print("quiet", quiet, 1.02);
    Print("/log", verbose, 1.05);
    return 0;
}
