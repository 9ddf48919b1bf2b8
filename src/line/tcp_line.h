// A TCP connection as the outside line of the cable (a modem emulator, or a network serial
// server in raw mode): bytes both ways, no modem lines of its own. While connected the far
// end counts as a ready modem (CTS, DSR and CD asserted); the line format only paces the
// emulated USART.
#pragma once

#include "line/line_port.h"

#include <cstddef>
#include <cstdint>
#include <memory>

struct tcp_open_error {
    int error = 0;         // errno value, or 0 with `lookup` set
    bool lookup = false;   // the host name could not be resolved
    char detail[128] = {}; // the resolver's words when `lookup` is set
};

// Splits "HOST:PORT" (HOST may be "[v6 address]"); false when the text has no valid port.
bool tcp_split_address(const char* text, char* host, std::size_t host_size, char* port,
                       std::size_t port_size);

// The start-up error line for a failed connection, ending in "\a\n".
void tcp_open_message(const tcp_open_error& err, const char* address, char* out,
                      std::size_t out_size);

class tcp_line final : public line_port {
  public:
    // Connects to "HOST:PORT", waiting at most `timeout_ms`. Null with `err` on failure.
    static std::unique_ptr<tcp_line> open(const char* address, int timeout_ms, tcp_open_error& err);
    ~tcp_line() override;

    tcp_line(const tcp_line&) = delete;
    tcp_line& operator=(const tcp_line&) = delete;

    int fd() const override { return lost_ != 0 ? -1 : fd_; }
    int lost() const override { return lost_; }
    void set_format(const line_format&) override {}
    void set_outputs(bool, bool) override {}
    void set_break(bool) override {}
    modem_inputs inputs() override;
    std::size_t write(const std::uint8_t* bytes, std::size_t count) override;
    std::size_t read(line_input* into, std::size_t max) override;
    void close() override;

  private:
    tcp_line() = default;
    void mark_lost(int error);

    int fd_ = -1;
    int lost_ = 0;
};
