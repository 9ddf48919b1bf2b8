// Shared set-up of the machine's device tests: a fresh machine per test, installed for the
// platform operations and its interrupt handlers, and a far end that records what the
// machine puts on a cable.
#pragma once

#include "machine/machine.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

// Records every character, pin change and format the USART puts on its cable.
class recording_end : public far_end {
  public:
    struct sent_char {
        std::uint8_t data;
        machine_time_ns start;
        machine_time_ns end;
    };
    struct pin_change {
        usart_pins_out pins;
        machine_time_ns t;
    };

    void plugged(cable& c, const usart_format& format, usart_pins_out pins) override {
        line = &c;
        formats.push_back(format);
        changes.push_back({pins, c.now()});
    }
    void unplugged() override { line = nullptr; }
    void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) override {
        sent.push_back({data, start, end});
    }
    void pins_changed(usart_pins_out pins, machine_time_ns t) override {
        changes.push_back({pins, t});
    }
    void format_changed(const usart_format& format, machine_time_ns) override {
        formats.push_back(format);
    }

    cable* line = nullptr;
    std::vector<sent_char> sent;
    std::vector<pin_change> changes;
    std::vector<usart_format> formats;
};

class MachineTest : public ::testing::Test {
  protected:
    machine_settings settings;

    // Makes the machine from `settings` and installs it.
    void start() {
        m = std::make_unique<machine>(settings);
        installed.emplace(*m);
    }
    void TearDown() override {
        if (m) {
            for (int ch = 0; ch < channel_count; ++ch)
                m->line(ch).unplug();
        }
        installed.reset();
        m.reset();
    }

    std::unique_ptr<machine> m;
    std::optional<machine_installation> installed;
};

// 8251A programming used throughout: the reset sequence, then 8 data bits, no parity, one
// stop bit at x16 (0x4E), then TxEN, DTR, RxE and RTS (0x27).
inline constexpr std::uint8_t mode_8n1_x16 = 0x4E;
inline constexpr std::uint8_t command_normal = 0x27;

inline void usart_reset(machine& m, std::uint16_t control) {
    for (int i = 0; i < 3; ++i)
        m.port_out(control, 0x00);
    m.port_out(control, 0x40);
}

// Programs counter 2 of the 8253 with `divisor` (control 0xB6, low byte, high byte).
inline void timer2_divisor(machine& m, std::uint16_t divisor) {
    m.port_out(0x77, 0xB6);
    m.port_out(0x75, static_cast<std::uint8_t>(divisor & 0xFF));
    m.port_out(0x75, static_cast<std::uint8_t>(divisor >> 8));
}

// The built-in port at 1200 bit/s, 8N1, normal command.
inline void open_builtin(machine& m) {
    usart_reset(m, 0x32);
    timer2_divisor(m, 128);
    m.port_out(0x32, mode_8n1_x16);
    m.port_out(0x32, command_normal);
}

// 1200 bit/s, ten bits a character.
inline constexpr machine_time_ns char_1200_ns = 8'333'333;
