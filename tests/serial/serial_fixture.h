// Shared set-up of the serial driver tests: a fresh emulated machine per test, ring storage,
// the parameter record the program passes, and a compact form of the access log to compare
// against the expected order of accesses.
#pragma once

#include "machine/machine.h"
#include "serial/com.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <vector>

// One expected access. Reads with any_value match whatever the machine returned.
struct step {
    access_kind kind;
    std::uint16_t port = 0;
    int value = 0;
    interrupt_handler handler = nullptr; // compared for vector accesses only
};
inline constexpr int any_value = -1;

inline step in(std::uint16_t port, int value = any_value) {
    return {access_kind::port_in, port, value};
}
inline step out(std::uint16_t port, int value) {
    return {access_kind::port_out, port, value};
}
inline step cli() {
    return {access_kind::interrupts_off};
}
inline step sti() {
    return {access_kind::interrupts_on};
}
inline step pause_step() {
    return {access_kind::io_pause};
}
inline step get_vec(std::uint8_t v, interrupt_handler h) {
    return {access_kind::get_vector, 0, v, h};
}
inline step set_vec(std::uint8_t v, interrupt_handler h) {
    return {access_kind::set_vector, 0, v, h};
}
inline step bios(std::uint16_t offset, int value = any_value) {
    return {access_kind::bios_read, offset, value};
}
inline step enter(std::uint8_t v) {
    return {access_kind::interrupt_enter, 0, v};
}
inline step leave(std::uint8_t v) {
    return {access_kind::interrupt_return, 0, v};
}

// Appends `n` io_pause steps.
inline void pauses(std::vector<step>& s, unsigned n) {
    for (unsigned i = 0; i < n; ++i) {
        s.push_back(pause_step());
    }
}

std::ostream& operator<<(std::ostream& os, const step& s);
std::ostream& operator<<(std::ostream& os, const access_entry& e);

// Compares the logged entries with the expected steps, reporting the first difference.
::testing::AssertionResult matches(const std::vector<access_entry>& got,
                                   const std::vector<step>& want);

// A handler that is not the driver's: stands for what DOS had on a vector before open.
void foreign_handler();
void other_foreign_handler();

// Plugs a far end into a cable for one scope; declared after the far end, it unplugs first.
class plug_guard {
  public:
    plug_guard(cable& c, far_end& f) : cable_(c) { cable_.plug(&f); }
    ~plug_guard() { cable_.unplug(); }
    plug_guard(const plug_guard&) = delete;
    plug_guard& operator=(const plug_guard&) = delete;

  private:
    cable& cable_;
};

class SerialTest : public ::testing::Test {
  protected:
    // Adjust settings before start().
    machine_settings settings;

    void start() {
        m = std::make_unique<machine>(settings);
        installed.emplace(*m);
    }
    void TearDown() override {
        installed.reset();
        m.reset();
    }

    // The record the program passes, on these rings.
    port_params params(std::uint16_t speed_index = 4, std::uint8_t flow = 3,
                       std::uint8_t vendor = 1, std::uint8_t address = 0) {
        return port_params{speed_index,
                           tx.data(),
                           rx.data(),
                           static_cast<std::uint16_t>(tx.size()),
                           static_cast<std::uint16_t>(rx.size()),
                           0x4C,
                           address,
                           flow,
                           vendor};
    }

    // The record moved onto rings of the channel's own, for channels open at the same time:
    // each open channel owns its storage until its close.
    port_params on_own_rings(std::uint16_t channel, port_params p) {
        p.tx_buf = own_tx[channel].data();
        p.rx_buf = own_rx[channel].data();
        return p;
    }

    void log_on() {
        m->log().clear();
        m->log().enable(true);
    }
    std::vector<access_entry> log_off() {
        m->log().enable(false);
        return m->log().entries();
    }

    std::unique_ptr<machine> m;
    std::optional<machine_installation> installed;
    std::array<std::uint8_t, 64> tx{};
    std::array<std::uint8_t, 64> rx{};
    std::array<std::array<std::uint8_t, 64>, 3> own_tx{};
    std::array<std::array<std::uint8_t, 64>, 3> own_rx{};
};
