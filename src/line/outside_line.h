// The outside lines a KVDLINE value can name: a path is a serial device of the host (a USB
// adapter, a built-in port, a pty), "tcp:HOST:PORT" a TCP far end. Opening one prints the
// reason when it fails; the open line goes on a channel's cable and is closed (DTR dropped,
// the device put back as it was found) when it is destroyed, or at once by a second break.
// A line lost during the run is told on the console and then to the opener, which decides
// what the run does about it.
#pragma once

#include "line/line_port.h"
#include "line/port_far_end.h"

#include <functional>
#include <memory>
#include <string>

class cable;
class line_trace;

enum class outside_kind : std::uint8_t { serial_device, tcp };

// The KVDLINE prefix of a TCP far end.
inline constexpr const char tcp_line_prefix[] = "tcp:";
// How long a TCP connection may take to come up.
inline constexpr int tcp_connect_timeout_ms = 10'000;

// Tells whether `value` names an outside line, and which kind.
bool parse_outside_line(const char* value, outside_kind& kind);

// Told once when the line is lost (its errno value), after the console's message.
using line_lost_handler = std::function<void(int error)>;

class outside_line {
  public:
    // Opens the line `value` names; null after printing an error line ending in "\a\n".
    static std::unique_ptr<outside_line> open(const char* value, line_trace* trace,
                                              line_lost_handler on_lost);
    ~outside_line();
    outside_line(const outside_line&) = delete;
    outside_line& operator=(const outside_line&) = delete;

    // Plugs the line into `c`; the trace shows the line's name first.
    void plug(cable& c);
    // Unplugs and closes the line. Idempotent.
    void close();

    line_port& port() { return *port_; }
    const std::string& name() const { return name_; }

  private:
    outside_line(std::unique_ptr<line_port> port, std::string name, line_trace* trace,
                 line_lost_handler on_lost);

    std::unique_ptr<line_port> port_;
    std::string name_;
    line_trace* trace_;
    line_lost_handler on_lost_;
    port_far_end far_;
    cable* cable_ = nullptr;
};
