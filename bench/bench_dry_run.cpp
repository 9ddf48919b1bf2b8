// What a dry run costs: the whole program (start-up, paging loop, clean-up) on the simulated
// modem in virtual time, for a group of 99 nicknames that each wait 40 s after dialling.
// Reports the processor time of one run, the virtual seconds of machine time it covers per
// second of it, and the display status reads the waits made per scan line (bench_status_reads
// measures what those reads alone cost). Console and report go nowhere, so only the run
// itself is measured.
#include "compose/line_select.h"
#include "platform/console.h"
#include "run/run_driver.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace {

constexpr int nicknames = 99;
constexpr int wait_s = 40;

// A group of 99 with numeric messages (no dictionary) in a scratch directory, which becomes
// the current directory.
std::string make_fixture() {
    char pattern[] = "/tmp/kvd-bench-XXXXXX";
    if (mkdtemp(pattern) == nullptr || chdir(pattern) != 0) {
        return {};
    }
    std::ofstream group("group.grp", std::ios::binary);
    std::ofstream names("names.kvd", std::ios::binary);
    for (int i = 1; i <= nicknames; ++i) {
        char line[96];
        std::snprintf(line, sizeof line, "n%02d\r\n", i);
        group << line;
        std::snprintf(line, sizeof line, "n%02d,*,03%08d,%d,%04d%04d\r\n", i, i, wait_s, i, i);
        names << line;
    }
    return pattern;
}

void dry_run_99_nicknames(benchmark::State& state) {
    const std::string dir = make_fixture();
    if (dir.empty()) {
        state.SkipWithError("no scratch directory");
        return;
    }
    // The simulation's report of every call goes to standard error.
    const int saved_err = dup(STDERR_FILENO);
    const int null_fd = open("/dev/null", O_WRONLY);
    dup2(null_fd, STDERR_FILENO);
    char program[] = "kelvadin";
    char group_file[] = "group.grp";
    char* argv[] = {program, group_file, nullptr};
    int status = 0;
    use_selected_line();
    for (auto _ : state) {
        con_capture_begin();
        status = run_main(2, argv);
        con_capture_end();
    }
    dup2(saved_err, STDERR_FILENO);
    close(saved_err);
    close(null_fd);
    std::filesystem::remove_all(dir);
    if (status != exit_paged) {
        state.SkipWithError("the dry run reported errors");
    }
    const line_totals run = last_line_totals();
    const double virtual_s = static_cast<double>(run.ran_ns) / 1e9;
    state.counters["virtual_s"] = virtual_s;
    // Per second of processor time, as the benchmark's CPU column counts it.
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(virtual_s, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["reads_per_line"] =
        static_cast<double>(run.status_reads) / static_cast<double>(run.scan_lines);
    state.counters["ns_per_read"] = benchmark::Counter(
        static_cast<double>(run.status_reads) * 1e-9,
        benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(dry_run_99_nicknames)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
