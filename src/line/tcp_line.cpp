// A TCP far end: a non-blocking connect bounded by a timeout, Nagle off so that each
// character leaves as the emulated USART sends it, and a reset or close taken as a lost line.
#include "line/tcp_line.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Connects one resolved address; the socket, or -1 with errno.
int connect_one(const addrinfo& ai, int timeout_ms) {
    const int fd =
        ::socket(ai.ai_family, ai.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        return -1;
    }
    if (::connect(fd, ai.ai_addr, ai.ai_addrlen) != 0 && errno != EINPROGRESS) {
        const int error = errno;
        ::close(fd);
        errno = error;
        return -1;
    }
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, timeout_ms);
    int error = ETIMEDOUT;
    if (ready > 0) {
        socklen_t len = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
            error = errno;
        }
    } else if (ready < 0) {
        error = errno;
    }
    if (error != 0) {
        ::close(fd);
        errno = error;
        return -1;
    }
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return fd;
}

} // namespace

bool tcp_split_address(const char* text, char* host, std::size_t host_size, char* port,
                       std::size_t port_size) {
    const char* colon = std::strrchr(text, ':');
    if (colon == nullptr || colon == text || colon[1] == '\0') {
        return false;
    }
    const char* host_begin = text;
    const char* host_end = colon;
    if (*text == '[') {
        if (colon[-1] != ']') {
            return false;
        }
        ++host_begin;
        --host_end;
    }
    const std::size_t host_len = static_cast<std::size_t>(host_end - host_begin);
    const std::size_t port_len = std::strlen(colon + 1);
    if (host_len == 0 || host_len >= host_size || port_len >= port_size) {
        return false;
    }
    long number = 0;
    for (const char* c = colon + 1; *c != '\0'; ++c) {
        if (*c < '0' || *c > '9') {
            return false;
        }
        number = number * 10 + (*c - '0');
        if (number > 65535) {
            return false;
        }
    }
    if (number == 0) {
        return false;
    }
    std::memcpy(host, host_begin, host_len);
    host[host_len] = '\0';
    std::memcpy(port, colon + 1, port_len + 1);
    return true;
}

void tcp_open_message(const tcp_open_error& err, const char* address, char* out,
                      std::size_t out_size) {
    if (err.lookup) {
        std::snprintf(out, out_size, "Cannot connect to %s: %s.\a\n", address, err.detail);
    } else {
        std::snprintf(out, out_size, "Cannot connect to %s: %s.\a\n", address,
                      std::strerror(err.error));
    }
}

std::unique_ptr<tcp_line> tcp_line::open(const char* address, int timeout_ms, tcp_open_error& err) {
    err = tcp_open_error{};
    char host[256];
    char port[8];
    if (!tcp_split_address(address, host, sizeof host, port, sizeof port)) {
        err.lookup = true;
        std::snprintf(err.detail, sizeof err.detail, "%s", "not HOST:PORT");
        return nullptr;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(host, port, &hints, &found);
    if (rc != 0) {
        err.lookup = true;
        std::snprintf(err.detail, sizeof err.detail, "%s", ::gai_strerror(rc));
        return nullptr;
    }
    int fd = -1;
    int error = ECONNREFUSED;
    for (const addrinfo* ai = found; ai != nullptr && fd < 0; ai = ai->ai_next) {
        fd = connect_one(*ai, timeout_ms);
        if (fd < 0) {
            error = errno;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) {
        err.error = error;
        return nullptr;
    }
    std::unique_ptr<tcp_line> line(new tcp_line());
    line->fd_ = fd;
    return line;
}

tcp_line::~tcp_line() {
    close();
}

void tcp_line::mark_lost(int error) {
    if (lost_ == 0) {
        lost_ = error != 0 ? error : ECONNRESET;
    }
}

modem_inputs tcp_line::inputs() {
    if (fd_ < 0 || lost_ != 0) {
        return modem_inputs{};
    }
    return modem_inputs{true, true, true, false};
}

std::size_t tcp_line::write(const std::uint8_t* bytes, std::size_t count) {
    if (fd_ < 0 || lost_ != 0 || count == 0) {
        return 0;
    }
    // MSG_NOSIGNAL: a closed peer is a lost line, not a SIGPIPE.
    const ssize_t sent = ::send(fd_, bytes, count, MSG_NOSIGNAL);
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        mark_lost(errno);
    }
    return 0;
}

std::size_t tcp_line::read(line_input* into, std::size_t max) {
    if (fd_ < 0 || lost_ != 0 || max == 0) {
        return 0;
    }
    std::uint8_t raw[256];
    const std::size_t want = max < sizeof raw ? max : sizeof raw;
    const ssize_t got = ::recv(fd_, raw, want, 0);
    if (got > 0) {
        for (ssize_t i = 0; i < got; ++i) {
            into[i] = line_input{false, raw[i]};
        }
        return static_cast<std::size_t>(got);
    }
    if (got == 0) {
        mark_lost(ECONNRESET); // the far end closed the connection
    } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        mark_lost(errno);
    }
    return 0;
}

void tcp_line::close() {
    if (fd_ < 0) {
        return;
    }
    ::close(fd_);
    fd_ = -1;
}
