// kvd-modem: the simulated Hayes modem, telephone network and paging centres behind a
// pseudo-terminal, in real time, so that a real-line set-up can be tried without a modem.
// Usage: kvd-modem (prints the terminal's name, reports every call); kvd-modem --help | --version
#include "report/report_lines.h"
#include "run/usage.h"
#include "sim/hayes_modem.h"
#include "sim/phone_network.h"
#include "sim/sim_settings.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr const char modem_usage[] =
    "Usage: kvd-modem\n"
    "       kvd-modem --help | --version\n"
    "\n"
    "Puts the simulated Hayes modem, telephone network and pagers of the dry run behind\n"
    "a pseudo-terminal, in real time, and prints the terminal's name on the first line of\n"
    "standard output. KVDLINE=/dev/pts/N kelvadin GROUPFILE then pages through it, and\n"
    "what each pager would show is reported on standard error (as \"kvdsim:\" lines).\n"
    "KVDSIM gives the simulated line its settings. Ctrl-C, SIGTERM or SIGHUP end it.\n"
    "\n"
    "Exit status: 0 ended by a signal, 1 a bad command line or KVDSIM, or no\n"
    "pseudo-terminal.\n";

constexpr int exit_ok = 0;
constexpr int exit_start_failed = 1;
constexpr std::size_t read_chunk = 256;

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

// No SA_RESTART: a signal ends the wait for input at once.
void install_stop_signals() {
    struct sigaction act {};
    act.sa_handler = on_stop_signal;
    sigemptyset(&act.sa_mask);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        ::sigaction(sig, &act, nullptr);
    }
}

line_time_ns mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<line_time_ns>(ts.tv_sec) * sim_s + static_cast<line_time_ns>(ts.tv_nsec);
}

// The pseudo-terminal: the master is the modem's end of the cable. The program's end is
// also held open here, raw, so that it keeps its settings and the master never sees a
// hang-up between two runs.
struct pty_line {
    int master = -1;
    int slave = -1;
    std::string slave_path;

    bool open() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            return false;
        }
        const char* name = ::ptsname(master);
        if (name == nullptr) {
            return false;
        }
        slave_path = name;
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0) {
            return false;
        }
        termios raw{};
        if (::tcgetattr(slave, &raw) != 0) {
            return false;
        }
        ::cfmakeraw(&raw);
        ::cfsetispeed(&raw, B1200);
        ::cfsetospeed(&raw, B1200);
        return ::tcsetattr(slave, TCSANOW, &raw) == 0;
    }
    ~pty_line() {
        if (slave >= 0) {
            ::close(slave);
        }
        if (master >= 0) {
            ::close(master);
        }
    }
};

// The modem on the master, on the wall clock since start-up: what arrives is received at
// the time it is read, what the modem sends is written as soon as it is ready, and the
// process sleeps until the modem's next action or the next byte.
class modem_server {
  public:
    modem_server(const sim_settings& settings, int fd)
        : network_(settings.network, stderr_call_lines()),
          modem_(settings.modem, network_, nullptr), fd_(fd), start_(mono_ns()) {
        // A pty has no control lines: the program's DTR and RTS stand as raised.
        modem_.set_dtr(true, 0);
        modem_.set_rts(true, 0);
    }
    modem_server(const modem_server&) = delete;
    modem_server& operator=(const modem_server&) = delete;

    void run() {
        while (stop_requested == 0) {
            modem_.run_until(now());
            send_ready();
            wait_and_receive();
        }
        network_.run_ended(now());
    }

  private:
    line_time_ns now() const { return mono_ns() - start_; }

    void send_ready() {
        while (has_pending_ || modem_.output_ready()) {
            if (!has_pending_) {
                pending_ = modem_.take_output();
                has_pending_ = true;
            }
            if (::write(fd_, &pending_, 1) != 1) {
                return; // the terminal's buffer is full: poll for room
            }
            has_pending_ = false;
        }
    }

    void wait_and_receive() {
        const line_time_ns t = now();
        const line_time_ns next = modem_.next_action();
        timespec timeout{};
        const timespec* limit = nullptr;
        if (next != line_time_never) {
            const line_time_ns wait = next > t ? next - t : 0;
            timeout.tv_sec = static_cast<time_t>(wait / sim_s);
            timeout.tv_nsec = static_cast<long>(wait % sim_s);
            limit = &timeout;
        }
        pollfd p{fd_, static_cast<short>(POLLIN | (has_pending_ ? POLLOUT : 0)), 0};
        if (::ppoll(&p, 1, limit, nullptr) <= 0 || (p.revents & POLLIN) == 0) {
            return;
        }
        std::uint8_t buffer[read_chunk];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        const line_time_ns at = now();
        for (ssize_t i = 0; i < n; ++i) {
            modem_.receive(buffer[i], at);
        }
    }

    phone_network network_;
    hayes_modem modem_;
    int fd_;
    line_time_ns start_;
    std::uint8_t pending_ = 0;
    bool has_pending_ = false;
};

} // namespace

int main(int argc, char** argv) {
    if (const int info = answer_info_request(argc, argv, modem_usage, "kvd-modem of "); info >= 0) {
        return info;
    }
    if (argc != 1) {
        std::fputs(modem_usage, stderr);
        return exit_start_failed;
    }
    sim_settings settings;
    std::string error;
    if (!read_sim_settings(std::getenv("KVDSIM"), settings, error)) {
        std::fputs(error.c_str(), stderr);
        return exit_start_failed;
    }
    pty_line pty;
    if (!pty.open()) {
        std::perror("kvd-modem: pseudo-terminal");
        return exit_start_failed;
    }
    install_stop_signals();
    std::printf("%s\n", pty.slave_path.c_str());
    std::fflush(stdout);
    modem_server server(settings, pty.master);
    server.run();
    return exit_ok;
}
