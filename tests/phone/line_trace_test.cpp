// The line trace: times since the line was opened, marks, escaped bytes, appending, the phone
// line events as the tracing line writes them, and a failed write told once, ending on a whole
// line.
#include "e2e/program_run.h"
#include "phone/line_trace.h"
#include "sim/call_recorder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {

using e2e::read_file;

constexpr line_time_ns ms = 1'000'000;
constexpr line_time_ns s = 1000 * ms;

std::string temp_path() {
    char name[] = "/tmp/kvd_trace_XXXXXX";
    const int fd = mkstemp(name);
    close(fd);
    return name;
}

TEST(LineTrace, TimesMarksAndEscapes) {
    const std::string path = temp_path();
    {
        std::ofstream(path) << "earlier run\n";
        line_trace trace(path.c_str(), 5 * s);
        ASSERT_TRUE(trace.is_open());
        trace.received(5 * s, "atz");
        trace.sent(5 * s + 1234 * ms + 999'999, "OK");
        trace.event(65 * s + 7 * ms, "off hook");
        trace.received(70 * s, std::string("a\x7F\x01\\\x82\xA0", 6));
    }
    EXPECT_EQ(read_file(path), "earlier run\n"
                               "0.000 > atz\n"
                               "1.234 < OK\n"
                               "60.007 = off hook\n"
                               "65.000 > a\\x7F\\x01\\\\x82\\xA0\n");
    std::remove(path.c_str());
}

TEST(LineTrace, UnwritablePathIsReported) {
    line_trace trace("/nonexistent-dir/trace", 0);
    EXPECT_FALSE(trace.is_open());
    trace.event(0, "nothing happens");
}

TEST(LineTrace, PhoneLineEventsPerCall) {
    const std::string path = temp_path();
    call_recorder recorder;
    {
        line_trace trace(path.c_str(), 0);
        traced_phone_line line(recorder, trace);
        line.off_hook(1 * s);
        for (const char d : std::string("123")) {
            line.digit(d, dial_method::pulse, 2 * s, 100 * ms);
        }
        line.dial_string_done(3 * s);
        for (const char d : std::string("11##")) {
            line.digit(d, dial_method::tone, 4 * s, 95 * ms);
        }
        line.dial_string_done(5 * s);
        line.digit('9', dial_method::tone, 6 * s, 95 * ms);
        line.dial_aborted(7 * s, "87");
        line.on_hook(8 * s);
    }
    EXPECT_EQ(read_file(path), "1.000 = off hook\n"
                               "3.000 = dialled 123 (pulse)\n"
                               "5.000 = keyed 11##\n"
                               "7.000 = dial aborted after \"9\", not keyed \"87\"\n"
                               "8.000 = on hook\n");
    ASSERT_EQ(recorder.calls().size(), 1u);
    const recorded_call& call = recorder.calls()[0];
    EXPECT_EQ(call.number, "123");
    EXPECT_EQ(call.keyed, (std::vector<std::string>{"11##", "9"}));
    EXPECT_TRUE(call.aborted);
    std::remove(path.c_str());
}

// Counts what the trace tells its listener, which hears on after the file has failed.
class counting_listener : public line_listener {
  public:
    void command_line(line_time_ns, std::string_view) override { ++commands; }
    std::string modem_line(line_time_ns, std::string_view) override { return {}; }
    void line_lost(line_time_ns, int) override {}
    void call_refused(line_time_ns, std::string_view) override {}
    int commands = 0;
};

TEST(LineTrace, FullDeviceIsToldOnceAndTheListenerHearsOn) {
    counting_listener listener;
    std::vector<int> failures;
    line_trace trace("/dev/full", 0, &listener);
    ASSERT_TRUE(trace.is_open());
    trace.on_failure([&](int error) { failures.push_back(error); });
    trace.received(0, "atz");
    EXPECT_FALSE(trace.writes_file());
    trace.received(1 * s, "atdt123;");
    trace.event(2 * s, "off hook");
    EXPECT_EQ(failures, std::vector<int>{ENOSPC});
    EXPECT_EQ(listener.commands, 2);
}

// A file that reaches the size limit, as a disk that fills: the lines before stay, the line
// the limit cut is taken off, and nothing is written after it.
TEST(LineTrace, FullFileKeepsTheEarlierLinesAndEndsOnAWholeLine) {
    const std::string path = temp_path();
    std::ofstream(path) << "earlier run\n";
    constexpr rlim_t limit = 30; // "earlier run\n0.000 > atz\n" and 6 bytes of the next line
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
    std::vector<int> failures;
    {
        line_trace trace(path.c_str(), 0);
        trace.on_failure([&](int error) { failures.push_back(error); });
        rlimit small = before;
        small.rlim_cur = limit;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        trace.received(0, "atz");
        trace.sent(1 * s, "a line longer than what is left below the limit");
        trace.event(2 * s, "on hook");
        setrlimit(RLIMIT_FSIZE, &before);
    }
    std::signal(SIGXFSZ, old_handler);
    EXPECT_EQ(read_file(path), "earlier run\n0.000 > atz\n");
    EXPECT_EQ(failures, std::vector<int>{EFBIG});
    std::remove(path.c_str());
}

} // namespace
