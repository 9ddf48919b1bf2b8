// The record of what the processor did to the machine, for tests: port reads and writes,
// interrupt vector reads and writes, the interrupt flag, interrupt entry and return, idle
// pauses and the DOS console calls, each with its virtual time.
#pragma once

#include "machine/clock.h"

#include <cstddef>
#include <cstdint>
#include <vector>

using interrupt_handler = void (*)();

enum class access_kind : std::uint8_t {
    port_in,          // port, value read
    port_out,         // port, value written
    get_vector,       // value = vector, handler = what was returned
    set_vector,       // value = vector, handler = what was installed
    interrupts_off,   // the processor's interrupt flag cleared (CLI)
    interrupts_on,    // set (STI)
    interrupt_enter,  // value = vector acknowledged, handler = what runs
    interrupt_return, // value = vector whose handler ended
    io_pause,
    bios_read,   // port = offset, value = byte read (one entry per byte)
    key_waiting, // value = the result (0xFF or 0)
    read_key,    // value = the key
};

struct access_entry {
    machine_time_ns time = 0; // when the access began
    access_kind kind = access_kind::port_in;
    std::uint16_t port = 0;
    std::uint8_t value = 0;
    interrupt_handler handler = nullptr;

    bool operator==(const access_entry&) const = default;
};

class access_log {
  public:
    // Entries beyond this many are not kept (truncated() tells); enough for several
    // virtual seconds of display polling.
    static constexpr std::size_t max_entries = 8'000'000;

    void enable(bool on) { on_ = on; }
    bool enabled() const { return on_; }
    void clear() {
        entries_.clear();
        truncated_ = false;
    }
    const std::vector<access_entry>& entries() const { return entries_; }
    bool truncated() const { return truncated_; }

    // The port reads and writes only, in order.
    std::vector<access_entry> port_accesses() const;
    // Port accesses other than reads of `skip_port` (for example the display status
    // port, which waits read thousands of times).
    std::vector<access_entry> port_accesses_except(std::uint16_t skip_port) const;
    std::size_t count(access_kind kind, std::uint16_t port) const;

    void add(const access_entry& e) {
        if (!on_)
            return;
        if (entries_.size() >= max_entries) {
            truncated_ = true;
            return;
        }
        entries_.push_back(e);
    }

  private:
    bool on_ = false;
    bool truncated_ = false;
    std::vector<access_entry> entries_;
};
