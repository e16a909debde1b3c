// The program's own cost of one command and its reply (framing, the write,
// the frame scan and the dispatch), beside the line time of the same bytes.
// Google Benchmark's own flags apply; in its console format the figures are
// followed by each one's verdict against its line time.

#include "bench_common.h"   // BadArgumentExit
#include "device_fixture.h"

#include <QCoreApplication>
#include <QRandomGenerator>
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {
constexpr double ByteLineTimeUs = 10.0 / 38400 * 1e6;   // 8N1: ten bits a byte

// A channel read: 8 bytes out (13 idx 0F), a 14-byte reply back.
void ChannelReadRoundTrip(benchmark::State& state)
{
    DeviceFixture f;
    f.OpenQuietly();
    const QByteArray reply = Frame(Hex("FF 13 01 0F 04 01 00 00 00"));
    for (auto _ : state) {
        TDeviceTestAccess::SetChain(*f.device, TChannelChain::None);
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

// Hands everything to the reporter the command line chose and keeps each
// benchmark's time beside its line-time limit, for the verdicts.
class LimitCollector : public benchmark::BenchmarkReporter {
public:
    struct Figure {
        double us = 0, limitUs = 0;
        bool median = false;   // of repetitions
    };
    explicit LimitCollector(benchmark::BenchmarkReporter& display) : display_(display) {}
    bool ReportContext(const Context& context) override { return display_.ReportContext(context); }
    void ReportRuns(const std::vector<Run>& runs) override
    {
        display_.ReportRuns(runs);
        for (const Run& run : runs) {
            const auto limit = run.counters.find("line_time_limit_us");
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            if (run.error_occurred || limit == run.counters.end()
                || (run.run_type == Run::RT_Aggregate && !median))
                continue;
            // One figure a benchmark, in the order they ran: with
            // repetitions, their median.
            const std::string name = run.run_name.str();
            if (!figures.count(name))
                order.push_back(name);
            Figure& figure = figures[name];
            if (figure.median && !median)
                continue;
            figure = {run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit) * 1e6,
                      limit->second.value, median};
        }
    }
    void Finalize() override { display_.Finalize(); }

    std::map<std::string, Figure> figures;
    std::vector<std::string> order;

private:
    benchmark::BenchmarkReporter& display_;
};
}

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return BadArgumentExit;
    // The library keeps the reporter it makes.
    benchmark::BenchmarkReporter* display = benchmark::CreateDefaultDisplayReporter();
    LimitCollector collector(*display);
    benchmark::RunSpecifiedBenchmarks(&collector);
    benchmark::Shutdown();
    // JSON or CSV on standard output stays as it is.
    if (dynamic_cast<benchmark::ConsoleReporter*>(display) && !collector.figures.empty()) {
        std::printf("Targets (the program's time at most the line time of the same bytes):\n");
        for (const std::string& name : collector.order) {
            const LimitCollector::Figure& figure = collector.figures.at(name);
            std::printf("%s: %.3f us, line time %.1f us: %s\n", name.c_str(), figure.us, figure.limitUs,
                        figure.us <= figure.limitUs ? "within" : "over");
        }
    }
    return 0;
}
