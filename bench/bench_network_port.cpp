// A device behind a serial server against the same device on its own line, in
// one run: the core uploads a message and makes Refreshes straight on
// kt52n-emu's pseudo-terminal, then through ser2net on 127.0.0.1 (RFC 2217,
// then raw TCP), the emulator held to the line rate throughout. Prints each
// time and its ratio to the straight one beside the target.
//   bench_network_port [ROUNDS]

#include "bench_common.h"
#include "core/device.h"
#include "emulator_process.h"
#include "platform/any_com_port.h"
#include "ser2net_server.h"
#include "wav_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {
constexpr double Target = 1.02;
constexpr int RefreshesPerRound = 10;

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Runs one operation on the device and waits for its end: its wall time in
// seconds, or a negative number when it did not end done.
double Timed(TDevice& device, const std::function<void()>& start, int limitMs)
{
    QEventLoop loop;
    bool done = false;
    const QMetaObject::Connection ended =
        QObject::connect(&device, &TDevice::OperationEnded, &loop, [&](const TOperationResult& result) {
            done = result.Outcome == TOutcome::Done;
            loop.quit();
        });
    QTimer::singleShot(limitMs, &loop, &QEventLoop::quit);
    QElapsedTimer clock;
    clock.start();
    start();
    loop.exec();
    const double seconds = clock.nsecsElapsed() / 1e9;
    QObject::disconnect(ended);
    return done ? seconds : -1;
}

struct Way {
    const char* name;
    QString path;   // the device file, or the server's address
    std::vector<double> uploads;
    std::vector<double> refreshes;
};
}

int main(int argc, char** argv)
{
    const char usage[] = "Usage: bench_network_port [ROUNDS]";
    const char help[] =
        "Uploads a message of 80000 bytes of sound (ten seconds) and makes ten\n"
        "Refreshes, ROUNDS times (default 1), on kt52n-emu held to 38400 baud: straight on\n"
        "its pseudo-terminal, through ser2net with RFC 2217, and through ser2net raw. Prints\n"
        "the median times and the ratios to the straight ones beside the target (1.02).\n";
    const long rounds = CountArgument(argc, argv, usage, help, 1, 1, 20);
    const long bytes = 80000;
    QCoreApplication app(argc, argv);
    if (TSer2NetServer::Program().isEmpty()) {
        std::fprintf(stderr, "ser2net is not installed\n");
        return 1;
    }
    EmulatorProcess emu;
    if (!emu.start({"--throttle"})) {
        std::fprintf(stderr, "kt52n-emu did not start\n");
        return 1;
    }
    TSer2NetServer rfc2217, raw;
    std::vector<Way> ways{{"straight", emu.linkPath(), {}, {}},
                          {"RFC 2217", rfc2217.Start(emu.linkPath(), true), {}, {}},
                          {"raw TCP", raw.Start(emu.linkPath(), false), {}, {}}};
    for (const Way& way : ways) {
        if (way.path.isEmpty()) {
            std::fprintf(stderr, "ser2net did not start: %s%s\n", qPrintable(rfc2217.ErrorString()),
                         qPrintable(raw.ErrorString()));
            return 1;
        }
    }
    QTemporaryDir dir;
    const QString message = dir.filePath("message.wav");
    QFile wav(message);
    if (!wav.open(QIODevice::WriteOnly) || wav.write(MonoWav(Sound(int(bytes)))) < bytes)
        return 1;
    wav.close();

    const int uploadLimitMs = int(bytes * 10.0 / 38400 * 1000 * 3) + 30000;
    for (long round = 0; round < rounds; ++round) {
        for (Way& way : ways) {
            TDevice device(std::make_unique<TAnyComPort>());
            device.SelectDevicePath(way.path);
            if (Timed(device, [&] { device.Refresh(); }, 30000) < 0) {
                std::fprintf(stderr, "%s: the first Refresh failed\n", way.name);
                return 1;
            }
            for (int i = 0; i < RefreshesPerRound; ++i) {
                const double seconds = Timed(device, [&] { device.Refresh(); }, 30000);
                if (seconds < 0) {
                    std::fprintf(stderr, "%s: a Refresh failed\n", way.name);
                    return 1;
                }
                way.refreshes.push_back(seconds);
            }
            const double upload = Timed(device, [&] { device.UploadMessage(message, false); }, uploadLimitMs);
            if (upload < 0) {
                std::fprintf(stderr, "%s: the upload failed\n", way.name);
                return 1;
            }
            way.uploads.push_back(upload);
            device.ClosePort();
        }
    }

    const double straightUpload = Median(ways[0].uploads);
    const double straightRefresh = Median(ways[0].refreshes);
    std::printf("Upload of %ld bytes (median of %ld), Refresh (median of %ld), the emulator at 38400 baud:\n", bytes,
                rounds, rounds * RefreshesPerRound);
    for (const Way& way : ways) {
        const double upload = Median(way.uploads);
        const double refresh = Median(way.refreshes);
        std::printf("  %-9s upload %8.3f s  x%.3f   Refresh %7.2f ms  x%.3f   (target x%.2f: %s)\n", way.name, upload,
                    upload / straightUpload, refresh * 1000, refresh / straightRefresh, Target,
                    upload / straightUpload <= Target && refresh / straightRefresh <= Target ? "within" : "over");
    }
    return 0;
}
