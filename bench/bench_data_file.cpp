// A names.kvd of 100 MB in UTF-8, read through KVDCHARSET=UTF-8, against its Shift-JIS twin
// read as it is: by the readers alone in-process (text_open and text_read_line), and by a
// whole run of kelvadin and of kvd-check (wall time, processor time and peak resident memory).
#include "ground/run_state.h"
#include "ground/text_file.h"
#include "platform/text_conversion.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string to_sjis(const std::string& utf8) {
    std::string sjis;
    text_conversion("CP932", "UTF-8").append_whole(utf8, sjis);
    return sjis;
}

constexpr std::size_t utf8_file_bytes = 100'000'000;
constexpr double bytes_per_mib = 1024.0 * 1024.0;
constexpr double kib_per_mib = 1024.0;
constexpr double us_per_s = 1e6;
constexpr int exec_failed = 127;

// The entry the group pages, last in the file, so that every run reads all of it.
const std::string last_entry = "taro,*,0312345678,10,1122334455\n";

// One entry of many: a nickname in kanji, a message in half-width kana (three bytes of UTF-8,
// one of Shift-JIS), in UTF-8 or in Shift-JIS (converted once, by the host's iconv).
std::string entry(unsigned i, bool utf8) {
    static const std::string yamada = "山田";
    static const std::string message = "ｺﾝﾆﾁﾊ ｶｲｷﾞﾃﾞｽ";
    static const std::string yamada_sjis = to_sjis(yamada);
    static const std::string message_sjis = to_sjis(message);
    char number[16];
    std::snprintf(number, sizeof number, "%07u", i);
    return (utf8 ? yamada : yamada_sjis) + number + ",kana.dic,0312345678,10," +
           (utf8 ? message : message_sjis) + "\n";
}

void write_names(const std::string& dir, bool utf8, std::size_t entries) {
    std::filesystem::create_directories(dir);
    std::ofstream names(dir + "/names.kvd", std::ios::binary);
    std::string block;
    for (unsigned i = 0; i < entries; ++i) {
        block += entry(i, utf8);
        if (block.size() > (1u << 20)) {
            names << block;
            block.clear();
        }
    }
    names << block << last_entry;
    std::ofstream(dir + "/g.grp", std::ios::binary) << "taro\n";
}

// The two directories, each with names.kvd and a group of the last entry's nickname, made at
// the first benchmark that reads them and removed at the end.
struct data_dirs {
    data_dirs() {
        char name[] = "/tmp/kvd-bench-data-XXXXXX";
        if (::mkdtemp(name) == nullptr) {
            std::perror("mkdtemp");
            std::exit(1);
        }
        root = name;
        utf8 = root + "/utf8";
        sjis = root + "/sjis";
        const std::size_t entries = utf8_file_bytes / entry(0, true).size();
        write_names(utf8, true, entries);
        write_names(sjis, false, entries);
        utf8_bytes = std::filesystem::file_size(utf8 + "/names.kvd");
        sjis_bytes = std::filesystem::file_size(sjis + "/names.kvd");
    }
    ~data_dirs() { std::filesystem::remove_all(root); }
    data_dirs(const data_dirs&) = delete;
    data_dirs& operator=(const data_dirs&) = delete;

    std::string root;
    std::string utf8;
    std::string sjis;
    std::uintmax_t utf8_bytes = 0;
    std::uintmax_t sjis_bytes = 0;
};

const data_dirs& dirs() {
    static const data_dirs made;
    return made;
}

void set_charset(bool utf8) {
    if (utf8) {
        ::setenv("KVDCHARSET", "UTF-8", 1);
    } else {
        ::unsetenv("KVDCHARSET");
    }
}

// The readers alone: every line of names.kvd through text_read_line, as a lookup reads it.
void read_names_kvd(benchmark::State& state) {
    const bool utf8 = state.range(0) != 0;
    const std::string path = (utf8 ? dirs().utf8 : dirs().sjis) + "/names.kvd";
    set_charset(utf8);
    std::size_t lines = 0;
    for (auto _ : state) {
        std::FILE* f = text_open(path.c_str());
        char line[line_capacity];
        for (lines = 0; text_read_line(line, line_read_limit, f) != nullptr; ++lines) {
        }
        benchmark::DoNotOptimize(lines);
        if (!text_at_end(f)) {
            state.SkipWithError("names.kvd did not read to its end");
        }
        text_close(f);
    }
    state.SetLabel(utf8 ? "UTF-8, KVDCHARSET" : "Shift-JIS");
    state.SetBytesProcessed(
        static_cast<std::int64_t>(state.iterations()) *
        static_cast<std::int64_t>(utf8 ? dirs().utf8_bytes : dirs().sjis_bytes));
    state.counters["lines"] = static_cast<double>(lines);
    ::unsetenv("KVDCHARSET");
}

// A whole run of `program` in `dir`: its wall time (the benchmark's manual time), processor
// time and peak resident memory.
void run_program(benchmark::State& state, const char* program, const std::string& dir, bool utf8) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const pid_t pid = ::fork();
        if (pid == 0) {
            set_charset(utf8);
            if (::chdir(dir.c_str()) != 0 || std::freopen("/dev/null", "w", stdout) == nullptr ||
                std::freopen("/dev/null", "w", stderr) == nullptr) {
                ::_exit(exec_failed);
            }
            ::execl(program, program, "g.grp", static_cast<char*>(nullptr));
            ::_exit(exec_failed);
        }
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (!WIFEXITED(status) || WEXITSTATUS(status) == exec_failed) {
            state.SkipWithError("the program did not run to its end");
        }
        state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / kib_per_mib;
        state.counters["cpu_s"] =
            static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / us_per_s;
        state.counters["status"] = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    state.SetLabel(utf8 ? "UTF-8, KVDCHARSET" : "Shift-JIS");
    state.counters["file_MiB"] =
        static_cast<double>(utf8 ? dirs().utf8_bytes : dirs().sjis_bytes) / bytes_per_mib;
}

void kelvadin_names_kvd(benchmark::State& state) {
    const bool utf8 = state.range(0) != 0;
    run_program(state, KVD_PROGRAM, utf8 ? dirs().utf8 : dirs().sjis, utf8);
}

void kvd_check_names_kvd(benchmark::State& state) {
    const bool utf8 = state.range(0) != 0;
    run_program(state, KVD_CHECKER, utf8 ? dirs().utf8 : dirs().sjis, utf8);
}

BENCHMARK(read_names_kvd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(kelvadin_names_kvd)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);
BENCHMARK(kvd_check_names_kvd)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(1);

} // namespace

BENCHMARK_MAIN();
