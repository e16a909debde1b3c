// Writes the demo's sample voice message: a few seconds of a 440 Hz tone as
// the device plays it (8 kHz, 8-bit unsigned, mono), with a fade at both
// ends so it starts and stops without a click.
//   make-sample-wav PATH [SECONDS]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

namespace {
constexpr std::uint32_t SampleRate = 8000;
constexpr double ToneHz = 440.0;
constexpr double Pi = 3.14159265358979323846;

void PutLe(std::string& out, std::uint32_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        out.push_back(char((value >> (8 * i)) & 0xFF));
}
}

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::cerr << "usage: make-sample-wav PATH [SECONDS]\n";
        return 2;
    }
    const double seconds = argc > 2 ? std::atof(argv[2]) : 3.0;
    const auto count = std::uint32_t(seconds * SampleRate);
    std::vector<std::uint8_t> sound(count);
    const double fade = 0.05 * SampleRate;
    for (std::uint32_t i = 0; i < count; ++i) {
        const double envelope = std::min({1.0, i / fade, (count - i) / fade});
        sound[i] = std::uint8_t(std::lround(128 + 100 * envelope * std::sin(2 * Pi * ToneHz * i / SampleRate)));
    }
    std::string wav = "RIFF";
    PutLe(wav, 4 + 24 + 8 + count, 4);
    wav += "WAVEfmt ";
    PutLe(wav, 16, 4);
    PutLe(wav, 1, 2);            // PCM
    PutLe(wav, 1, 2);            // mono
    PutLe(wav, SampleRate, 4);
    PutLe(wav, SampleRate, 4);   // byte rate
    PutLe(wav, 1, 2);            // block alignment
    PutLe(wav, 8, 2);            // bits per sample
    wav += "data";
    PutLe(wav, count, 4);
    wav.append(sound.begin(), sound.end());
    std::ofstream out(argv[1], std::ios::binary);
    out.write(wav.data(), std::streamsize(wav.size()));
    return out ? 0 : 1;
}
