// A profile restored with its greeting on four devices at once, beside the
// same restore on one device, in one run: quillon-cli serves every device in
// one event loop, so four devices, each held to the line rate, should take
// hardly longer than one. Prints both wall times and their ratio beside the
// target.

#include "bench_common.h"
#include "emulator_process.h"
#include "wav_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <vector>

namespace {
constexpr int GreetingSeconds = 20;
constexpr int Devices = 4;
constexpr double Target = 1.10;

// Runs quillon-cli with no COM number leading anywhere; its wall time in
// seconds, or a negative number when it failed.
double TimedCli(const QStringList& args)
{
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (int n = 1; n <= 10; ++n)
        env.insert(QString("QUILLON_COM%1").arg(n), QString());
    cli.setProcessEnvironment(env);
    QElapsedTimer clock;
    clock.start();
    cli.start(QUILLON_BIN_DIR "/quillon-cli", args);
    if (!cli.waitForStarted() || !cli.waitForFinished(15 * 60 * 1000) || cli.exitStatus() != QProcess::NormalExit ||
        cli.exitCode() != 0) {
        std::fprintf(stderr, "quillon-cli %s failed:\n%s%s\n", qPrintable(args.join(' ')),
                     cli.readAllStandardOutput().constData(), cli.readAllStandardError().constData());
        return -1;
    }
    return clock.elapsed() / 1000.0;
}
}

int main(int argc, char** argv)
{
    const long rounds = CountArgument(
        argc, argv, "Usage: bench_many_devices [ROUNDS]",
        "Restores a profile with a 20-second greeting on one emulated device, then on\n"
        "four at once (each held to 38400 baud), ROUNDS times (default 1), and prints\n"
        "the wall times and their ratio beside the target.\n",
        1, 1, 20);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    std::vector<std::unique_ptr<EmulatorProcess>> devices;
    for (int i = 0; i < Devices; ++i) {
        devices.push_back(std::make_unique<EmulatorProcess>());
        if (!devices.back()->start({"--throttle", "--serial", QString("050%1").arg(i)})) {
            std::fprintf(stderr, "kt52n-emu did not start\n");
            return 1;
        }
    }
    const QString greeting = dir.filePath("greeting.wav");
    QFile wav(greeting);
    const QByteArray sound = Sound(GreetingSeconds * 8000);
    if (!wav.open(QIODevice::WriteOnly) || wav.write(MonoWav(sound)) < sound.size())
        return 1;
    wav.close();
    const QString profile = dir.filePath("profile.json");
    if (TimedCli({"--port", devices[0]->linkPath(), "backup", "--message", greeting, profile}) < 0)
        return 1;

    const QStringList restore{"--yes", "--any-serial", "restore", "--with-message", profile};
    double one = 0;
    double all = 0;
    for (long round = 0; round < rounds; ++round) {
        const double single = TimedCli(restore + QStringList{"--port", devices[0]->linkPath()});
        QStringList many = restore;
        for (const auto& device : devices)
            many << "--port" << device->linkPath();
        const double four = TimedCli(many);
        if (single < 0 || four < 0)
            return 1;
        std::printf("round %ld: one device %.2f s, four devices %.2f s\n", round + 1, single, four);
        one += single;
        all += four;
    }
    std::printf("Restore with a %d s greeting: one device %.2f s, %d devices at once %.2f s\n", GreetingSeconds,
                one / rounds, Devices, all / rounds);
    PrintVerdict("Four devices at once", all / one, "one device's wall time", Target);
    return 0;
}
