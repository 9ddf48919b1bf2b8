// The floor of a dry run's cost: the display status reads that the waits make, two per scan
// line, through the platform operation into the machine and nothing else. Reports the reads
// per scan line and the processor time of one read; a whole dry run (bench_dry_run) is
// measured against it.
#include "machine/machine.h"
#include "platform/platform.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace {

constexpr std::uint16_t status_port = 0x60;
constexpr std::uint8_t blanking = 0x40;
// One second of scan lines at the default 24.83 kHz display.
constexpr int lines_per_iteration = 24'830;

// The waits' loop for one scan line: to the start of blanking, then to its end.
void wait_one_line(std::uint64_t& reads) {
    for (;;) {
        ++reads;
        if (port_in(status_port) & blanking)
            break;
    }
    for (;;) {
        ++reads;
        if (!(port_in(status_port) & blanking))
            break;
    }
}

// One second of scan lines; returns the reads made. A function of its own at a 64-byte
// boundary, so that where its loop falls against the processor's fetch blocks follows from
// the read's own code alone: inline in the benchmark's body, one more store in setting up the
// machine moved the loop by 9 bytes and made each read 10 % slower or faster.
[[gnu::noinline, gnu::aligned(64)]] std::uint64_t one_second_of_lines() {
    std::uint64_t reads = 0;
    for (int i = 0; i < lines_per_iteration; ++i)
        wait_one_line(reads);
    return reads;
}

void status_reads(benchmark::State& state) {
    machine m;
    machine_installation installed(m);
    std::uint64_t reads = 0;
    std::uint64_t lines = 0;
    for (auto _ : state) {
        reads += one_second_of_lines();
        lines += lines_per_iteration;
    }
    state.counters["reads_per_line"] = static_cast<double>(reads) / static_cast<double>(lines);
    state.counters["ns_per_read"] =
        benchmark::Counter(static_cast<double>(reads) * 1e-9,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(status_reads)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
