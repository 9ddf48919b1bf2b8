// A machine with the simulated modem on the cable of one channel, the run state set up for a
// call, and a tap on the cable that keeps every byte the program sent: the rig of the call
// tests.
#pragma once

#include "ground/run_state.h"
#include "machine/machine.h"
#include "platform/console.h"
#include "sim/call_recorder.h"
#include "sim/hayes_modem.h"
#include "sim/modem_far_end.h"

#include <cstring>
#include <string>
#include <vector>

namespace call_test {

inline constexpr machine_time_ns ms = ns_per_ms;
inline constexpr machine_time_ns s = ns_per_s;
inline constexpr std::uint8_t escape_key = 0x1B;
// The built-in port's interrupt vector (master IR4), which an open line replaces.
inline constexpr std::uint8_t builtin_vector = 0x0C;

// Passes everything on to the far end behind it and keeps the bytes the program sent.
class cable_tap : public far_end {
  public:
    explicit cable_tap(far_end& inner) : inner_(inner) {}

    void plugged(cable& c, const usart_format& f, usart_pins_out p) override {
        inner_.plugged(c, f, p);
    }
    void unplugged() override { inner_.unplugged(); }
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override {
        sent.push_back(static_cast<char>(data));
        times.push_back(end);
        inner_.char_sent(data, start, end);
    }
    void pins_changed(usart_pins_out p, machine_time_ns t) override { inner_.pins_changed(p, t); }
    void format_changed(const usart_format& f, machine_time_ns t) override {
        inner_.format_changed(f, t);
    }

    std::string sent;
    std::vector<machine_time_ns> times; // when each byte had left the USART

  private:
    far_end& inner_;
};

inline machine_settings with_board() {
    machine_settings settings;
    settings.board.present = true;
    settings.board.maker = board_maker::aiwa;
    return settings;
}

struct call_rig {
    explicit call_rig(const modem_settings& modem_set = {}, int channel_number = 0,
                      const machine_settings& machine_set = with_board())
        : computer(machine_set), installation(computer), modem(modem_set, calls, nullptr),
          far(modem), tap(far), channel(channel_number) {
        computer.line(channel).plug(&tap);
        alloc_run_state();
        rs.channel = static_cast<std::uint8_t>(channel);
        rs.vendor = vendor_aiwa;
        std::strcpy(rs.pager_number, "123");
        std::strcpy(rs.translated, "1122");
        rs.wait_s = 3;
        rs.group_names[0] = state_copy("taro");
        rs.group_names[1] = state_copy("hanako");
        rs.group_count = 2;
    }
    ~call_rig() {
        free_run_state();
        free_ring_buffers();
        computer.line(channel).unplug();
    }
    call_rig(const call_rig&) = delete;
    call_rig& operator=(const call_rig&) = delete;

    // The command lines the program sent, without their CR.
    std::vector<std::string> commands() const {
        std::vector<std::string> lines;
        std::string line;
        for (const char c : tap.sent) {
            if (c == '\r') {
                lines.push_back(line);
                line.clear();
            } else {
                line.push_back(c);
            }
        }
        return lines;
    }

    // Types `key` on the console `delay` from now.
    void key_at(machine_time_ns delay, std::uint8_t key) {
        computer.clock().schedule_in(delay, [this, key] { computer.push_key(key); });
    }

    machine computer;
    machine_installation installation;
    call_recorder calls;
    hayes_modem modem;
    modem_far_end far;
    cable_tap tap;
    int channel;
};

} // namespace call_test
