// What a dry run costs: the whole program (start-up, paging loop, clean-up) on the simulated
// modem in virtual time, for a group of 99 nicknames that each wait 40 s after dialling.
// Reports the real time of one run and the virtual seconds of line time it covers per real
// second. Console and report go nowhere, so only the run itself is measured.
#include "run/console.h"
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

// The virtual seconds of one run: the time of the last event of its line trace.
double traced_virtual_seconds(char** argv) {
    const std::string trace = "trace.txt";
    setenv("KVDTRACE", trace.c_str(), 1);
    con_capture_begin();
    run_main(2, argv);
    con_capture_end();
    unsetenv("KVDTRACE");
    std::ifstream f(trace);
    std::string line;
    std::string last;
    while (std::getline(f, line)) {
        last = line;
    }
    std::remove(trace.c_str());
    return std::atof(last.c_str());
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
    const double virtual_s = traced_virtual_seconds(argv);
    int status = 0;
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
    state.counters["virtual_s"] = virtual_s;
    state.counters["virtual_s_per_s"] =
        benchmark::Counter(virtual_s, benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(dry_run_99_nicknames)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
