// The program's own cost of one command and its reply (framing, the write,
// the frame scan and the dispatch), beside the line time of the same bytes.

#include "device_fixture.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

namespace {
constexpr double ByteLineTimeUs = 10.0 / 38400 * 1e6;   // 8N1: ten bits a byte

// A channel read: 8 bytes out (13 idx 0F), a 14-byte reply back.
void ChannelReadRoundTrip(benchmark::State& state)
{
    DeviceFixture f;
    f.OpenQuietly();
    const QByteArray reply = Frame(Hex("FF 13 01 0F 04 01 00 00 00"));
    for (auto _ : state) {
        f.state().ChainMode = false;
        f.device->RequestChannelSettings(2);
        f.port->Receive(reply);
        f.port->writes.clear();
        if (f.log.size() > 1000)
            f.ClearLog();
    }
    const double lineUs = (8 + reply.size()) * ByteLineTimeUs;
    state.counters["line_time_limit_us"] = lineUs;
}
BENCHMARK(ChannelReadRoundTrip)->Unit(benchmark::kMicrosecond);

// The frame scan alone over a reply that arrives byte by byte, the worst
// case for re-scanning an incomplete frame.
void ScanByteByByte(benchmark::State& state)
{
    DeviceFixture f;
    f.OpenQuietly();
    const QByteArray reply = Frame(QByteArray::fromHex("FF0A") + QByteArray(25, 0x11));
    for (auto _ : state) {
        for (char byte : reply)
            f.port->Receive(QByteArray(1, byte));
        if (f.log.size() > 1000)
            f.ClearLog();
    }
    state.counters["line_time_limit_us"] = reply.size() * ByteLineTimeUs;
}
BENCHMARK(ScanByteByByte)->Unit(benchmark::kMicrosecond);

// A noisy line (or the wrong device at 38400 baud) while the serial-number
// reply is awaited, the worst case: every scan goes over all pending bytes
// and logs each misplaced end marker again, until the buffer overflows.
// The figure is per 4 KiB of noise; the line needs over a second for it.
void NoiseFlood(benchmark::State& state)
{
    DeviceFixture f;
    f.device->Refresh();
    QRandomGenerator random(52);
    QByteArray chunk(4096, Qt::Uninitialized);
    for (auto _ : state) {
        state.PauseTiming();
        random.fillRange(reinterpret_cast<quint32*>(chunk.data()), chunk.size() / 4);
        if (f.log.size() > 50000)
            f.ClearLog();
        state.ResumeTiming();
        f.port->Receive(chunk);
    }
    state.counters["line_time_limit_us"] = chunk.size() * ByteLineTimeUs;
}
BENCHMARK(NoiseFlood)->Unit(benchmark::kMicrosecond);
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
