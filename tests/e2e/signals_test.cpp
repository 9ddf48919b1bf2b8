// Signals at every moment of a run on a real-time line (kvd-modem's pty), the terminal on
// standard input: a break signal during a blocked or endless data-file read, SIGUSR1, SIGUSR2
// and SIGALRM during the call, SIGHUP under nohup, and a second signal. Each waits for the
// program's state (its wait channel, a trace line, a signal delivered), never a sleep, and
// checks the way out: the locks gone, the terminal's settings back, the account written.
#include "e2e/program_run.h"
#include "e2e/session_run.h"
#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

using e2e::banner;
using e2e::strings;

constexpr auto poll_step = std::chrono::milliseconds(5);
constexpr int state_timeout_s = 20;
constexpr int run_timeout_s = 30;
// More than every data file of the fixture together: the program reads /dev/zero.
constexpr long endless_read_bytes = 1 << 20;

// Polls `ready` until it holds; false after `timeout_s`.
bool wait_until(const std::function<bool()>& ready, int timeout_s = state_timeout_s) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeout_s);
    while (!ready()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(poll_step);
    }
    return true;
}

std::string proc_file(pid_t pid, const char* name) {
    return e2e::read_file("/proc/" + std::to_string(pid) + "/" + name);
}

// Asleep (state S) in the kernel function named `channel` (a FIFO's read or open).
bool sleeping_in(pid_t pid, const std::string& channel) {
    const std::string stat = proc_file(pid, "stat");
    const std::size_t state = stat.rfind(')');
    return state != std::string::npos && stat.compare(state + 2, 1, "S") == 0 &&
           proc_file(pid, "wchan").find(channel) != std::string::npos;
}

// The number after `name` in a /proc file of `pid`, written in `base`; -1 when there is none.
long proc_field(pid_t pid, const char* file, const std::string& name, int base) {
    std::istringstream in(proc_file(pid, file));
    for (std::string line; std::getline(in, line);) {
        if (line.starts_with(name)) {
            return std::stol(line.substr(name.size()), nullptr, base);
        }
    }
    return -1;
}

constexpr int decimal = 10;
constexpr int signal_mask_base = 16;

// The signal has reached its handler: it is pending neither for the thread nor the process.
bool delivered(pid_t pid, int sig) {
    const long bit = 1L << (sig - 1);
    const long thread = proc_field(pid, "status", "SigPnd:", signal_mask_base);
    const long process = proc_field(pid, "status", "ShdPnd:", signal_mask_base);
    return thread >= 0 && process >= 0 && (thread & bit) == 0 && (process & bit) == 0;
}

// kvd-modem in the background; its pty stands for the serial device.
class modem_process {
  public:
    explicit modem_process(const e2e::scratch_dir& dir) : out_(dir / "modem-out") {
        // An earlier modem's name must not be taken for this one's.
        std::filesystem::remove(out_);
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((dir / "modem-err").c_str(), O_WRONLY | O_CREAT, 0644);
            if (out < 0 || err < 0) {
                ::_exit(126);
            }
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            char program[] = KVD_MODEM;
            char* argv[] = {program, nullptr};
            char* envp[] = {nullptr};
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
    }
    ~modem_process() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
    }
    modem_process(const modem_process&) = delete;
    modem_process& operator=(const modem_process&) = delete;

    std::string pty() const {
        std::string line;
        wait_until([&] {
            const std::string out = e2e::read_file(out_);
            line = out.substr(0, out.find('\n'));
            return out.find('\n') != std::string::npos;
        });
        return line;
    }

  private:
    std::string out_;
    pid_t pid_ = -1;
};

// One run of the program in a session of its own, the terminal its controlling one on
// standard input; `prefix` runs before it (nohup). Every break signal starts at its default,
// whatever the test's own runner ignores, unless the prefix sets it.
class run_process {
  public:
    run_process(const e2e::scratch_dir& dir, const strings& prefix, const strings& env,
                const std::string& terminal) {
        strings argv_s = prefix;
        argv_s.push_back(KVD_PROGRAM);
        argv_s.push_back("one.grp");
        strings env_s = e2e::console_env(env, true);
        std::vector<char*> argv = c_strings(argv_s);
        std::vector<char*> envp = c_strings(env_s);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM}) {
                ::signal(sig, SIG_DFL);
            }
            const int in = ::open(terminal.c_str(), O_RDWR);
            const int out = ::open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open((dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (in < 0 || out < 0 || err < 0 || ::chdir(dir.path().c_str()) != 0) {
                ::_exit(126);
            }
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            // The prefix is found on the PATH.
            ::execvpe(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~run_process() {
        if (!done_) {
            ::kill(pid_, SIGKILL);
            finish();
        }
    }
    run_process(const run_process&) = delete;
    run_process& operator=(const run_process&) = delete;

    pid_t pid() const { return pid_; }

    // The exit status (128 + the signal when ended by one); -1 when it outlived the timeout.
    int finish() {
        int wstatus = 0;
        const bool ended =
            wait_until([&] { return ::waitpid(pid_, &wstatus, WNOHANG) == pid_; }, run_timeout_s);
        if (!ended) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &wstatus, 0);
        }
        done_ = true;
        if (!ended) {
            return -1;
        }
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    }

  private:
    static std::vector<char*> c_strings(strings& v) {
        std::vector<char*> out;
        for (std::string& s : v) {
            out.push_back(s.data());
        }
        out.push_back(nullptr);
        return out;
    }

    pid_t pid_ = -1;
    bool done_ = false;
};

class Signals : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(terminal.ok());
        write_files();
        ASSERT_EQ(::mkdir((dir / "locks").c_str(), 0755), 0);
        watch = ::open(terminal.slave_path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(watch, 0);
        ASSERT_EQ(::tcgetattr(watch, &before), 0);
    }
    void TearDown() override { ::close(watch); }

    void write_files() const {
        dir.write("one.grp", "taro\r\n");
        // Ten seconds' wait after the dial: a signal lands in the middle of the call.
        dir.write("names.kvd", "taro,*,123,10,1122\r\n");
        dir.write("kvd.cfg", "delay=5\r\n");
    }
    strings env(const std::string& line) const {
        return {"KVDLINE=" + line, "KVDLOCKDIR=" + dir / "locks", "KVDTRACE=" + dir / "trace"};
    }
    bool locks_held() const { return !std::filesystem::is_empty(dir / "locks"); }
    bool terminal_restored() const {
        termios now{};
        return ::tcgetattr(watch, &now) == 0 && e2e::same_settings(now, before);
    }
    bool in_key_mode() const {
        termios now{};
        return ::tcgetattr(watch, &now) == 0 && (now.c_lflag & ICANON) == 0;
    }
    bool traced(const std::string& command) const {
        const strings sent = e2e::marked_texts(e2e::read_trace(dir / "trace"), '>');
        return std::find(sent.begin(), sent.end(), command) != sent.end();
    }
    // The program's run has the line and the terminal: its locks are taken, its key mode set.
    bool holds_line_and_terminal() const { return locks_held() && in_key_mode(); }
    std::string out() const { return e2e::read_file(dir / "out"); }
    std::string err() const { return e2e::read_file(dir / "err"); }
    // The account ends with the summary's totals line.
    bool account_written() const { return err().find("1 nickname") != std::string::npos; }

    e2e::scratch_dir dir;
    pty_pair terminal;
    int watch = -1;
    termios before{};
};

std::string signal_name(int sig) {
    return sigabbrev_np(sig);
}

// SIGUSR1, SIGUSR2 and SIGALRM end a process by default: they break the run off as SIGTERM
// does, in the middle of the wait after the dial.
TEST_F(Signals, UserSignalsAndAlarmMidCallBreakTheRunOffAsSigtermDoes) {
    for (const int sig : {SIGUSR1, SIGUSR2, SIGALRM, SIGHUP}) {
        const modem_process modem(dir);
        run_process run(dir, {}, env(modem.pty()), terminal.slave_path);
        ASSERT_TRUE(wait_until([&] { return traced("atdt123;") && holds_line_and_terminal(); }))
            << signal_name(sig);
        ::kill(run.pid(), sig);
        EXPECT_EQ(run.finish(), 2) << signal_name(sig);
        EXPECT_EQ(out(), banner + "\rAccess [ 1/ 1]\nBell call break @ `taro'.\a\n")
            << signal_name(sig);
        EXPECT_TRUE(traced("ath0;")) << signal_name(sig);
        EXPECT_FALSE(locks_held()) << signal_name(sig);
        EXPECT_TRUE(terminal_restored()) << signal_name(sig);
        EXPECT_TRUE(account_written()) << signal_name(sig) << err();
    }
}

// nohup sets SIGHUP to be ignored, and the run keeps it so: a hang-up in the middle of the
// call changes nothing, the page goes out. (nohup also takes standard input off the terminal.)
TEST_F(Signals, SighupUnderNohupIsIgnored) {
    const modem_process modem(dir);
    run_process run(dir, {"nohup"}, env(modem.pty()), terminal.slave_path);
    ASSERT_TRUE(wait_until([&] { return traced("atdt123;") && locks_held(); }));
    ::kill(run.pid(), SIGHUP);
    EXPECT_EQ(run.finish(), 0);
    EXPECT_EQ(out(), banner + "\rAccess [ 1/ 1]");
    EXPECT_TRUE(traced("atdt1122##;"));
    EXPECT_TRUE(traced("ath0"));
    EXPECT_FALSE(locks_held());
    EXPECT_TRUE(terminal_restored());
    EXPECT_TRUE(account_written()) << err();
}

// A data file that blocks or never ends: the read breaks off at the first signal. At start-up
// (the group file, kvd.cfg) the file is broken and the run ends with status 1 before the line
// is opened; a FIFO whose open waits for a writer is not opened at all. In the paging loop
// (names.kvd, with the line's locks held) the run ends with the account and status 2.
TEST_F(Signals, BreakSignalDuringABlockedOrEndlessReadEndsTheRun) {
    enum class kind { fifo_with_writer, fifo_without_writer, dev_zero };
    struct read_case {
        const char* file;
        kind what;
        int sig;
        std::string console; // empty: the paging loop's, not compared
        int status;
    };
    const read_case cases[] = {
        {"one.grp", kind::fifo_with_writer, SIGTERM, banner + "\"one.grp\" broken.\a\n", 1},
        {"kvd.cfg", kind::fifo_with_writer, SIGINT, banner + "\"kvd.cfg\" broken.\a\n", 1},
        {"one.grp", kind::fifo_without_writer, SIGHUP, banner + "\"one.grp\" not found.\a\n", 1},
        {"names.kvd", kind::fifo_with_writer, SIGTERM, "", 2},
        {"names.kvd", kind::dev_zero, SIGINT, "", 2},
    };
    for (const read_case& c : cases) {
        const std::string what = std::string(c.file) + " " + signal_name(c.sig);
        const std::string path = dir / c.file;
        std::filesystem::remove(path);
        if (c.what == kind::dev_zero) {
            std::filesystem::create_symlink("/dev/zero", path);
        } else {
            ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << what;
        }
        const modem_process modem(dir);
        run_process run(dir, {}, env(modem.pty()), terminal.slave_path);
        // The writer keeps the FIFO open and writes nothing: the read blocks. Its open succeeds
        // once the program has the FIFO open for reading.
        int writer = -1;
        if (c.what == kind::fifo_with_writer) {
            ASSERT_TRUE(wait_until([&] {
                writer = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                return writer >= 0;
            })) << what;
        }
        const bool waiting = wait_until([&] {
            switch (c.what) {
            case kind::fifo_with_writer:
                return sleeping_in(run.pid(), "pipe_read");
            case kind::fifo_without_writer:
                return sleeping_in(run.pid(), "wait_for_partner");
            case kind::dev_zero:
                return proc_field(run.pid(), "io", "rchar: ", decimal) > endless_read_bytes;
            }
            return false;
        });
        ASSERT_TRUE(waiting) << what << " " << proc_file(run.pid(), "stat") << out() << err();
        ::kill(run.pid(), c.sig);
        EXPECT_EQ(run.finish(), c.status) << what;
        if (writer >= 0) {
            ::close(writer);
        }
        if (!c.console.empty()) {
            EXPECT_EQ(out(), c.console) << what;
        } else {
            EXPECT_TRUE(out().starts_with(banner + "\rAccess [ 1/ 1]")) << what;
            EXPECT_TRUE(account_written()) << what << err();
        }
        EXPECT_FALSE(locks_held()) << what;
        EXPECT_TRUE(terminal_restored()) << what;
        std::filesystem::remove(path);
        write_files();
    }
}

// The first signal asks for a break that waits for the poll after the reset command; a second
// one, once the first has reached its handler, cannot wait: the line and the terminal go back
// at once, the account's last words are written, and the signal ends the program.
TEST_F(Signals, SecondSignalEndsTheProgramWithTheAccountsLastWords) {
    const modem_process modem(dir);
    run_process run(dir, {}, env(modem.pty()), terminal.slave_path);
    ASSERT_TRUE(wait_until([&] { return traced("atz") && holds_line_and_terminal(); }));
    ::kill(run.pid(), SIGTERM);
    ASSERT_TRUE(wait_until([&] { return delivered(run.pid(), SIGTERM); }));
    ::kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.finish(), 128 + SIGTERM);
    EXPECT_FALSE(traced("atdt123;"));
    EXPECT_FALSE(locks_held());
    EXPECT_TRUE(terminal_restored());
    EXPECT_TRUE(err().ends_with("kelvadin: the run was broken off by a second signal: the line "
                                "was closed at once; a nickname whose outcome is not above is "
                                "not known to be paged.\n"))
        << err();
}

} // namespace
