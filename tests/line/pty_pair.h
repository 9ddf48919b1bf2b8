// A pseudo-terminal pair for tests: the slave stands for a serial device, the master for
// what is at the other end of its cable.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

struct pty_pair {
    int master = -1;
    std::string slave_path;

    pty_pair() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
            return;
        }
        const char* name = ::ptsname(master);
        if (name != nullptr) {
            slave_path = name;
        }
    }
    ~pty_pair() { close_master(); }
    pty_pair(const pty_pair&) = delete;
    pty_pair& operator=(const pty_pair&) = delete;

    bool ok() const { return master >= 0 && !slave_path.empty(); }

    void close_master() {
        if (master >= 0) {
            ::close(master);
            master = -1;
        }
    }

    // Reads what the master has within `timeout_ms`, up to `want` bytes.
    std::string read_master(std::size_t want, int timeout_ms) const {
        std::string got;
        while (got.size() < want) {
            pollfd p{master, POLLIN, 0};
            if (::poll(&p, 1, timeout_ms) <= 0) {
                break;
            }
            char buf[256];
            const ssize_t n = ::read(master, buf, sizeof buf);
            if (n <= 0) {
                break;
            }
            got.append(buf, static_cast<std::size_t>(n));
        }
        return got;
    }
};
