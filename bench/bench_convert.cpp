// The conversion of recordings into the device's message beside sox, the
// tool users would otherwise reach for, on the same files in the same run:
// a 60-second 44.1 kHz stereo 16-bit WAV and a 60-second MP3, each by a sox
// command doing the same work; the signal-to-noise of a 1 kHz tone after
// each; and three greetings of the same speech (quiet, loud, a click before
// quiet speech) brought to the line's level by each.
//   bench_convert [RUNS]

#include "bench_common.h"
#include "core/conversion/message_conversion.h"
#include "sound_builder.h"

#include <ebur128.h>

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
    "sox doing the same work: `sox IN -r 8000 -c 1 -b 8 -e unsigned OUT.wav norm -1`\n"
    "(the level as a peak) and sox's nearest to Quillon's level handling (high-pass,\n"
    "silences trimmed, compand, norm -1); prints the best time of each beside the\n"
    "other, then each ratio against its target (1.0 x sox's norm -1, 0.01 x the\n"
    "audio's length). Then the signal-to-noise ratio of a 1 kHz tone after both, and\n"
    "three greetings of the same speech (its peak at -40 dBFS, at -3 dBFS, and at\n"
    "-40 dBFS after a full-scale click), 1 s of silence before and 1.5 s after, by\n"
    "Quillon and by sox's chain: the loudness of each (EBU R128), the spread of the\n"
    "three, the samples at full scale and the silence left. Without sox installed\n"
    "its figures are skipped, with a line saying so.\n"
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

// sox's effects for the message: the level as a peak, as Quillon's
// --keep-level --no-trim does before its own 8 bits (and sox's dither).
const QStringList SoxPeak{"norm", "-1"};
// sox's nearest to Quillon's level handling: the line's high-pass; the
// silence before and after trimmed (anything under 1 % of full scale for
// 0.1 s); a compressor with a 5 ms look-ahead lifting quiet sound towards
// -20 dB and holding the peaks; the peak at -1 dBFS. sox has no loudness
// measure to bring a recording to.
const QStringList SoxLevel{"highpass", "300", "silence", "1", "0.1", "1%", "reverse", "silence", "1", "0.1", "1%",
                           "reverse", "compand", "0.005,0.1", "6:-70,-70,-50,-25,-20,-12,0,-6", "-5", "-90", "0.005",
                           "norm", "-1"};

// sox with its arguments as a list: no shell reads the paths.
bool RunSox(const QString& sox, const QString& input, const QString& output, const QStringList& effects)
{
    QProcess process;
    process.start(sox, QStringList{input, "-r", "8000", "-c", "1", "-b", "8", "-e", "unsigned", output} + effects);
    if (!process.waitForStarted() || !process.waitForFinished(120000))
        return false;
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        std::fprintf(stderr, "sox: %s", process.readAllStandardError().constData());
        return false;
    }
    return true;
}

bool RunQuillon(const QString& input, const QString& output, const TConversionOptions& options = {})
{
    return ConvertMessageFile(input, output, options).Succeeded();
}

// The loudness (LUFS) of a message's samples (in steps).
double Lufs(const std::vector<double>& steps)
{
    ebur128_state* meter = ebur128_init(1, DeviceSound::SampleRate, EBUR128_MODE_I);
    std::vector<double> samples;
    for (const double step : steps)
        samples.push_back(step / 128.0);
    ebur128_add_frames_double(meter, samples.data(), samples.size());
    double loudness = -HUGE_VAL;
    ebur128_loudness_global(meter, &loudness);
    ebur128_destroy(&meter);
    return loudness;
}

// What a greeting came to: its loudness, its samples at full scale (clipped)
// and the silence left before and after its sound (3 steps and more).
struct Greeting {
    double lufs = 0;
    int clipped = 0;
    double before = 0, after = 0;
};

Greeting Measure(const std::vector<double>& steps)
{
    Greeting greeting;
    greeting.lufs = Lufs(steps);
    size_t first = steps.size(), last = 0;
    for (size_t i = 0; i < steps.size(); ++i) {
        greeting.clipped += steps[i] <= -128 || steps[i] >= 127;
        if (std::abs(steps[i]) >= 3) {
            first = std::min(first, i);
            last = i;
        }
    }
    greeting.before = double(first) / DeviceSound::SampleRate;
    greeting.after = first < last ? double(steps.size() - 1 - last) / DeviceSound::SampleRate : 0;
    return greeting;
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
            const std::optional<double> peak = Best(runs, [&] { return RunSox(sox, input.path, theirs, SoxPeak); });
            const std::optional<double> level = Best(runs, [&] { return RunSox(sox, input.path, theirs, SoxLevel); });
            if (peak && level) {
                std::printf(", sox %.3f s (norm -1), %.3f s (its level chain)\n", *peak, *level);
                verdicts.push_back({QByteArray(input.name) + " (Quillon)", *quillon / *peak, "sox norm -1", SoxTarget});
                verdicts.push_back({QByteArray(input.name) + " (Quillon)", *quillon / *level, "sox's level chain",
                                    SoxTarget});
            } else {
                std::printf(", sox cannot convert it here\n");
            }
        } else {
            std::printf("\n");
        }
    }

    // The tone: 10 s of 1 kHz at -6 dBFS, stereo 16-bit at 44.1 kHz. The
    // signal path compared at the same level: Quillon keeping the level
    // beside sox without norm, and beside sox's norm -1 (its peak at -1 dBFS,
    // where Quillon's loudness target puts a steady tone's at -15 dBFS).
    const QString tone = dir.filePath("tone.wav");
    if (sound::Write(tone, SF_FORMAT_WAV | SF_FORMAT_PCM_16, InputRate, 2, sound::Tone(1000, InputRate, 2, 10 * InputRate))) {
        const QString ours = dir.filePath("tone-quillon.wav"), kept = dir.filePath("tone-kept.wav");
        TConversionOptions keepLevel;
        keepLevel.KeepLevel = true;
        keepLevel.KeepSilences = true;
        if (RunQuillon(tone, ours) && RunQuillon(tone, kept, keepLevel)) {
            const double snr = ToneSnr(WavSamples(kept), 1000);
            std::printf("1 kHz tone at -6 dBFS, SNR: Quillon %.1f dB (--keep-level), %.1f dB (at -18 LUFS)", snr,
                        ToneSnr(WavSamples(ours), 1000));
            const QString theirs = dir.filePath("tone-sox.wav"), normalised = dir.filePath("tone-sox-norm.wav");
            if (!sox.isEmpty() && RunSox(sox, tone, theirs, {}) && RunSox(sox, tone, normalised, SoxPeak)) {
                const double reference = ToneSnr(WavSamples(theirs), 1000);
                std::printf(", sox %.1f dB, %.1f dB (norm -1); target: Quillon's at least sox's at the same level: %s\n",
                            reference, ToneSnr(WavSamples(normalised), 1000), snr >= reference - 0.5 ? "within" : "under");
            } else {
                std::printf("\n");
            }
        }
    }

    // Three greetings of the same speech: quiet, loud, and quiet after a
    // knock on the microphone.
    struct Speech {
        const char* name;
        double speechDb;
        bool click;
    };
    const Speech speeches[] = {{"quiet (-40 dBFS peak)", -40, false},
                               {"loud (-3 dBFS peak)", -3, false},
                               {"click, then quiet speech", -40, true}};
    std::vector<Greeting> ours, theirs;
    for (const Speech& speech : speeches) {
        std::vector<float> samples(size_t(InputRate), 0.0f);
        if (speech.click) {
            for (int i = 0; i < InputRate * 3 / 1000; ++i)
                samples.push_back(std::sin(2 * std::numbers::pi * 1000.0 * i / InputRate) >= 0 ? 1.0f : -1.0f);
            samples.resize(samples.size() + size_t(0.4 * InputRate), 0.0f);
        }
        const std::vector<float> voice = sound::Speech(InputRate, 3.0, std::pow(10.0, speech.speechDb / 20));
        samples.insert(samples.end(), voice.begin(), voice.end());
        samples.resize(samples.size() + size_t(1.5 * InputRate), 0.0f);
        const QString path = dir.filePath("speech.wav"), mine = dir.filePath("speech-quillon.wav"),
                      sox8 = dir.filePath("speech-sox.wav");
        if (!sound::Write(path, SF_FORMAT_WAV | SF_FORMAT_PCM_16, InputRate, 1, samples) || !RunQuillon(path, mine))
            continue;
        ours.push_back(Measure(WavSamples(mine)));
        std::printf("Greeting, %s: Quillon %.1f LUFS, %d clipped, %.2f s before, %.2f s after", speech.name,
                    ours.back().lufs, ours.back().clipped, ours.back().before, ours.back().after);
        if (!sox.isEmpty() && RunSox(sox, path, sox8, SoxLevel)) {
            theirs.push_back(Measure(WavSamples(sox8)));
            std::printf("; sox %.1f LUFS, %d clipped, %.2f s before, %.2f s after", theirs.back().lufs,
                        theirs.back().clipped, theirs.back().before, theirs.back().after);
        }
        std::printf("\n");
    }
    auto spread = [](const std::vector<Greeting>& greetings) {
        double least = HUGE_VAL, most = -HUGE_VAL;
        for (const Greeting& greeting : greetings) {
            least = std::min(least, greeting.lufs);
            most = std::max(most, greeting.lufs);
        }
        return most - least;
    };
    if (ours.size() == 3) {
        std::printf("Greetings' loudness spread: Quillon %.1f LU", spread(ours));
        if (theirs.size() == 3)
            std::printf(", sox %.1f LU", spread(theirs));
        std::printf("; target: Quillon's at most 1 LU: %s\n", spread(ours) <= 1.0 ? "within" : "over");
    }

    for (const Verdict& verdict : verdicts)
        PrintVerdict(verdict.figure.constData(), verdict.ratio, verdict.base, verdict.target);
    return 0;
}
