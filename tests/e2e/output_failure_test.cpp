// Output that cannot be written: a full device as the trace, the page and each standard stream,
// a pipe whose reader has gone, a disk that fills (the file size limit) under the page and the
// trace, and `| head -1` in front of a run on a pty line. Each is told once on standard error
// (standard error's own failure only by the status), the run goes on, and the status is 2.
#include "e2e/modem_process.h"
#include "e2e/program_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

using strings = std::vector<std::string>;

const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
const std::string summary_line = "5 nicknames: 5 paged\n";
constexpr int run_timeout_s = 120;

// Where a standard stream of the run goes.
enum class stream_to {
    file,        // a file of the scratch directory, read after the run
    full,        // /dev/full: every write fails with ENOSPC
    closed_pipe, // a pipe whose reader has gone: every write fails with EPIPE
    descriptor,  // run_setup's out_fd (standard output only)
};

struct run_setup {
    const char* program = KVD_PROGRAM;
    strings args{"staff.grp"};
    strings env;
    stream_to out = stream_to::file;
    stream_to err = stream_to::file;
    rlim_t file_limit = RLIM_INFINITY; // the size limit of every file the run writes
    std::string cwd = examples;
    int out_fd = -1;
};

struct run_outcome {
    std::string out;
    std::string err;
    int status = -1; // 128 + the signal's number when a signal ended the run
};

int exit_status(int wstatus) {
    return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
}

// Waits for `pid` up to `timeout_s`, then kills it; its status.
int wait_for(pid_t pid, int timeout_s) {
    for (int waited_ms = 0; waited_ms < timeout_s * 1000; waited_ms += 10) {
        int wstatus = 0;
        if (::waitpid(pid, &wstatus, WNOHANG) == pid) {
            return exit_status(wstatus);
        }
        ::usleep(10'000);
    }
    ::kill(pid, SIGKILL);
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    return exit_status(wstatus);
}

// In the child: the descriptor for a stream, -1 when it cannot be had.
int open_stream(stream_to to, const std::string& file, int closed_pipe, int given) {
    switch (to) {
    case stream_to::file:
        return ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    case stream_to::full:
        return ::open("/dev/full", O_WRONLY);
    case stream_to::closed_pipe:
        return closed_pipe;
    case stream_to::descriptor:
        return given;
    }
    return -1;
}

std::vector<char*> c_strings(strings& v) {
    std::vector<char*> out;
    for (std::string& s : v) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

// Runs the program as a shell would start it: SIGPIPE and SIGXFSZ at their defaults, whatever
// the test process set.
run_outcome run(const e2e::scratch_dir& dir, const run_setup& setup) {
    int reader_gone[2];
    if (::pipe(reader_gone) != 0) {
        return {};
    }
    ::close(reader_gone[0]);
    strings argv_s{setup.program};
    argv_s.insert(argv_s.end(), setup.args.begin(), setup.args.end());
    strings env_s = e2e::console_env(setup.env, true);
    std::vector<char*> argv = c_strings(argv_s);
    std::vector<char*> envp = c_strings(env_s);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = open_stream(setup.out, dir / "out", reader_gone[1], setup.out_fd);
        const int err = open_stream(setup.err, dir / "err", reader_gone[1], -1);
        const rlimit limit{setup.file_limit, setup.file_limit};
        if (out < 0 || err < 0 || ::chdir(setup.cwd.c_str()) != 0 ||
            ::setrlimit(RLIMIT_FSIZE, &limit) != 0) {
            ::_exit(126);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGXFSZ, SIG_DFL);
        ::dup2(out, STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(reader_gone[1]);
    run_outcome r;
    r.status = wait_for(pid, run_timeout_s);
    r.out = e2e::read_file(dir / "out");
    r.err = e2e::read_file(dir / "err");
    return r;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

strings names_in(const std::string& dir) {
    strings names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// The console of the example group when nothing fails.
const std::string& console_of_a_good_run() {
    static const std::string out = [] {
        e2e::scratch_dir dir;
        const run_outcome r = run(dir, {});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }();
    return out;
}

struct failing_output {
    const char* name;
    stream_to out;
    stream_to err;
    strings env;
    std::string told; // the line on standard error; empty when standard error is the one lost
};

class FailingOutput : public ::testing::TestWithParam<failing_output> {};

TEST_P(FailingOutput, IsToldOnceTheRunGoesOnAndTheStatusIsTwo) {
    const failing_output& c = GetParam();
    e2e::scratch_dir dir;
    run_setup setup;
    setup.out = c.out;
    setup.err = c.err;
    setup.env = c.env;
    const run_outcome r = run(dir, setup);
    EXPECT_EQ(r.status, 2) << r.err;
    if (c.out == stream_to::file) {
        EXPECT_EQ(r.out, console_of_a_good_run());
    }
    if (c.err != stream_to::file) {
        return;
    }
    EXPECT_EQ(count(r.err, c.told + "\n"), 1u) << r.err;
    // The account is written all the same, and the page's failure is told after it.
    const std::size_t summary = r.err.find(summary_line);
    ASSERT_NE(summary, std::string::npos) << r.err;
    if (c.told.find("the page") != std::string::npos) {
        EXPECT_GT(r.err.find(c.told), summary) << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kelvadin, FailingOutput,
    ::testing::Values(
        failing_output{"stdout_full",
                       stream_to::full,
                       stream_to::file,
                       {},
                       "Cannot write standard output: No space left on device."},
        failing_output{"stdout_reader_gone",
                       stream_to::closed_pipe,
                       stream_to::file,
                       {},
                       "Cannot write standard output: Broken pipe."},
        failing_output{"stderr_full", stream_to::file, stream_to::full, {}, ""},
        failing_output{"stderr_reader_gone", stream_to::file, stream_to::closed_pipe, {}, ""},
        failing_output{"trace_full",
                       stream_to::file,
                       stream_to::file,
                       {"KVDTRACE=/dev/full"},
                       "Cannot write the trace `/dev/full': No space left on device."},
        failing_output{"page_full",
                       stream_to::file,
                       stream_to::file,
                       {"KVDREPORT=/dev/full"},
                       "Cannot write the page `/dev/full': No space left on device."},
        failing_output{"everything_full",
                       stream_to::full,
                       stream_to::full,
                       {"KVDTRACE=/dev/full", "KVDREPORT=/dev/full"},
                       ""}),
    [](const ::testing::TestParamInfo<failing_output>& info) { return info.param.name; });

// The disk fills while the page is written (the size limit stands for it, 16 KiB against the
// example page's 50 KiB): the old page stays as it was and no temporary file is left.
TEST(FullDisk, LeavesTheOldPageWhole) {
    constexpr rlim_t limit = 16 * 1024;
    e2e::scratch_dir dir;
    dir.write("pages/p.html", "old page\n");
    const std::string page = dir / "pages/p.html";
    run_setup setup;
    setup.env = {"KVDREPORT=" + page};
    setup.file_limit = limit;
    const run_outcome full = run(dir, setup);
    EXPECT_EQ(full.status, 2);
    EXPECT_EQ(count(full.err, "Cannot write the page `" + page + "': File too large.\n"), 1u)
        << full.err;
    EXPECT_EQ(e2e::read_file(page), "old page\n");
    EXPECT_EQ(names_in(dir / "pages"), strings{"p.html"});

    setup.file_limit = RLIM_INFINITY;
    const run_outcome room = run(dir, setup);
    EXPECT_EQ(room.status, 0) << room.err;
    const std::string written = e2e::read_file(page);
    EXPECT_TRUE(written.starts_with("<!DOCTYPE html>")) << written.substr(0, 80);
    EXPECT_TRUE(written.ends_with("</html>\n"));
    EXPECT_EQ(names_in(dir / "pages"), strings{"p.html"});
}

// The trace is appended to: the disk that fills keeps the earlier runs' lines and this run's
// up to the failure, ending on a whole line, and the run goes on.
TEST(FullDisk, KeepsTheTraceUpToTheFailureOnAWholeLine) {
    constexpr rlim_t limit = 1024; // the example group's trace takes 1.3 KB
    const std::string earlier = "0.000 > an earlier run's line\n";
    e2e::scratch_dir dir;
    dir.write("trace.txt", earlier);
    run_setup setup;
    setup.env = {"KVDTRACE=" + (dir / "trace.txt")};
    setup.file_limit = limit;
    const run_outcome r = run(dir, setup);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(
        count(r.err, "Cannot write the trace `" + (dir / "trace.txt") + "': File too large.\n"), 1u)
        << r.err;
    EXPECT_NE(r.err.find(summary_line), std::string::npos) << r.err;
    const std::string trace = e2e::read_file(dir / "trace.txt");
    EXPECT_TRUE(trace.starts_with(earlier + "0.0"));
    EXPECT_GT(trace.size(), limit / 2);
    EXPECT_TRUE(trace.ends_with("\n"));
}

struct failing_check {
    const char* name;
    const char* program;
    strings args;
    stream_to out;
    std::string told;
};

class FailingListing : public ::testing::TestWithParam<failing_check> {};

TEST_P(FailingListing, MakesTheStatusTwo) {
    e2e::scratch_dir dir;
    run_setup setup;
    setup.program = GetParam().program;
    setup.args = GetParam().args;
    setup.out = GetParam().out;
    const run_outcome r = run(dir, setup);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, GetParam().told + "\n");
}

const std::string full_stdout = "Cannot write standard output: No space left on device.";

INSTANTIATE_TEST_SUITE_P(
    Programs, FailingListing,
    ::testing::Values(
        failing_check{"stdout_full", KVD_CHECKER, {"staff.grp"}, stream_to::full, full_stdout},
        failing_check{"stdout_reader_gone",
                      KVD_CHECKER,
                      {"staff.grp"},
                      stream_to::closed_pipe,
                      "Cannot write standard output: Broken pipe."},
        failing_check{"help_full", KVD_CHECKER, {"--help"}, stream_to::full, full_stdout},
        failing_check{"kelvadin_help_full", KVD_PROGRAM, {"--help"}, stream_to::full, full_stdout}),
    [](const ::testing::TestParamInfo<failing_check>& info) { return info.param.name; });

TEST(FailingListing, ACleanCheckStaysZero) {
    e2e::scratch_dir dir;
    run_setup setup;
    setup.program = KVD_CHECKER;
    const run_outcome r = run(dir, setup);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
}

// `kelvadin two.grp | head -1` on a pty line: head goes away after the banner, during the first
// call. The run goes on: both nicknames are called and hung up, the account is written on
// standard error and into the page, and the status is 2.
TEST(ClosedPipe, OnAPtyLineTheRunGoesOnAndWritesTheAccount) {
    e2e::scratch_dir dir;
    dir.write("two.grp", "taro\r\nhanako\r\n");
    dir.write("names.kvd", "taro,*,123,0,1122\r\nhanako,*,456,0,3344\r\n");
    dir.write("kvd.cfg", "delay=0\r\n");
    ASSERT_TRUE(std::filesystem::create_directory(dir / "locks"));
    // The centre answers at once, so that a wait of 0 s finds it ready.
    e2e::modem_process modem(dir, "s6=0,ring=0,announce=0");
    const std::string pty = modem.pty();
    ASSERT_EQ(pty.rfind("/dev/pts/", 0), 0u) << pty;

    int to_head[2];
    ASSERT_EQ(::pipe(to_head), 0);
    const pid_t head = ::fork();
    if (head == 0) {
        const int out = ::open((dir / "head-out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(to_head[0], STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        ::close(to_head[0]);
        ::close(to_head[1]);
        ::execlp("head", "head", "-1", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(to_head[0]);
    run_setup setup;
    setup.args = {"two.grp"};
    setup.cwd = dir.path();
    setup.env = {"KVDLINE=" + pty, "KVDLOCKDIR=" + dir / "locks", "KVDTRACE=" + dir / "trace.txt",
                 "KVDREPORT=" + dir / "p.html"};
    setup.out = stream_to::descriptor;
    setup.out_fd = to_head[1];
    const run_outcome r = run(dir, setup);
    ::close(to_head[1]);
    EXPECT_EQ(wait_for(head, run_timeout_s), 0);
    modem.stop();
    const std::string pagers = modem.report();

    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(e2e::read_file(dir / "head-out"), "Kelvadin  Ver.1.00\n");
    EXPECT_EQ(count(r.err, "Cannot write standard output: Broken pipe.\n"), 1u) << r.err;
    for (const char* told :
         {"kvdline: taro 123 keyed, not confirmed\n", "kvdline: hanako 456 keyed, not confirmed\n",
          "2 nicknames: 2 keyed, not confirmed\n"}) {
        EXPECT_NE(r.err.find(told), std::string::npos) << told << r.err;
    }
    EXPECT_EQ(e2e::marked_texts(e2e::read_trace(dir / "trace.txt"), '>'),
              (strings{"atz", "atdt123;", "atdt1122##;", "ath0", "atz", "atdt456;", "atdt3344##;",
                       "ath0"}));
    EXPECT_EQ(pagers, "kvdsim: 123 shows \"1122\" received \"1122\"\n"
                      "kvdsim: 456 shows \"3344\" received \"3344\"\n");
    EXPECT_TRUE(e2e::read_file(dir / "p.html").ends_with("</html>\n"));
}

} // namespace
