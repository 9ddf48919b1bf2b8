// What waiting costs on the emulated machine: virtual seconds of wait_ms run per real
// second in virtual mode; in real-time mode the processor share, the wake-ups and the
// wall-clock error of a 10-second wait made of 1 ms steps with an Escape poll after each (the
// call's pattern), and how soon a byte, a key or a signal that comes during such a wait is
// taken.
#include "call/timing.h"
#include "machine/machine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

machine_settings rate_settings(std::uint8_t b0459, std::uint8_t b0501, std::uint8_t b053c,
                               std::uint8_t b054c) {
    machine_settings s;
    s.bios_0459 = b0459;
    s.bios_0501 = b0501;
    s.bios_053c = b053c;
    s.bios_054c = b054c;
    return s;
}

// Virtual mode: wait_ms (1000) over and over; the counter is virtual seconds per real
// second. The argument picks the display: 0 for 24.83 kHz (the default), 1 for 50 kHz,
// 2 for 15.75 kHz.
void virtual_wait_seconds(benchmark::State& state) {
    const machine_settings settings[] = {
        rate_settings(0x00, 0x00, 0x80, 0x00),
        rate_settings(0x08, 0x08, 0x00, 0x20),
        rate_settings(0x00, 0x00, 0x00, 0x00),
    };
    machine m(settings[state.range(0)]);
    machine_installation installed(m);
    const machine_time_ns start = m.now();
    for (auto _ : state)
        wait_ms(1000);
    const double virtual_s = static_cast<double>(m.now() - start) / ns_per_s;
    state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
}
BENCHMARK(virtual_wait_seconds)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

// Virtual mode, the call's pattern: 1 ms waits each followed by an Escape poll.
void virtual_call_wait(benchmark::State& state) {
    machine m;
    machine_installation installed(m);
    const machine_time_ns start = m.now();
    for (auto _ : state) {
        for (int i = 0; i < 1000; ++i) {
            wait_ms(1);
            benchmark::DoNotOptimize(esc_pressed());
        }
    }
    const double virtual_s = static_cast<double>(m.now() - start) / ns_per_s;
    state.counters["virtual_s_per_s"] = benchmark::Counter(virtual_s, benchmark::Counter::kIsRate);
}
BENCHMARK(virtual_call_wait)->Unit(benchmark::kMillisecond);

double process_cpu_s() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Real-time mode: 10 s as 1 ms waits, each followed by esc_pressed, as the call's waits do.
// Reports the processor share of one core and the error of the wall-clock time against
// the virtual time that passed.
void real_time_call_wait(benchmark::State& state) {
    machine_settings s;
    s.pacing = clock_pacing::real_time;
    machine m(s);
    machine_installation installed(m);
    double cpu_share = 0;
    double error_pct = 0;
    for (auto _ : state) {
        const auto wall0 = std::chrono::steady_clock::now();
        const double cpu0 = process_cpu_s();
        const machine_time_ns v0 = m.now();
        for (int i = 0; i < 10'000; ++i) {
            wait_ms(1);
            benchmark::DoNotOptimize(esc_pressed());
        }
        const double cpu = process_cpu_s() - cpu0;
        m.clock().hold_to_wall(); // as the next command's first byte would
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
        const double virt = static_cast<double>(m.now() - v0) / ns_per_s;
        cpu_share = 100.0 * cpu / wall;
        error_pct = 100.0 * (wall - virt) / virt;
        state.counters["virtual_s"] = virt;
    }
    state.counters["cpu_pct_of_core"] = cpu_share;
    state.counters["wall_error_pct"] = error_pct;
    state.counters["wakeups_per_s"] = static_cast<double>(m.clock().sleeps()) / 10.0;
}
BENCHMARK(real_time_call_wait)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

volatile std::sig_atomic_t signal_seen = 0;
void note_signal(int) {
    signal_seen = 1;
}

enum class outside_input { byte, key, signal };

// Real-time mode, the call's wait: something comes from outside at a random moment, 20 times;
// reports the longest and the mean time from its arrival to the machine's time of taking it
// (a byte on the line's descriptor: the far end's read; a key, pushed into the DOS queue as
// the terminal's keys are: the Escape poll that returns it; a signal: the first look after
// the step in which it came), with the wall clock read in virtual time.
void real_time_input_latency(benchmark::State& state) {
    const auto kind = static_cast<outside_input>(state.range(0));
    constexpr int trials = 20;
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    sigaction(SIGUSR1, &act, nullptr);
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("no pipe");
        return;
    }
    machine_settings s;
    s.pacing = clock_pacing::real_time;
    machine m(s);
    const auto wall0 = std::chrono::steady_clock::now();
    machine_installation installed(m);
    machine_time_ns taken_at = machine_time_never;
    m.clock().watch_fd(fds[0], [&] {
        char c;
        if (read(fds[0], &c, 1) != 1)
            return;
        if (kind == outside_input::key)
            m.push_key(0x1B);
        else
            taken_at = m.now();
    });
    std::minstd_rand phase(18);
    std::uniform_int_distribution<int> after_ms(50, 150);
    double longest_ms = 0;
    double total_ms = 0;
    const pthread_t waiting = pthread_self();
    for (auto _ : state) {
        for (int trial = 0; trial < trials; ++trial) {
            taken_at = machine_time_never;
            signal_seen = 0;
            machine_time_ns came_at = 0;
            const int delay_ms = after_ms(phase);
            std::thread outside([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
                came_at = static_cast<machine_time_ns>(
                    std::chrono::duration_cast<std::chrono::nanoseconds>(
                        std::chrono::steady_clock::now() - wall0)
                        .count());
                if (kind == outside_input::signal)
                    pthread_kill(waiting, SIGUSR1);
                else
                    (void)write(fds[1], "x", 1);
            });
            while (taken_at == machine_time_never) {
                wait_ms(1);
                if (esc_pressed() || signal_seen != 0)
                    taken_at = m.now();
            }
            outside.join();
            const double ms = (static_cast<double>(taken_at) - static_cast<double>(came_at)) / 1e6;
            longest_ms = std::max(longest_ms, ms);
            total_ms += ms;
        }
    }
    m.clock().unwatch_fd(fds[0]);
    close(fds[0]);
    close(fds[1]);
    state.counters["longest_ms"] = longest_ms;
    state.counters["mean_ms"] = total_ms / trials;
}
BENCHMARK(real_time_input_latency)
    ->ArgName("byte_key_signal")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

BENCHMARK_MAIN();
