// Opening the outside line that KVDLINE names, with the start-up messages for a device that
// is missing, not a serial device or in use, and for a connection that is refused; and the
// message when the line is lost during the run.
#include "line/outside_line.h"

#include "line/serial_device.h"
#include "line/tcp_line.h"
#include "line/uucp_lock.h"
#include "machine/cable.h"
#include "phone/line_trace.h"
#include "platform/break_signals.h"
#include "platform/console.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr std::size_t message_size = 512;

} // namespace

bool parse_outside_line(const char* value, outside_kind& kind) {
    if (value == nullptr) {
        return false;
    }
    if (std::strncmp(value, tcp_line_prefix, sizeof tcp_line_prefix - 1) == 0) {
        kind = outside_kind::tcp;
        return true;
    }
    if (std::strchr(value, '/') != nullptr) {
        kind = outside_kind::serial_device;
        return true;
    }
    return false;
}

std::unique_ptr<outside_line> outside_line::open(const char* value, line_trace* trace,
                                                 line_lost_handler on_lost) {
    outside_kind kind{};
    if (!parse_outside_line(value, kind)) {
        return nullptr;
    }
    char message[message_size];
    if (kind == outside_kind::tcp) {
        const char* address = value + sizeof tcp_line_prefix - 1;
        tcp_open_error err;
        auto line = tcp_line::open(address, tcp_connect_timeout_ms, err);
        if (!line) {
            tcp_open_message(err, address, message, sizeof message);
            con_printf("%s", message);
            return nullptr;
        }
        return std::unique_ptr<outside_line>(
            new outside_line(std::move(line), value, trace, std::move(on_lost)));
    }
    const char* lock_dir = uucp_lock_dir();
    serial_open_error err;
    auto device = serial_device::open(value, lock_dir, err);
    if (!device) {
        serial_open_message(err, value, lock_dir, message, sizeof message);
        con_printf("%s", message);
        return nullptr;
    }
    if (err.no_lock_dir) {
        serial_lock_dir_warning(value, lock_dir, message, sizeof message);
        std::fputs(message, stderr);
    }
    // A second break ends the program from its signal handler: the device goes back first.
    break_signals_add_cleanup(serial_device::emergency_close);
    return std::unique_ptr<outside_line>(
        new outside_line(std::move(device), value, trace, std::move(on_lost)));
}

outside_line::outside_line(std::unique_ptr<line_port> port, std::string name, line_trace* trace,
                           line_lost_handler on_lost)
    : port_(std::move(port)), name_(std::move(name)), trace_(trace), on_lost_(std::move(on_lost)),
      far_(*port_, trace, [this](int error) {
          con_printf("\nLine %s lost: %s.\a\n", name_.c_str(), std::strerror(error));
          if (on_lost_) {
              on_lost_(error);
          }
      }) {}

outside_line::~outside_line() {
    close();
}

void outside_line::plug(cable& c) {
    if (trace_ != nullptr) {
        trace_->event(c.now(), "line " + name_);
    }
    cable_ = &c;
    c.plug(&far_);
}

void outside_line::close() {
    if (cable_ != nullptr && cable_->plugged() == &far_) {
        cable_->unplug();
    }
    cable_ = nullptr;
    port_->close();
}
