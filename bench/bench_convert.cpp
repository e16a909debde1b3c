// The conversion of recordings into the device's message beside sox, the
// tool users would otherwise reach for, on the same files in the same run:
// a 60-second 44.1 kHz stereo 16-bit WAV and a 60-second MP3; and the
// signal-to-noise of a 1 kHz tone after each.
//   bench_convert [RUNS]

#include "bench_common.h"
#include "core/conversion/message_conversion.h"
#include "sound_builder.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>
#include <optional>

namespace {
constexpr int InputRate = 44100;
constexpr int Seconds = 60;
constexpr double SoxTarget = 1.0;        // at most, x sox's time
constexpr double LengthTarget = 0.01;    // at most, x the audio's length

const char Usage[] = "Usage: bench_convert [RUNS]";
const char Help[] =
    "Converts a 60-second 44.1 kHz stereo 16-bit WAV and a 60-second MP3 into the\n"
    "device's message (8000 Hz, 8 bits, mono) RUNS times each, and the same files with\n"
    "`sox IN -r 8000 -c 1 -b 8 -e unsigned OUT.wav`; prints the best time of each beside\n"
    "the other, then each ratio against its target (1.0 x sox, 0.01 x the audio's\n"
    "length). Then the signal-to-noise ratio of a 1 kHz tone after both. Without sox\n"
    "installed its figures are skipped, with a line saying so.\n"
    "\n"
    "  RUNS        times each conversion runs, 1 to 20 (default 3; the best counts)\n"
    "  -h, --help  this text\n";

// The best of runs of work, in seconds; empty when it fails.
std::optional<double> Best(long runs, const std::function<bool()>& work)
{
    std::optional<double> best;
    for (long i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        if (!work())
            return std::nullopt;
        const double seconds = double(timer.nsecsElapsed()) / 1e9;
        if (!best || seconds < *best)
            best = seconds;
    }
    return best;
}

// sox with its arguments as a list: no shell reads the paths.
bool RunSox(const QString& sox, const QString& input, const QString& output)
{
    QProcess process;
    process.start(sox, {input, "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned", output});
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "sox: %s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool RunQuillon(const QString& input, const QString& output)
{
    return ConvertMessageFile(input, output, {}).Succeeded();
}

// The device WAV's samples from its data chunk (sox's header may be longer
// than 44 bytes).
std::vector<double> WavSamples(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return {};
    return sound::DeviceSamples(bytes.mid(data + 8 - 44));
}

// The tone's power against everything else's, in dB: a least-squares sine
// of the tone's frequency is the signal, the rest (with the DC) the noise.
// The first and last half second, where the filters start and end, are left out.
double ToneSnr(std::vector<double> samples, double frequency)
{
    const size_t edge = 4000;
    if (samples.size() < 3 * edge)
        return 0;
    samples = std::vector<double>(samples.begin() + edge, samples.end() - edge);
    double mean = 0;
    for (const double s : samples)
        mean += s;
    mean /= double(samples.size());
    double sc = 0, ss = 0, cc = 0, sn = 0, cn = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / DeviceSound::SampleRate;
        const double s = std::sin(phase), c = std::cos(phase);
        ss += s * s;
        cc += c * c;
        sc += s * c;
        sn += s * (samples[i] - mean);
        cn += c * (samples[i] - mean);
    }
    // Solve [ss sc; sc cc] [a b] = [sn cn].
    const double det = ss * cc - sc * sc;
    const double a = (sn * cc - cn * sc) / det, b = (cn * ss - sn * sc) / det;
    double signal = 0, noise = 0;
    for (size_t i = 0; i < samples.size(); ++i) {
        const double phase = 2 * std::numbers::pi * frequency * double(i) / DeviceSound::SampleRate;
        const double fit = a * std::sin(phase) + b * std::cos(phase);
        signal += fit * fit;
        noise += (samples[i] - fit) * (samples[i] - fit);
    }
    return 10 * std::log10(signal / noise);
}
}

int main(int argc, char** argv)
{
    const long runs = CountArgument(argc, argv, Usage, Help, 3, 1, 20);
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString sox = QStandardPaths::findExecutable("sox");
    if (sox.isEmpty())
        std::printf("sox is not installed: its figures are skipped (Debian: apt-get install sox libsox-fmt-mp3)\n");

    // A sweep of speech-like tones, the same on both channels but for a
    // little phase: something for the resampler's filter to do.
    std::vector<float> music(size_t(Seconds * InputRate * 2));
    for (size_t i = 0; i < music.size() / 2; ++i) {
        const double t = double(i) / InputRate;
        const double f = 200 + 3000 * (0.5 + 0.5 * std::sin(2 * std::numbers::pi * t / 7));
        music[2 * i] = float(0.4 * std::sin(2 * std::numbers::pi * f * t) + 0.1 * std::sin(2 * std::numbers::pi * 6000 * t));
        music[2 * i + 1] = float(0.4 * std::sin(2 * std::numbers::pi * f * t + 0.3));
    }
    struct Input {
        const char* name;
        QString path;
        int format;
    };
    const Input inputs[] = {
        {"60 s 44.1 kHz stereo 16-bit WAV", dir.filePath("music.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"60 s 44.1 kHz stereo MP3", dir.filePath("music.mp3"), SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III},
    };
    struct Verdict {
        QByteArray figure;
        double ratio;
        const char* base;
        double target;
    };
    std::vector<Verdict> verdicts;
    for (const Input& input : inputs) {
        if (!sound::Write(input.path, input.format, InputRate, 2, music)) {
            std::printf("%s: libsndfile cannot write it here; skipped\n", input.name);
            continue;
        }
        const QString ours = dir.filePath("quillon.wav"), theirs = dir.filePath("sox.wav");
        const std::optional<double> quillon = Best(runs, [&] { return RunQuillon(input.path, ours); });
        if (!quillon) {
            std::printf("%s: Quillon's conversion failed\n", input.name);
            continue;
        }
        std::printf("%s: Quillon %.3f s", input.name, *quillon);
        verdicts.push_back({QByteArray(input.name) + " (Quillon)", *quillon / Seconds, "the audio's length", LengthTarget});
        if (!sox.isEmpty()) {
            if (const std::optional<double> reference = Best(runs, [&] { return RunSox(sox, input.path, theirs); })) {
                std::printf(", sox %.3f s\n", *reference);
                verdicts.push_back({QByteArray(input.name) + " (Quillon)", *quillon / *reference, "sox", SoxTarget});
            } else {
                std::printf(", sox cannot convert it here\n");
            }
        } else {
            std::printf("\n");
        }
    }

    // The tone: 10 s of 1 kHz at -6 dBFS, stereo 16-bit at 44.1 kHz.
    const QString tone = dir.filePath("tone.wav");
    if (sound::Write(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, InputRate, 2, sound::Tone(1000, InputRate, 2, 10 * InputRate))) {
        const QString ours = dir.filePath("tone-quillon.wav"), kept = dir.filePath("tone-kept.wav");
        TConversionOptions keepLevel;
        keepLevel.KeepLevel = true;
        if (RunQuillon(tone, ours) && ConvertMessageFile(tone, kept, keepLevel).Succeeded()) {
            const double snr = ToneSnr(WavSamples(ours), 1000);
            std::printf("1 kHz tone at -6 dBFS, SNR: Quillon %.1f dB (peak -1 dBFS), %.1f dB (--keep-level)",
                        snr, ToneSnr(WavSamples(kept), 1000));
            const QString theirs = dir.filePath("tone-sox.wav");
            if (!sox.isEmpty() && RunSox(sox, tone, theirs)) {
                const double reference = ToneSnr(WavSamples(theirs), 1000);
                std::printf(", sox %.1f dB; target: Quillon's at least sox's: %s\n", reference,
                            snr >= reference ? "within" : "under");
            } else {
                std::printf("\n");
            }
        }
    }

    for (const Verdict& verdict : verdicts)
        PrintVerdict(verdict.figure.constData(), verdict.ratio, verdict.base, verdict.target);
    return 0;
}
