// The built program on outside lines in real time: a pty pair (or a TCP connection) with the
// simulated Hayes modem answering on the far side. Pages a nickname and checks console, trace
// and what the modem dialled; the lock against a second run and a stale lock; start-up
// refusals; the flock and the lock names the neighbouring serial programs honour; Ctrl-C
// during the delay; a second signal; a line lost during a call, which ends the run as a break,
// and one lost after the hang-up was answered, which ends it keeping the call's outcome.
#include "e2e/outside_tools.h"
#include "e2e/page_browser.h"
#include "e2e/program_run.h"
#include "e2e/report_summary.h"
#include "e2e/session_run.h"
#include "e2e/terminal_screen.h"
#include "line/pty_pair.h"
#include "line/tcp_listener.h"
#include "sim/call_recorder.h"
#include "sim/hayes_modem.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <vector>

namespace {

using e2e::banner;
using e2e::mono_ns;
using e2e::program_run;
using e2e::run_result;
using e2e::same_settings;
using e2e::strings;

// The simulated modem answering on a descriptor (a pty master, a connected socket), in wall
// time. Each command line it receives is recorded with the wall time of its CR and of its
// first byte.
class modem_on_fd {
  public:
    struct command {
        double at_s;
        std::string text;
        double first_byte_s = 0;
    };

    // When the far side closes the descriptor (a lost line), once it has answered a command.
    struct leave_after_answer {
        std::string command; // the command line whose answer comes last
        std::string until;   // what the modem's output after it ends with then
        int linger_ms = 0;   // how long after that went out
    };

    // `hang_up_after`: the far side closes the descriptor once it has received this command
    // line (a lost line); empty for never.
    modem_on_fd(int fd, std::string hang_up_after = "")
        : fd_(fd), hang_up_after_(std::move(hang_up_after)), modem_(settings(), calls_, nullptr),
          start_(mono_ns()), thread_([this] { run(); }) {}
    modem_on_fd(int fd, leave_after_answer leave)
        : fd_(fd), leave_(std::move(leave)), modem_(settings(), calls_, nullptr), start_(mono_ns()),
          thread_([this] { run(); }) {}
    ~modem_on_fd() { stop(); }
    modem_on_fd(const modem_on_fd&) = delete;
    modem_on_fd& operator=(const modem_on_fd&) = delete;

    void stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    // Waits until the modem has received `text` as a command line; false after `timeout_s`.
    bool wait_for(const std::string& text, int timeout_s) {
        std::unique_lock<std::mutex> lock(mutex_);
        return seen_.wait_for(lock, std::chrono::seconds(timeout_s), [&] {
            for (const command& c : commands_) {
                if (c.text == text) {
                    return true;
                }
            }
            return false;
        });
    }
    std::vector<command> commands() {
        std::lock_guard<std::mutex> lock(mutex_);
        return commands_;
    }
    // Only after stop().
    const call_recorder& calls() const { return calls_; }

  private:
    static modem_settings settings() {
        modem_settings s;
        s.s6_blind_wait_s = 0; // dials at once, so a wait of 0 s finds the dial done
        return s;
    }

    void run() {
        modem_.set_dtr(true, 0);
        modem_.set_rts(true, 0);
        std::string line;
        line_time_ns first_byte = 0;
        while (!stop_) {
            const line_time_ns now = mono_ns() - start_;
            modem_.run_until(now);
            while (fd_ >= 0 && modem_.output_ready()) {
                const std::uint8_t c = modem_.take_output();
                if (::write(fd_, &c, 1) != 1) {
                    break;
                }
                note_answer(c, now);
                leave_if_due(now);
            }
            leave_if_due(now);
            if (fd_ < 0) {
                ::usleep(5000);
                continue;
            }
            const line_time_ns next = modem_.next_action();
            const line_time_ns wait_ns = next == line_time_never || next <= now
                                             ? 5'000'000
                                             : std::min<line_time_ns>(next - now, 5'000'000);
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, static_cast<int>(wait_ns / 1'000'000)) <= 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                ::usleep(5000); // a pty whose other side is closed between runs
                continue;
            }
            const line_time_ns at = mono_ns() - start_;
            for (ssize_t i = 0; i < n; ++i) {
                modem_.receive(static_cast<std::uint8_t>(buf[i]), at);
                if (buf[i] != '\r') {
                    if (line.empty()) {
                        first_byte = at;
                    }
                    line.push_back(buf[i]);
                    continue;
                }
                record(static_cast<double>(at) / 1e9, line, static_cast<double>(first_byte) / 1e9);
                if (!leave_.command.empty() && line == leave_.command) {
                    answer_after_.emplace();
                }
                if (!hang_up_after_.empty() && line == hang_up_after_) {
                    ::close(fd_);
                    fd_ = -1;
                    break;
                }
                line.clear();
            }
        }
    }
    // The bytes sent after the leaving command arrived, until they end as asked.
    void note_answer(std::uint8_t c, line_time_ns now) {
        if (!answer_after_ || answered_at_ != line_time_never) {
            return;
        }
        answer_after_->push_back(static_cast<char>(c));
        if (answer_after_->ends_with(leave_.until)) {
            answered_at_ = now;
        }
    }
    void leave_if_due(line_time_ns now) {
        constexpr line_time_ns ns_per_ms = 1'000'000;
        if (fd_ < 0 || answered_at_ == line_time_never ||
            now < answered_at_ + leave_.linger_ms * ns_per_ms) {
            return;
        }
        ::close(fd_);
        fd_ = -1;
    }
    void record(double at_s, const std::string& text, double first_byte_s) {
        std::lock_guard<std::mutex> lock(mutex_);
        commands_.push_back({at_s, text, first_byte_s});
        seen_.notify_all();
    }

    int fd_;
    std::string hang_up_after_;
    leave_after_answer leave_;
    std::optional<std::string> answer_after_;
    line_time_ns answered_at_ = line_time_never;
    call_recorder calls_;
    hayes_modem modem_;
    std::uint64_t start_;
    std::atomic<bool> stop_{false};
    std::mutex mutex_;
    std::condition_variable seen_;
    std::vector<command> commands_;
    std::thread thread_;
};

using e2e::trace_line;

class RealLine : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device.ok());
        dir.write("one.grp", "taro\r\n");
        dir.write("two.grp", "taro\r\nhanako\r\n");
        dir.write("names.kvd", "taro,*,123,0,1122\r\nhanako,*,456,0,3344\r\n");
        dir.write("kvd.cfg", "delay=5\r\n");
        ASSERT_EQ(::mkdir((dir / "locks").c_str(), 0755), 0);
        // Held open for the test to look at the device's settings.
        watch = ::open(device.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_EQ(::tcgetattr(watch, &device_before), 0);
    }
    void TearDown() override {
        if (watch >= 0) {
            ::close(watch);
        }
    }

    strings env(const std::string& line) const {
        return {"KVDLINE=" + line, "KVDLOCKDIR=" + dir / "locks", "KVDTRACE=" + dir / "trace.txt"};
    }
    std::string lock_file() const {
        const std::string name = device.slave_path.substr(std::strlen("/dev/"));
        std::string lock = "LCK..";
        for (const char c : name) {
            lock.push_back(c == '/' ? '_' : c);
        }
        return dir / ("locks/" + lock);
    }
    bool exists(const std::string& path) const {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0;
    }
    bool device_put_back() const {
        termios now{};
        return ::tcgetattr(watch, &now) == 0 && same_settings(now, device_before);
    }
    std::vector<trace_line> trace() const { return e2e::read_trace(dir / "trace.txt"); }
    strings marked(char mark) const { return e2e::marked_texts(trace(), mark); }
    double trace_time(char mark, const std::string& text) const {
        return e2e::trace_time(trace(), mark, text);
    }
    static double modem_time(const std::vector<modem_on_fd::command>& cmds,
                             const std::string& text) {
        for (const auto& c : cmds) {
            if (c.text == text) {
                return c.at_s;
            }
        }
        return -1;
    }
    void write_lock(long pid) const {
        dir.write(lock_file().substr(dir.path().size() + 1), e2e::pid_record(pid));
    }
    // The device's lock names beside the resolved one: the pty's number, as cu and minicom
    // write it for /dev/pts/N.
    std::string pty_number_lock() const {
        return dir / ("locks/LCK.." + device.slave_path.substr(device.slave_path.rfind('/') + 1));
    }
    // The files of the lock directory, sorted.
    strings lock_dir_files() const {
        strings names;
        for (const auto& entry : std::filesystem::directory_iterator(dir / "locks")) {
            names.push_back(entry.path().filename().string());
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    // Whether another open of the device can take its flock now.
    bool flock_free() const {
        if (::flock(watch, LOCK_EX | LOCK_NB) != 0) {
            return false;
        }
        ::flock(watch, LOCK_UN);
        return true;
    }
    std::string err_text() const { return e2e::read_file(dir / "stderr"); }
    // The report's line for each nickname of a run on an outside line.
    strings outcome_lines() const {
        strings lines;
        std::istringstream report(err_text());
        for (std::string l; std::getline(report, l);) {
            if (l.starts_with("kvdline: ")) {
                lines.push_back(l);
            }
        }
        return lines;
    }

    e2e::scratch_dir dir;
    pty_pair device;
    int watch = -1;
    termios device_before{};
};

TEST_F(RealLine, PagesOneNicknameOverAPtyReplacingAStaleLockAndRefusingASecondRun) {
    write_lock(e2e::dead_pid());
    modem_on_fd modem(device.master);
    program_run first(dir, {"one.grp"}, env(device.slave_path));
    ASSERT_TRUE(modem.wait_for("atz", 10));

    // While the first run holds the device, a second one is refused and changes nothing.
    program_run second(dir, {"one.grp"}, env(device.slave_path));
    const run_result refused = second.finish(10);
    EXPECT_EQ(refused.out, banner + "Serial device " + device.slave_path +
                               " is in use by process " + std::to_string(first.pid()) + ".\a\n");
    EXPECT_EQ(refused.status, 1);

    const run_result r = first.finish(60);
    modem.stop();
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"}));
    EXPECT_EQ(marked('<'),
              (strings{"atz", "OK", "atdt123;", "OK", "atdt1122##;", "OK", "ath0", "OK"}));
    const strings events = marked('=');
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "line " + device.slave_path);
    // A pty has no modem lines: it stands for a ready modem.
    EXPECT_NE(std::find(events.begin(), events.end(), "CTS on"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "DTR on"), events.end());

    ASSERT_EQ(modem.calls().calls().size(), 1u);
    EXPECT_EQ(modem.calls().calls()[0].number, "123");
    EXPECT_EQ(modem.calls().calls()[0].keyed, strings{"1122##"});
    EXPECT_FALSE(modem.calls().calls()[0].aborted);

    EXPECT_TRUE(device_put_back());
    EXPECT_FALSE(exists(lock_file()));

    // Real time: the delay between the message and the hang-up lasts as long on the wall
    // clock (at the modem) as in the machine's time (the trace), and the waits cost little
    // processor time.
    const auto cmds = modem.commands();
    const double wall = modem_time(cmds, "ath0") - modem_time(cmds, "atdt1122##;");
    const double virt = trace_time('>', "ath0") - trace_time('>', "atdt1122##;");
    ASSERT_GT(virt, 5.0);
    const double error = std::fabs(wall - virt) / virt;
    const double cpu_share = r.cpu_s / r.wall_s;
    std::printf("real-time figures on a pty: run %.3f s wall, %.3f s processor (%.2f %%); "
                "message to hang-up %.4f s wall, %.4f s machine (error %.3f %%)\n",
                r.wall_s, r.cpu_s, 100 * cpu_share, wall, virt, 100 * error);
    EXPECT_LT(error, 0.02);
    EXPECT_LT(cpu_share, 0.25);
}

// On a real line the wait after the dial command and the delay after the message last what
// the machine's display gives them: from the first byte of one command to the first byte of
// the next, the pause of one second and then 5,000 steps of 24 lines at 24.83 kHz (4.833 s),
// on the wall clock at the modem.
TEST_F(RealLine, WaitAndDelayLastWholeScanLinesOnTheWallClock) {
    dir.write("names.kvd", "taro,*,123,5,1122\r\n");
    modem_on_fd modem(device.master);
    program_run run(dir, {"one.grp"}, env(device.slave_path));
    const run_result r = run.finish(60);
    modem.stop();
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
    const auto cmds = modem.commands();
    const auto first_byte = [&](const std::string& text) {
        for (const auto& c : cmds) {
            if (c.text == text) {
                return c.first_byte_s;
            }
        }
        ADD_FAILURE() << "no " << text;
        return 0.0;
    };
    constexpr double expected_s = 1.0 + 5000.0 * 24 / 24830;
    const double wait_s = first_byte("atdt1122##;") - first_byte("atdt123;");
    const double delay_s = first_byte("ath0") - first_byte("atdt1122##;");
    std::printf("real-line gaps: dial to message %.4f s, message to hang-up %.4f s (%.4f s "
                "expected)\n",
                wait_s, delay_s, expected_s);
    EXPECT_NEAR(wait_s, expected_s, 0.01 * expected_s);
    EXPECT_NEAR(delay_s, expected_s, 0.01 * expected_s);
}

TEST_F(RealLine, StartUpRefusalsLeaveTheDeviceAsItWas) {
    write_lock(1); // process 1 is alive: the device is in use
    struct {
        std::string line;
        std::string console;
    } const cases[] = {
        {device.slave_path, "Serial device " + device.slave_path + " is in use by process 1.\a\n"},
        {"/dev/kvd-no-such-tty", "Serial device /dev/kvd-no-such-tty not found.\a\n"},
        {"/dev/null", "/dev/null is not a serial device.\a\n"},
        {"./names.kvd", "./names.kvd is not a serial device.\a\n"},
        {"tcp:127.0.0.1:1", "Cannot connect to 127.0.0.1:1: Connection refused.\a\n"},
        {"tcp:localhost", "Cannot connect to localhost: not HOST:PORT.\a\n"},
    };
    for (const auto& c : cases) {
        program_run run(dir, {"one.grp"}, env(c.line));
        const run_result r = run.finish(20);
        EXPECT_EQ(r.out, banner + c.console) << c.line;
        EXPECT_EQ(r.status, 1) << c.line;
    }
    EXPECT_TRUE(device_put_back());
    std::ifstream lock(lock_file());
    std::string held;
    std::getline(lock, held);
    EXPECT_EQ(held, "         1");
}

TEST_F(RealLine, CtrlCDuringTheDelayHangsUpAndRestoresTheTerminal) {
    pty_pair terminal;
    ASSERT_TRUE(terminal.ok());
    const int term_watch = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(term_watch, 0);
    termios term_before{};
    ASSERT_EQ(::tcgetattr(term_watch, &term_before), 0);

    modem_on_fd modem(device.master);
    program_run run(dir, {"two.grp"}, env(device.slave_path), terminal.slave_path);
    ASSERT_TRUE(modem.wait_for("atdt1122##;", 20));
    // While the run waits, the terminal is in key-at-a-time mode.
    termios during{};
    ASSERT_EQ(::tcgetattr(term_watch, &during), 0);
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO), 0u);
    // The device is set as the driver programmed the emulated port: 1200 bit/s, raw.
    termios line_during{};
    ASSERT_EQ(::tcgetattr(watch, &line_during), 0);
    EXPECT_EQ(::cfgetospeed(&line_during), static_cast<speed_t>(B1200));
    EXPECT_EQ(line_during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_NE(line_during.c_cflag & CLOCAL, 0u);
    ::usleep(2'000'000); // past the message's one-second pause: inside the delay
    ASSERT_EQ(::write(terminal.master, "\x03", 1), 1); // Ctrl-C on the terminal
    const run_result r = run.finish(30);
    modem.stop();

    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 2]\nBell call break @ `taro'.\a\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"}));
    termios term_after{};
    ASSERT_EQ(::tcgetattr(term_watch, &term_after), 0);
    EXPECT_TRUE(same_settings(term_after, term_before));
    ::close(term_watch);
    EXPECT_TRUE(device_put_back());
    EXPECT_FALSE(exists(lock_file()));
}

// Escape on the terminal, or a break signal, in the middle of a 10 s wait: the program hangs
// up at once, although the machine runs ahead of the wall clock while it waits. The latency
// is from the key or signal to the start bit of the hang-up command's first byte (its CR
// reaches the modem six characters later). A loose bound: the tests also run under the
// sanitizers; the benchmarks measure the tight one.
TEST_F(RealLine, EscapeOrSignalDuringALongWaitHangsUpAtOnce) {
    constexpr double char_s = 10.0 / 1200;
    constexpr double hang_up_chars = 6; // "ath0;" and its CR
    constexpr double loose_latency_s = 0.2;
    dir.write("wait.grp", "jiro\r\n");
    dir.write("names.kvd", "jiro,*,789,10,5566\r\n");
    for (const bool by_signal : {false, true}) {
        pty_pair terminal;
        ASSERT_TRUE(terminal.ok());
        const std::uint64_t t0 = mono_ns();
        modem_on_fd modem(device.master);
        program_run run(dir, {"wait.grp"}, env(device.slave_path), terminal.slave_path);
        ASSERT_TRUE(modem.wait_for("atdt789;", 20));
        ::usleep(3'000'000); // past the dial's one-second pause: inside the wait
        const double stimulus_s = static_cast<double>(mono_ns() - t0) / 1e9;
        if (by_signal) {
            ::kill(run.pid(), SIGTERM);
        } else {
            ASSERT_EQ(::write(terminal.master, "\x1b", 1), 1);
        }
        ASSERT_TRUE(modem.wait_for("ath0;", 10));
        const run_result r = run.finish(30);
        modem.stop();
        EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]\nBell call break @ `jiro'.\a\n");
        EXPECT_EQ(r.status, 2);
        const double latency_s =
            modem_time(modem.commands(), "ath0;") - hang_up_chars * char_s - stimulus_s;
        std::printf("%s during a wait: hang-up begun %.1f ms later\n",
                    by_signal ? "SIGTERM" : "Escape", 1e3 * latency_s);
        EXPECT_LT(latency_s, loose_latency_s) << by_signal;
        EXPECT_GT(latency_s, -char_s) << by_signal;
    }
}

TEST_F(RealLine, SecondSignalClosesTheLineAtOnce) {
    modem_on_fd modem(device.master);
    program_run run(dir, {"one.grp"}, env(device.slave_path));
    ASSERT_TRUE(modem.wait_for("atz", 10));
    // The first asks for a break, which waits for the poll after the reset command's pause;
    // the second, well before that poll, must not wait.
    ::kill(run.pid(), SIGTERM);
    ::usleep(100'000);
    ::kill(run.pid(), SIGTERM);
    const std::uint64_t sent = mono_ns();
    const run_result r = run.finish(10);
    modem.stop();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    EXPECT_LT(static_cast<double>(mono_ns() - sent) / 1e9, 0.5);
    EXPECT_TRUE(device_put_back());
    EXPECT_FALSE(exists(lock_file()));
}

TEST_F(RealLine, DeviceFlockedByAnotherProgramIsInUse) {
    // picocom and tio hold their device this way and write no lock file.
    ASSERT_EQ(::flock(watch, LOCK_EX | LOCK_NB), 0);
    program_run run(dir, {"one.grp"}, env(device.slave_path));
    const run_result r = run.finish(10);
    EXPECT_EQ(r.out, banner + "Serial device " + device.slave_path + " is in use by process " +
                         std::to_string(::getpid()) + ".\a\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(device_put_back());
    EXPECT_EQ(lock_dir_files(), strings{});
}

TEST_F(RealLine, RunHoldsTheDevicesFlockAndEveryLockNameOfASymlinkUntilItEnds) {
    const std::string link = dir / "ttyKVD0";
    ASSERT_EQ(::symlink(device.slave_path.c_str(), link.c_str()), 0);
    modem_on_fd modem(device.master);
    program_run run(dir, {"one.grp"}, env(link));
    ASSERT_TRUE(modem.wait_for("atz", 10));

    // The name given (as cu and minicom take it), the resolved device, and the pty's number.
    const std::string resolved = lock_file().substr(lock_file().rfind('/') + 1);
    const std::string number = pty_number_lock().substr(pty_number_lock().rfind('/') + 1);
    strings expected{"LCK..ttyKVD0", resolved, number};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(lock_dir_files(), expected);
    for (const std::string& name : expected) {
        EXPECT_EQ(e2e::read_file(dir / ("locks/" + name)), e2e::pid_record(run.pid())) << name;
    }
    EXPECT_FALSE(flock_free());
    // flock(1) exits with the -E status when the lock is held; any other way it fails (the
    // exclusive open refusing it) is a different status.
    const std::string take = "flock -n -E 99 " + device.slave_path + " true";
    if (::geteuid() == 0) { // root passes the exclusive open and meets the flock
        EXPECT_EQ(WEXITSTATUS(std::system(take.c_str())), 99);
    }

    const run_result r = run.finish(60);
    modem.stop();
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(lock_dir_files(), strings{});
    EXPECT_TRUE(flock_free());
    EXPECT_TRUE(device_put_back());
}

TEST_F(RealLine, ALockUnderAnyOfTheNamesRefusesTheRunAndLeavesNoneOfOurs) {
    const std::string link = dir / "ttyKVD0";
    ASSERT_EQ(::symlink(device.slave_path.c_str(), link.c_str()), 0);
    const std::string names[] = {dir / "locks/LCK..ttyKVD0", lock_file(), pty_number_lock()};
    for (const std::string& held : names) {
        for (const std::string& line : {link, device.slave_path}) {
            if (line == device.slave_path && held == names[0]) {
                continue; // the device itself does not go by the link's name
            }
            dir.write(held.substr(dir.path().size() + 1), e2e::pid_record(1));
            program_run run(dir, {"one.grp"}, env(line));
            const run_result r = run.finish(10);
            EXPECT_EQ(r.out, banner + "Serial device " + line + " is in use by process 1.\a\n")
                << held << " " << line;
            EXPECT_EQ(r.status, 1);
            // Whatever was taken before the held name was met is gone again.
            EXPECT_EQ(lock_dir_files(), strings{held.substr(held.rfind('/') + 1)}) << held;
            EXPECT_EQ(e2e::read_file(held), e2e::pid_record(1));
            ::unlink(held.c_str());
        }
    }
    EXPECT_TRUE(device_put_back());
}

TEST_F(RealLine, MissingLockDirectoryWarnsAndStillPagesUnderTheFlock) {
    modem_on_fd modem(device.master);
    const std::string none = dir / "no-locks";
    program_run run(
        dir, {"one.grp"},
        {"KVDLINE=" + device.slave_path, "KVDLOCKDIR=" + none, "KVDTRACE=" + dir / "trace.txt"});
    ASSERT_TRUE(modem.wait_for("atz", 10));
    EXPECT_FALSE(flock_free());
    const run_result r = run.finish(60);
    modem.stop();
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 1]");
    EXPECT_EQ(r.status, 0);
    // The warning first, then the report of the run.
    EXPECT_TRUE(err_text().starts_with("kelvadin: warning: lock directory " + none +
                                       " is missing or cannot be searched: " + device.slave_path +
                                       " has no lock file (its flock and the exclusive open "
                                       "still hold)\n"))
        << err_text();
    EXPECT_TRUE(flock_free());
    EXPECT_TRUE(device_put_back());
}

// The console of a two-nickname run whose line goes away after the first dial command: the
// dial's check fails, the lost line's break request is taken there, and the break's hang-up
// check fails too.
std::string lost_run_console(const std::string& line, const std::string& reason) {
    return banner + "\rAccess [ 1/ 2]\nLine " + line + " lost: " + reason +
           ".\a\n"
           "MODEM command error.\a\nMODEM command error.\a\n"
           "\nBell call break @ `taro'.\a\n";
}

// The account of that run.
const strings lost_run_outcomes{"kvdline: taro 123 not paged: the line was lost",
                                "kvdline: hanako not called: the line was lost"};

TEST_F(RealLine, LostConnectionEndsTheRunAsABreak) {
    tcp_listener server;
    ASSERT_GT(server.port, 0);
    const std::string line = "tcp:" + server.address();

    program_run run(dir, {"two.grp"}, env(line));
    const int peer = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    modem_on_fd modem(peer, "atdt123;"); // the far end goes away after the dial
    const run_result r = run.finish(90);
    modem.stop();
    server.stop();

    EXPECT_EQ(r.out, lost_run_console(line, "Connection reset by peer"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(outcome_lines(), lost_run_outcomes);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;"}));
}

TEST_F(RealLine, UnpluggedDeviceEndsTheRunAsABreakAndLetsGoOfItsLocks) {
    // The modem side holds the only other handle of the pty's master: when it lets go after
    // the dial, the device hangs up as an unplugged adapter does.
    modem_on_fd modem(::fcntl(device.master, F_DUPFD_CLOEXEC, 0), "atdt123;");
    device.close_master();
    program_run run(dir, {"two.grp"}, env(device.slave_path));
    const run_result r = run.finish(90);
    modem.stop();

    EXPECT_EQ(r.out, lost_run_console(device.slave_path, "Input/output error"));
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(outcome_lines(), lost_run_outcomes);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;"}));
    // A lost device is a dead modem: its pins drop.
    const strings events = marked('=');
    const auto lost = std::find(events.begin(), events.end(), "line lost: Input/output error");
    ASSERT_NE(lost, events.end());
    EXPECT_EQ(strings(lost + 1, events.end()), (strings{"CTS off", "DSR off", "CD off"}));
    EXPECT_EQ(lock_dir_files(), strings{});
    EXPECT_TRUE(flock_free());
}

TEST_F(RealLine, FarEndVanishingDuringTheSecondOfFiveEndsTheRunWithinTenSeconds) {
    dir.write("five.grp", "taro\r\nhanako\r\njiro\r\nsaburo\r\nshiro\r\n");
    dir.write("names.kvd", "taro,*,123,0,11\r\nhanako,*,456,0,22\r\njiro,*,789,0,33\r\n"
                           "saburo,*,321,0,44\r\nshiro,*,654,0,55\r\n");
    dir.write("kvd.cfg", "delay=0\r\n");
    tcp_listener server;
    ASSERT_GT(server.port, 0);
    const std::string line = "tcp:" + server.address();

    program_run run(dir, {"five.grp"}, env(line));
    const int peer = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    modem_on_fd modem(peer, "atdt456;");
    ASSERT_TRUE(modem.wait_for("atdt456;", 30));
    const std::uint64_t lost_at = mono_ns();
    const run_result r = run.finish(30);
    const double after_loss_s = static_cast<double>(mono_ns() - lost_at) / 1e9;
    modem.stop();
    server.stop();

    std::printf("run ended %.3f s after the far end went away\n", after_loss_s);
    EXPECT_LT(after_loss_s, 10.0);
    EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 5]\rAccess [ 2/ 5]\nLine " + line +
                         " lost: Connection reset by peer.\a\n"
                         "MODEM command error.\a\nMODEM command error.\a\n"
                         "\nBell call break @ `hanako'.\a\n");
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt11##;", "ath0", "atz", "atdt456;"}));
    // The account: the call under way was not paged, the later nicknames were not called.
    EXPECT_EQ(outcome_lines(), (strings{"kvdline: taro 123 keyed, not confirmed",
                                        "kvdline: hanako 456 not paged: the line was lost",
                                        "kvdline: jiro not called: the line was lost",
                                        "kvdline: saburo not called: the line was lost",
                                        "kvdline: shiro not called: the line was lost"}));
    EXPECT_EQ(lock_dir_files(), strings{});
}

// A far end that goes away after answering the hang-up: the call was over, so the nickname
// keeps what its commands earned; the loop ends before the next nickname's first command (no
// command into the dead line, no "MODEM command error", no break message for a call that never
// began), the rest are not called, and the lost line makes the status 2.
TEST_F(RealLine, LineLostAfterTheHangUpsOkKeepsTheOutcomeAndCallsNoMore) {
    const std::string ok = "OK\r\n";
    const std::string echo = "\r"; // the echo of the command's CR
    const std::string keyed = "kvdline: taro 123 keyed, not confirmed";
    const std::string rest = "kvdline: hanako not called: the line was lost";
    struct {
        const char* name;
        bool tcp;
        std::string until; // the far end's last bytes after the hang-up command
        // Then this long, inside the hang-up's one-second pause. A pty's master closed at
        // once takes with it what its slave has not read yet, the OK too.
        int linger_ms;
        const char* group;
        strings outcomes;
    } const cases[] = {
        {"pty gone soon after the OK", false, ok, 100, "two.grp", {keyed, rest}},
        {"pty gone late in the pause, one nickname", false, ok, 600, "one.grp", {keyed}},
        {"TCP far end closing after the OK", true, ok, 0, "two.grp", {keyed, rest}},
        // The echo passes the program's check: the call is over, its hang-up unconfirmed.
        {"TCP far end closing after the echo",
         true,
         echo,
         0,
         "two.grp",
         {keyed + ": the modem gave no result code to the hang-up", rest}},
    };
    for (const auto& c : cases) {
        const modem_on_fd::leave_after_answer leave{"ath0", c.until, c.linger_ms};
        pty_pair pty;
        ASSERT_TRUE(pty.ok());
        tcp_listener server;
        ASSERT_GT(server.port, 0);
        const std::string line = c.tcp ? "tcp:" + server.address() : pty.slave_path;
        std::unique_ptr<modem_on_fd> modem;
        if (!c.tcp) {
            // The modem side holds the master's only handle: closing it hangs the device up.
            modem = std::make_unique<modem_on_fd>(::fcntl(pty.master, F_DUPFD_CLOEXEC, 0), leave);
            pty.close_master();
        }
        program_run run(dir, {c.group}, env(line));
        if (c.tcp) {
            const int peer = ::accept(server.fd, nullptr, nullptr);
            ASSERT_GE(peer, 0);
            modem = std::make_unique<modem_on_fd>(peer, leave);
        }
        const run_result r = run.finish(60);
        modem->stop();
        server.stop();

        const std::string reason = c.tcp ? "Connection reset by peer" : "Input/output error";
        // One progress line: the group's first nickname only.
        const std::string progress = "\rAccess [ 1/ " + std::to_string(c.outcomes.size()) + "]";
        EXPECT_EQ(r.out, banner + progress + "\nLine " + line + " lost: " + reason + ".\a\n")
            << c.name;
        EXPECT_EQ(r.status, 2) << c.name;
        EXPECT_EQ(outcome_lines(), c.outcomes) << c.name;
        EXPECT_EQ(marked('>'), (strings{"atz", "atdt123;", "atdt1122##;", "ath0"})) << c.name;
        strings answers{"atz", "OK", "atdt123;", "OK", "atdt1122##;", "OK", "ath0", "OK"};
        if (c.until == echo) {
            answers.pop_back();
        }
        EXPECT_EQ(marked('<'), answers) << c.name;
        EXPECT_EQ(lock_dir_files(), strings{}) << c.name;
        ::unlink((dir / "trace.txt").c_str());
        ::unlink((dir / "stderr").c_str());
    }
}

// Console and report on one terminal: each nickname's line stands between its own progress
// line and the next, after its error line, with no empty line; the line of the one called is
// written when its call ends, not when the next nickname begins.
TEST_F(RealLine, OnASharedTerminalEachNicknamesLineStandsUnderItsOwnProgressLine) {
    pty_pair terminal;
    ASSERT_TRUE(terminal.ok());
    const int term = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(term, 0);
    // Output bytes pass as the program wrote them (no CR added before each LF).
    termios mode{};
    ASSERT_EQ(::tcgetattr(term, &mode), 0);
    mode.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ASSERT_EQ(::tcsetattr(term, TCSANOW, &mode), 0);
    dir.write("three.grp", "miss\r\ntaro\r\nghost\r\n");
    modem_on_fd modem(device.master);
    strings run_env = env(device.slave_path);
    run_env.push_back("LANG=C.UTF-8");
    program_run run(dir, {"three.grp"}, run_env, terminal.slave_path, true, true);
    const run_result r = run.finish(60);
    modem.stop();
    EXPECT_EQ(r.status, 2);
    ::close(term);
    const std::string shown = terminal.read_master(1 << 16, 200);
    const strings screen = e2e::screen_of(shown);
    EXPECT_EQ(e2e::lines_out_of_place(screen, {"miss", "taro", "ghost"}, "kvdline: "), "") << shown;
    ASSERT_GE(screen.size(), 9u) << shown;
    EXPECT_EQ(screen[5], "Access [ 2/ 3]") << shown;
    EXPECT_EQ(screen[6], "kvdline: taro 123 keyed, not confirmed") << shown;
    EXPECT_EQ(screen[7], "Access [ 3/ 3]") << shown;
}

TEST(RealLinePage, DigitsKeyedNotConfirmedInPlaceOfTheDisplay) {
    REQUIRE_TOOLS(e2e::have_browser(), "chromium, node or puppeteer-core");
    e2e::scratch_dir dir;
    dir.write("one.grp", "taro\r\n");
    dir.write("names.kvd", "taro,*,123,0,1122\r\n");
    dir.write("kvd.cfg", "delay=1\r\n");
    tcp_listener server;
    ASSERT_GT(server.port, 0);
    program_run run(dir, {"one.grp"},
                    {"KVDLINE=tcp:" + server.address(), "KVDREPORT=" + (dir / "page.html")});
    const int peer = ::accept(server.fd, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    modem_on_fd modem(peer);
    const run_result r = run.finish(60);
    modem.stop();
    server.stop();
    EXPECT_EQ(r.status, 0);

    const std::string html = e2e::read_file(dir / "page.html");
    EXPECT_NE(html.find("not confirmed"), std::string::npos);
    EXPECT_EQ(html.find("class=\"lcd"), std::string::npos);
    EXPECT_NE(html.find("<code>atdt1122##;</code></td><td>OK</td>"), std::string::npos);
    const e2e::rendered_page page =
        e2e::render_page(dir / "page.html", std::string(KVD_BUILD_DIR) + "/page/real-line.png");
    ASSERT_TRUE(page.ok) << page.failure;
    ASSERT_EQ(page.sections.size(), 1u);
    EXPECT_TRUE(page.sections[0].visible);
    EXPECT_EQ(page.sections[0].display, "1122##");
    EXPECT_TRUE(page.sections[0].display_visible);
    EXPECT_TRUE(page.requests.empty());
}

} // namespace
