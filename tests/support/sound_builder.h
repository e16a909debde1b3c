#pragma once
// Recordings for the conversion's tests, written by libsndfile itself: any
// container and encoding it can write, tones of a known frequency.

#include <QString>
#include <QFile>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

namespace sound {

// frames of a sine of amplitude and frequency, the same on every channel.
inline std::vector<float> Tone(double frequency, int rate, int channels, qint64 frames, double amplitude = 0.5)
{
    std::vector<float> samples(size_t(frames * channels));
    for (qint64 i = 0; i < frames; ++i) {
        const float value = float(amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / rate));
        for (int c = 0; c < channels; ++c)
            samples[size_t(i * channels + c)] = value;
    }
    return samples;
}

// Whether libsndfile writes this format here (MP3 needs LAME, for one).
inline bool CanWrite(int format, int rate, int channels)
{
    SF_INFO info{};
    info.format = format;
    info.samplerate = rate;
    info.channels = channels;
    return sf_format_check(&info) != 0;
}

// Writes interleaved samples; false when libsndfile refuses.
inline bool Write(const QString& path, int format, int rate, int channels, const std::vector<float>& samples)
{
    SF_INFO info{};
    info.format = format;
    info.samplerate = rate;
    info.channels = channels;
    SNDFILE* file = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!file)
        return false;
    // Floats of full scale are not clipped into the integer's other end.
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    const sf_count_t frames = sf_count_t(samples.size()) / channels;
    const bool written = sf_writef_float(file, samples.data(), frames) == frames;
    return sf_close(file) == 0 && written;
}

// A FLAC file whose STREAMINFO header claims totalSamples (at most 2^36 - 1)
// frames, as a damaged header would; its sound stays as it was.
inline QByteArray FlacClaiming(QByteArray flac, quint64 totalSamples)
{
    // "fLaC", the metadata block header (4 bytes), then STREAMINFO: the
    // 36-bit total begins in the low nibble of its byte 13.
    constexpr int at = 4 + 4 + 13;
    if (flac.size() < at + 5 || !flac.startsWith("fLaC"))
        return {};
    flac[at] = char((quint8(flac[at]) & 0xF0) | ((totalSamples >> 32) & 0x0F));
    for (int i = 0; i < 4; ++i)
        flac[at + 1 + i] = char((totalSamples >> (24 - 8 * i)) & 0xFF);
    return flac;
}

// Something like speech, mono: syllables of 180 ms (a raised-cosine
// envelope) 70 ms apart, each a voiced sound whose fundamental moves from
// syllable to syllable (110..190 Hz) with its harmonics up to 3400 Hz
// falling 6 dB an octave; the peak at amplitude.
inline std::vector<float> Speech(int rate, double seconds, double amplitude)
{
    const qint64 frames = qint64(seconds * rate);
    std::vector<float> samples(size_t(frames), 0.0f);
    const double syllable = 0.18, pitch = 0.25;
    double peak = 0;
    for (qint64 i = 0; i < frames; ++i) {
        const double t = double(i) / rate;
        const int index = int(t / pitch);
        const double within = t - index * pitch;
        if (within >= syllable)
            continue;
        const double envelope = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * within / syllable);
        const double fundamental = 110.0 + 80.0 * ((index * 7) % 5) / 4.0;
        double value = 0;
        for (int k = 1; k * fundamental < 3400.0; ++k)
            value += std::sin(2 * std::numbers::pi * k * fundamental * t + 0.7 * k) / k;
        samples[size_t(i)] = float(envelope * value);
        peak = std::max(peak, std::abs(envelope * value));
    }
    for (float& sample : samples)
        sample = float(sample * amplitude / peak);
    return samples;
}

// The device WAV's sound as samples around zero, in steps (-128..127).
inline std::vector<double> DeviceSamples(const QByteArray& wav)
{
    std::vector<double> samples;
    for (qsizetype i = 44; i < wav.size(); ++i)
        samples.push_back(double(quint8(wav.at(i))) - 128.0);
    return samples;
}

// The amplitude, in the samples' units, of the component at frequency in a
// Hann-windowed stretch of samples (a single-bin DFT).
inline double Amplitude(const std::vector<double>& samples, double frequency, int rate)
{
    std::complex<double> sum;
    double windowSum = 0;
    const size_t n = samples.size();
    for (size_t i = 0; i < n; ++i) {
        const double window = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(n - 1));
        windowSum += window;
        sum += window * samples[i] * std::polar(1.0, -2 * std::numbers::pi * frequency * double(i) / rate);
    }
    return 2 * std::abs(sum) / windowSum;
}

// The frequency, on a grid of step Hz, with the strongest component between
// from and to.
inline double PeakFrequency(const std::vector<double>& samples, int rate, double from, double to, double step)
{
    double best = from;
    double bestAmplitude = -1;
    for (double f = from; f <= to; f += step) {
        const double a = Amplitude(samples, f, rate);
        if (a > bestAmplitude) {
            bestAmplitude = a;
            best = f;
        }
    }
    return best;
}

}  // namespace sound
