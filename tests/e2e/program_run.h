// Test helpers for running a built program end to end: a scratch directory with fixture
// files, and one run of a program with arguments, environment, working directory and
// standard input, capturing the exact bytes of standard output and error and the status;
// and what tests around a run share: the banner, file and line-trace readers, code-set
// conversion of fixture text, and the pid record of a lock file.
#pragma once

#include "platform/text_conversion.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <sstream>
#include <string>
#include <string_view>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace e2e {

// What every run prints first on standard output: the version line and an empty line.
inline const std::string banner = "Kelvadin  Ver.1.00\n\n";

struct program_result {
    std::string out; // standard output, byte for byte
    std::string err; // standard error
    int status = -1; // exit status; 128 + signal number when killed by a signal
    bool timed_out = false;
};

struct program_options {
    std::vector<std::string> args; // after the program name
    std::vector<std::string> env;  // the whole environment, "NAME=value" each
    std::string cwd;               // empty: the current directory
    std::string input;             // bytes on standard input, then end of file
    int timeout_s = 60;            // killed after this long
    bool dos_console = true;       // KVDCONSOLE=dos unless `env` names KVDCONSOLE (console_env)
};

// The console's setting that keeps the DOS program's bytes (Shift-JIS, CR, BEL) on every
// stream, which the golden console bytes of the tests are.
inline const std::string dos_console_setting = "KVDCONSOLE=dos";

// `env` with the DOS console's setting added when `dos_console` asks for it and `env` does not
// name KVDCONSOLE itself.
inline std::vector<std::string> console_env(std::vector<std::string> env, bool dos_console) {
    constexpr std::string_view name = "KVDCONSOLE=";
    for (const std::string& e : env) {
        if (std::string_view(e).substr(0, name.size()) == name) {
            return env;
        }
    }
    if (dos_console) {
        env.push_back(dos_console_setting);
    }
    return env;
}

// A fresh directory under the system's temporary directory, removed with everything in it.
class scratch_dir {
  public:
    scratch_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kvd-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) {
            path_ = pattern;
        }
    }
    ~scratch_dir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    scratch_dir(const scratch_dir&) = delete;
    scratch_dir& operator=(const scratch_dir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

    // Writes `bytes` exactly (no line-end translation) to `name`, creating folders on the way.
    void write(const std::string& name, const std::string& bytes) const {
        const std::filesystem::path p = std::filesystem::path(path_) / name;
        std::filesystem::create_directories(p.parent_path());
        std::ofstream f(p, std::ios::binary | std::ios::trunc);
        f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

  private:
    std::string path_;
};

// The pid of a process that has ended and been reaped: no process has it for now.
inline long dead_pid() {
    const pid_t child = fork();
    if (child == 0) {
        _exit(0);
    }
    waitpid(child, nullptr, 0);
    return child;
}

// A lock file's record of `pid`: ten characters, right-aligned, and a newline.
inline std::string pid_record(long pid) {
    char text[16];
    std::snprintf(text, sizeof text, "%10ld\n", pid);
    return text;
}

// The bytes of the file at `path`; empty when it cannot be read.
inline std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// `text` from code set `from` in code set `to`, as far as iconv converts it.
inline std::string convert_text(const std::string& text, const char* to, const char* from) {
    std::string out;
    text_conversion(to, from).append(text, out);
    return out;
}

// One line of the program's line trace: "<seconds> <mark> <text>".
struct trace_line {
    double t;
    char mark;
    std::string text;
};

// Every line of the trace file at `path`; none when it is missing.
inline std::vector<trace_line> read_trace(const std::string& path) {
    std::ifstream in(path);
    std::vector<trace_line> lines;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        trace_line t{};
        fields >> t.t >> t.mark;
        fields.get();
        std::getline(fields, t.text);
        lines.push_back(t);
    }
    return lines;
}

// The texts of one mark, in order.
inline std::vector<std::string> marked_texts(const std::vector<trace_line>& lines, char mark) {
    std::vector<std::string> out;
    for (const trace_line& t : lines) {
        if (t.mark == mark) {
            out.push_back(t.text);
        }
    }
    return out;
}

// The time of the first line of `mark` reading `text`; -1 when there is none.
inline double trace_time(const std::vector<trace_line>& lines, char mark, const std::string& text) {
    for (const trace_line& t : lines) {
        if (t.mark == mark && t.text == text) {
            return t.t;
        }
    }
    return -1;
}

namespace detail {

inline std::vector<char*> c_strings(std::vector<std::string>& v) {
    std::vector<char*> out;
    for (std::string& s : v) {
        out.push_back(s.data());
    }
    out.push_back(nullptr);
    return out;
}

inline long long now_ms() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

} // namespace detail

inline program_result run_program(const std::string& program, const program_options& opt) {
    program_result r;
    int in_pipe[2];
    int out_pipe[2];
    int err_pipe[2];
    if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
        return r;
    }
    std::vector<std::string> argv_s{program};
    argv_s.insert(argv_s.end(), opt.args.begin(), opt.args.end());
    std::vector<std::string> env_s = console_env(opt.env, opt.dos_console);
    std::vector<char*> argv = detail::c_strings(argv_s);
    std::vector<char*> envp = detail::c_strings(env_s);

    const pid_t pid = fork();
    if (pid == 0) {
        dup2(in_pipe[0], STDIN_FILENO);
        dup2(out_pipe[1], STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        for (int fd :
             {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
            close(fd);
        }
        if (!opt.cwd.empty() && chdir(opt.cwd.c_str()) != 0) {
            _exit(126);
        }
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (pid < 0) {
        close(in_pipe[1]);
        close(out_pipe[0]);
        close(err_pipe[0]);
        return r;
    }
    fcntl(in_pipe[1], F_SETFL, O_NONBLOCK);
    std::signal(SIGPIPE, SIG_IGN);

    int in_fd = in_pipe[1];
    std::size_t in_pos = 0;
    if (opt.input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    int out_fd = out_pipe[0];
    int err_fd = err_pipe[0];
    const long long deadline = detail::now_ms() + static_cast<long long>(opt.timeout_s) * 1000;
    while (out_fd >= 0 || err_fd >= 0) {
        const long long left = deadline - detail::now_ms();
        if (left <= 0) {
            kill(pid, SIGKILL);
            r.timed_out = true;
            break;
        }
        pollfd fds[3] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}, {in_fd, POLLOUT, 0}};
        if (poll(fds, 3, static_cast<int>(left < 1000 ? left : 1000)) < 0 && errno != EINTR) {
            break;
        }
        char buf[4096];
        for (int k = 0; k < 2; ++k) {
            int& fd = k == 0 ? out_fd : err_fd;
            std::string& sink = k == 0 ? r.out : r.err;
            if (fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
                const ssize_t n = read(fd, buf, sizeof buf);
                if (n > 0) {
                    sink.append(buf, static_cast<std::size_t>(n));
                } else if (n == 0 || errno != EINTR) {
                    close(fd);
                    fd = -1;
                }
            }
        }
        if (in_fd >= 0 && (fds[2].revents & (POLLOUT | POLLERR | POLLHUP)) != 0) {
            const ssize_t n = write(in_fd, opt.input.data() + in_pos, opt.input.size() - in_pos);
            if (n > 0) {
                in_pos += static_cast<std::size_t>(n);
            }
            if ((n < 0 && errno != EAGAIN && errno != EINTR) || in_pos == opt.input.size()) {
                close(in_fd);
                in_fd = -1;
            }
        }
    }
    for (int fd : {in_fd, out_fd, err_fd}) {
        if (fd >= 0) {
            close(fd);
        }
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    if (WIFEXITED(wstatus)) {
        r.status = WEXITSTATUS(wstatus);
    } else if (WIFSIGNALED(wstatus)) {
        r.status = 128 + WTERMSIG(wstatus);
    }
    return r;
}

} // namespace e2e
