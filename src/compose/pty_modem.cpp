// kvd-modem's server: the simulated modem on a pseudo-terminal's master, paced by the wall
// clock, waking for the modem's next action or the next byte from the program.
#include "compose/pty_modem.h"

#include "sim/hayes_modem.h"

#include <csignal>
#include <cstdint>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <utility>

namespace {

constexpr std::size_t read_chunk = 256;

volatile std::sig_atomic_t stop_requested = 0;

void on_stop_signal(int) {
    stop_requested = 1;
}

line_time_ns mono_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<line_time_ns>(ts.tv_sec) * sim_s + static_cast<line_time_ns>(ts.tv_nsec);
}

// The modem on the master, on the wall clock since start-up: what arrives is received at
// the time it is read, what the modem sends is written as soon as it is ready, and the
// process sleeps until the modem's next action or the next byte.
class modem_server {
  public:
    modem_server(const sim_settings& settings, int fd, phone_network::report_sink calls)
        : network_(settings.network, std::move(calls)), modem_(settings.modem, network_, nullptr),
          fd_(fd), start_(mono_ns()) {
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

bool pty_line::open() {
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

pty_line::~pty_line() {
    if (slave >= 0) {
        ::close(slave);
    }
    if (master >= 0) {
        ::close(master);
    }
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

void serve_modem(const sim_settings& settings, int master, phone_network::report_sink calls) {
    modem_server server(settings, master, std::move(calls));
    server.run();
}
