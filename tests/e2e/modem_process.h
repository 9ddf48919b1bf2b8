// Test helper: kvd-modem, the simulated modem on a pseudo-terminal, run in the background as
// the far end of a real line, its standard output (the pty's name) and error (what each pager
// shows) into files.
#pragma once

#include "e2e/program_run.h"

#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace e2e {

// kvd-modem running in the background, its standard output and error into files of `dir`.
class modem_process {
  public:
    modem_process(const e2e::scratch_dir& dir, const std::string& sim)
        : out_(dir / "modem-out"), err_(dir / "modem-err") {
        std::string env_sim = "KVDSIM=" + sim;
        char* envp[] = {env_sim.data(), nullptr};
        char program[] = KVD_MODEM;
        char* argv[] = {program, nullptr};
        pid_ = ::fork();
        if (pid_ == 0) {
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (out < 0 || err < 0) {
                ::_exit(126);
            }
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            ::execve(argv[0], argv, envp);
            ::_exit(127);
        }
    }
    ~modem_process() {
        if (pid_ > 0) {
            stop();
        }
    }
    modem_process(const modem_process&) = delete;
    modem_process& operator=(const modem_process&) = delete;

    // The first line of its output, waited for up to 10 s.
    std::string pty() const {
        for (int tries = 0; tries < 1000; ++tries) {
            const std::string out = e2e::read_file(out_);
            const std::size_t end = out.find('\n');
            if (end != std::string::npos) {
                return out.substr(0, end);
            }
            ::usleep(10'000);
        }
        return {};
    }
    // Ends it with `signal`; its exit status (-1 when it was ended already).
    int stop(int signal = SIGTERM) {
        if (pid_ <= 0) {
            return -1;
        }
        ::kill(pid_, signal);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::string report() const { return e2e::read_file(err_); }

  private:
    std::string out_;
    std::string err_;
    pid_t pid_ = -1;
};

} // namespace e2e
