// The virtual clock: event order, cancelling, events queued by events, and real-time
// pacing against the host's clock with a watched descriptor waking it early.
#include "machine/clock.h"
#include "machine_fixture.h"

#include <chrono>
#include <csignal>
#include <ctime>
#include <pthread.h>
#include <thread>
#include <unistd.h>

namespace {

TEST(ClockEvents, RunInTimeOrderThenInQueueingOrder) {
    machine m;
    std::vector<int> order;
    m.clock().schedule_at(300, [&] { order.push_back(3); });
    m.clock().schedule_at(100, [&] { order.push_back(1); });
    m.clock().schedule_at(300, [&] { order.push_back(4); });
    const auto cancelled = m.clock().schedule_at(200, [&] { order.push_back(99); });
    m.clock().schedule_at(200, [&] {
        order.push_back(2);
        // Queued from an event: due now runs before later ones; in the past runs now.
        m.clock().schedule_at(250, [&] { order.push_back(25); });
        m.clock().schedule_at(10, [&] { order.push_back(21); });
    });
    EXPECT_TRUE(m.clock().cancel(cancelled));
    EXPECT_FALSE(m.clock().cancel(cancelled));
    EXPECT_EQ(m.clock().next_event_time(), 100U);
    m.run_until(299);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 21, 25}));
    EXPECT_EQ(m.now(), 299U);
    m.run_for(1);
    EXPECT_EQ(order, (std::vector<int>{1, 2, 21, 25, 3, 4}));
    EXPECT_FALSE(m.clock().has_events());
}

TEST(ClockEvents, RunUntilNeverMovesBack) {
    machine m;
    m.run_until(5000);
    m.run_until(10);
    EXPECT_EQ(m.now(), 5000U);
}

double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double wall_seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

machine_settings real_time_settings() {
    machine_settings s;
    s.pacing = clock_pacing::real_time;
    return s;
}

// A machine held to the wall clock, and a pipe whose read end it may watch.
struct real_time_rig {
    real_time_rig() : m(real_time_settings()) { ok = pipe(fds) == 0; }
    ~real_time_rig() {
        m.clock().unwatch_fd(fds[0]);
        close(fds[0]);
        close(fds[1]);
    }
    real_time_rig(const real_time_rig&) = delete;
    real_time_rig& operator=(const real_time_rig&) = delete;

    machine m;
    int fds[2] = {-1, -1};
    bool ok = false;
};

// Held to the wall clock, 200 ms of virtual time take 200 ms and little processor time,
// even spent in tiny steps: the machine runs ahead at most by the lead, and what leaves it
// next waits for the wall clock.
TEST(ClockPacing, RealTimeHoldsVirtualTimeToTheWallClock) {
    machine m(real_time_settings());
    const auto wall0 = std::chrono::steady_clock::now();
    const double cpu0 = cpu_seconds();
    for (int i = 0; i < 200; ++i)
        m.run_for(ns_per_ms);
    EXPECT_GE(wall_seconds_since(wall0), 0.199 - 1e-9 * real_time_lead_ns);
    m.clock().hold_to_wall();
    const double wall = wall_seconds_since(wall0);
    EXPECT_GE(wall, 0.199);
    EXPECT_LE(wall, 0.260);
    EXPECT_LT(cpu_seconds() - cpu0, 0.5 * wall);
    EXPECT_GT(m.clock().sleeps(), 0U);
}

// A wait made of 1 ms steps, as the program's waits are, wakes the host at most 100 times a
// second: the machine sleeps once per lead, not once per step.
TEST(ClockPacing, WaitingInSmallStepsWakesTheHostAtMost100TimesASecond) {
    machine m(real_time_settings());
    constexpr int steps = 1000;
    for (int i = 0; i < steps; ++i)
        m.run_for(ns_per_ms);
    EXPECT_LE(m.clock().sleeps(), 100U);
    EXPECT_GT(m.clock().sleeps(), 0U);
}

// The virtual time at which the machine takes what came from outside, against the moment it
// came (the wall clock in virtual time since power-on). Loose bounds: the tests also run
// under the sanitizers on a loaded host; the benchmarks measure the tight ones.
constexpr machine_time_ns loose_latency_ns = 100 * ns_per_ms;
constexpr auto outside_input_after = std::chrono::milliseconds(300);
constexpr int long_wait_steps = 600;

machine_time_ns since(std::chrono::steady_clock::time_point start,
                      std::chrono::steady_clock::time_point t) {
    return static_cast<machine_time_ns>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(t - start).count());
}

// A byte on a watched descriptor in the middle of a long wait reaches the machine within
// the lead of its arrival.
TEST(ClockPacing, ByteReceivedDuringALongWaitIsTakenAtOnce) {
    real_time_rig rig;
    ASSERT_TRUE(rig.ok);
    machine& m = rig.m;
    const auto wall0 = std::chrono::steady_clock::now();
    machine_time_ns seen_at = machine_time_never;
    m.clock().watch_fd(rig.fds[0], [&] {
        char c;
        if (read(rig.fds[0], &c, 1) == 1 && seen_at == machine_time_never)
            seen_at = m.now();
    });
    std::chrono::steady_clock::time_point written;
    std::thread sender([&] {
        std::this_thread::sleep_for(outside_input_after);
        written = std::chrono::steady_clock::now();
        (void)write(rig.fds[1], "x", 1);
    });
    for (int i = 0; i < long_wait_steps; ++i)
        m.run_for(ns_per_ms);
    sender.join();
    ASSERT_NE(seen_at, machine_time_never);
    EXPECT_LT(seen_at, since(wall0, written) + loose_latency_ns);
}

volatile std::sig_atomic_t signalled = 0;
void note_signal(int) {
    signalled = 1;
}

// A signal in the middle of a long wait ends the machine's sleep: the program's next look
// (here after every 1 ms step) sees it within the lead.
TEST(ClockPacing, SignalDuringALongWaitIsSeenAtOnce) {
    struct sigaction act {};
    act.sa_handler = note_signal;
    sigemptyset(&act.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &act, &before), 0);
    signalled = 0;
    machine m(real_time_settings());
    const auto wall0 = std::chrono::steady_clock::now();
    const pthread_t waiting = pthread_self();
    std::chrono::steady_clock::time_point sent;
    std::thread sender([&] {
        std::this_thread::sleep_for(outside_input_after);
        sent = std::chrono::steady_clock::now();
        pthread_kill(waiting, SIGUSR1);
    });
    machine_time_ns seen_at = machine_time_never;
    for (int i = 0; i < long_wait_steps; ++i) {
        m.run_for(ns_per_ms);
        if (signalled != 0 && seen_at == machine_time_never)
            seen_at = m.now();
    }
    sender.join();
    sigaction(SIGUSR1, &before, nullptr);
    ASSERT_NE(seen_at, machine_time_never);
    EXPECT_LT(seen_at, since(wall0, sent) + loose_latency_ns);
}

// A far end's descriptor with input wakes the sleeping machine at once; its callback runs
// at the virtual time of that moment and may queue events.
TEST(ClockPacing, WatchedDescriptorWakesTheMachine) {
    real_time_rig rig;
    ASSERT_TRUE(rig.ok);
    machine& m = rig.m;
    ASSERT_EQ(write(rig.fds[1], "x", 1), 1);
    machine_time_ns seen_at = machine_time_never;
    bool event_ran = false;
    m.clock().watch_fd(rig.fds[0], [&] {
        char c;
        (void)read(rig.fds[0], &c, 1);
        seen_at = m.now();
        m.clock().schedule_in(ns_per_ms, [&] { event_ran = true; });
    });
    const auto wall0 = std::chrono::steady_clock::now();
    m.run_for(100 * ns_per_ms);
    const double wall = wall_seconds_since(wall0);
    EXPECT_LT(seen_at, 20 * ns_per_ms);
    EXPECT_TRUE(event_ran);
    EXPECT_GE(wall, 0.099);
}

// In real time DOS's console input waits for a key; a key source on a descriptor ends the
// wait when its key comes.
TEST(ClockPacing, ReadKeyWaitsForAKeyFromAWatchedDescriptor) {
    real_time_rig rig;
    ASSERT_TRUE(rig.ok);
    machine& m = rig.m;
    m.clock().watch_fd(rig.fds[0], [&] {
        char c;
        if (read(rig.fds[0], &c, 1) == 1)
            m.push_key(static_cast<std::uint8_t>(c));
    });
    m.clock().schedule_at(30 * ns_per_ms, [&] { (void)write(rig.fds[1], "\x1b", 1); });
    const auto wall0 = std::chrono::steady_clock::now();
    EXPECT_EQ(m.read_key(), 0x1B);
    const double wall = wall_seconds_since(wall0);
    EXPECT_GE(wall, 0.029);
    EXPECT_LT(wall, 0.5);
}

// Virtual mode ignores descriptors and never sleeps.
TEST(ClockPacing, VirtualModeRunsAsFastAsItCan) {
    machine m;
    const auto wall0 = std::chrono::steady_clock::now();
    m.run_for(3600 * ns_per_s);
    EXPECT_LT(wall_seconds_since(wall0), 0.1);
    EXPECT_EQ(m.clock().sleeps(), 0U);
}

} // namespace
