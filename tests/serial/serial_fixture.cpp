// Printing and comparison of access-log entries against expected steps, for the serial
// driver tests.
#include "serial_fixture.h"

#include <iomanip>
#include <sstream>

namespace {

const char* kind_name(access_kind k) {
    switch (k) {
    case access_kind::port_in:
        return "in";
    case access_kind::port_out:
        return "out";
    case access_kind::get_vector:
        return "get_vector";
    case access_kind::set_vector:
        return "set_vector";
    case access_kind::interrupts_off:
        return "cli";
    case access_kind::interrupts_on:
        return "sti";
    case access_kind::interrupt_enter:
        return "enter";
    case access_kind::interrupt_return:
        return "iret";
    case access_kind::io_pause:
        return "pause";
    case access_kind::bios_read:
        return "bios";
    case access_kind::key_waiting:
        return "key_waiting";
    case access_kind::read_key:
        return "read_key";
    }
    return "?";
}

bool has_port(access_kind k) {
    return k == access_kind::port_in || k == access_kind::port_out || k == access_kind::bios_read;
}
bool has_value(access_kind k) {
    return k != access_kind::interrupts_off && k != access_kind::interrupts_on &&
           k != access_kind::io_pause;
}
bool has_handler(access_kind k) {
    return k == access_kind::get_vector || k == access_kind::set_vector;
}

void print(std::ostream& os, access_kind k, std::uint16_t port, int value) {
    os << kind_name(k);
    if (has_port(k)) {
        os << " 0x" << std::hex << std::uppercase << port;
    }
    if (has_value(k)) {
        os << ' ';
        if (value == any_value) {
            os << '*';
        } else {
            os << "0x" << std::hex << std::uppercase << std::setw(2) << std::setfill('0') << value;
        }
    }
    os << std::dec << std::setfill(' ');
}

bool same(const access_entry& e, const step& s) {
    if (e.kind != s.kind) {
        return false;
    }
    if (has_port(s.kind) && e.port != s.port) {
        return false;
    }
    if (has_value(s.kind) && s.value != any_value && e.value != s.value) {
        return false;
    }
    return !has_handler(s.kind) || e.handler == s.handler;
}

} // namespace

std::ostream& operator<<(std::ostream& os, const step& s) {
    print(os, s.kind, s.port, s.value);
    return os;
}

std::ostream& operator<<(std::ostream& os, const access_entry& e) {
    print(os, e.kind, e.port, e.value);
    return os;
}

::testing::AssertionResult matches(const std::vector<access_entry>& got,
                                   const std::vector<step>& want) {
    const std::size_t n = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (!same(got[i], want[i])) {
            std::ostringstream os;
            os << "at " << i << ": got " << got[i] << ", want " << want[i];
            if (has_handler(want[i].kind) && got[i].handler != want[i].handler) {
                os << " (another handler)";
            }
            return ::testing::AssertionFailure() << os.str();
        }
    }
    if (got.size() != want.size()) {
        std::ostringstream os;
        os << got.size() << " entries, want " << want.size();
        if (got.size() > n) {
            os << "; first extra: " << got[n];
        } else {
            os << "; first missing: " << want[n];
        }
        return ::testing::AssertionFailure() << os.str();
    }
    return ::testing::AssertionSuccess();
}

void foreign_handler() {}
void other_foreign_handler() {}
