// Test helper for runs of the built program in a session of its own, with a terminal (a pty
// slave, then its controlling terminal) on standard input and, if asked, standard output,
// and the run's processor time.
#pragma once

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "e2e/program_run.h"

namespace e2e {

using strings = std::vector<std::string>;

inline std::uint64_t mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000ull +
           static_cast<std::uint64_t>(ts.tv_nsec);
}

struct run_result {
    std::string out;
    int status = -1;
    double wall_s = 0;
    double cpu_s = 0;
};

// One run of the program in its own session: standard input a terminal (a pty slave, which
// becomes its controlling terminal, so Ctrl-C on it is SIGINT) or /dev/null, standard output
// into a file so that every byte is kept.
class program_run {
  public:
    // `terminal`: standard input (and with `on_terminal` also standard output) on that pty
    // slave; empty for /dev/null and a file.
    // `err_on_terminal`: standard error on the same terminal as well.
    // `dos_console`: the console's bytes as the DOS program writes them (console_env).
    program_run(const scratch_dir& dir, const strings& args, const strings& env,
                const std::string& terminal = "", bool on_terminal = false,
                bool err_on_terminal = false, bool dos_console = true)
        : out_path_(dir / ("out-" + std::to_string(++count_))), start_(mono_ns()) {
        std::vector<std::string> argv_s{KVD_PROGRAM};
        argv_s.insert(argv_s.end(), args.begin(), args.end());
        std::vector<std::string> env_s = console_env(env, dos_console);
        std::vector<char*> argv = c_strings(argv_s);
        std::vector<char*> envp = c_strings(env_s);
        const std::string cwd = dir.path();
        pid_ = ::fork();
        if (pid_ == 0) {
            ::setsid();
            const int in = ::open(terminal.empty() ? "/dev/null" : terminal.c_str(), O_RDWR);
            const int out = on_terminal
                                ? ::dup(in)
                                : ::open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = err_on_terminal ? ::dup(in)
                                            : ::open((cwd + "/stderr").c_str(),
                                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (in < 0 || out < 0 || err < 0 || ::chdir(cwd.c_str()) != 0) {
                ::_exit(126);
            }
            ::dup2(in, STDIN_FILENO);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ~program_run() {
        if (pid_ > 0 && !done_) {
            ::kill(pid_, SIGKILL);
            finish(5);
        }
    }

    pid_t pid() const { return pid_; }

    run_result finish(int timeout_s) {
        run_result r;
        int wstatus = 0;
        rusage usage{};
        const std::uint64_t deadline =
            mono_ns() + static_cast<std::uint64_t>(timeout_s) * 1'000'000'000ull;
        for (;;) {
            const pid_t got = ::wait4(pid_, &wstatus, WNOHANG, &usage);
            if (got == pid_) {
                break;
            }
            if (mono_ns() > deadline) {
                ::kill(pid_, SIGKILL);
                ::wait4(pid_, &wstatus, 0, &usage);
                break;
            }
            ::usleep(10'000);
        }
        done_ = true;
        r.wall_s = static_cast<double>(mono_ns() - start_) / 1e9;
        r.cpu_s = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                  static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
        std::ifstream in(out_path_, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        r.out = s.str();
        return r;
    }

  private:
    static std::vector<char*> c_strings(std::vector<std::string>& v) {
        std::vector<char*> out;
        for (std::string& s : v) {
            out.push_back(s.data());
        }
        out.push_back(nullptr);
        return out;
    }

    static inline int count_ = 0;
    std::string out_path_;
    std::uint64_t start_;
    pid_t pid_ = -1;
    bool done_ = false;
};

inline bool same_settings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0;
}

} // namespace e2e
