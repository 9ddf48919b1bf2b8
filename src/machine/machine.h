// The emulated PC-9800: its settings, the processor side that the platform operations
// forward to, the virtual clock with interrupt delivery, the cables of its three serial
// channels, the DOS key queue and the access log.
#pragma once

#include "machine/access_log.h"
#include "machine/cable.h"
#include "machine/clock.h"
#include "machine/display.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

// Virtual time each processor action costs. Every port access takes port_access_ns, except
// a write to a wait port (0x5F, 0xBFDB), which takes wait_port_write_ns (so the 180,000
// writes of a break last 108 ms), and a read of the display status port that repeats the
// one before it: that is a program polling for a change, and it lasts until the next one.
inline constexpr machine_time_ns port_access_ns = 1'000;
inline constexpr machine_time_ns wait_port_write_ns = 600;
// One short jump of the processor.
inline constexpr machine_time_ns io_pause_ns = 500;
// CLI, STI; one byte of the BIOS work area.
inline constexpr machine_time_ns flag_change_ns = 100;
inline constexpr machine_time_ns bios_read_ns = 200;
// A DOS call (get or set vector, console status, console input), unless the settings say
// otherwise (machine_settings::dos_call_ns).
inline constexpr machine_time_ns default_dos_call_ns = 10'000;
// Acknowledge, pushes and vector fetch before a handler; its interrupt return after.
inline constexpr machine_time_ns interrupt_entry_ns = 2'000;
inline constexpr machine_time_ns interrupt_return_ns = 1'000;

// The 8253's input clock, told by port 0x42 bit 5 (clear for 2.4576 MHz).
enum class timer_clock : std::uint8_t { mhz_2_4576, mhz_1_9968 };
inline constexpr std::uint64_t timer_hz(timer_clock c) {
    return c == timer_clock::mhz_2_4576 ? 2'457'600 : 1'996'800;
}

// Serial channels, numbered as the serial driver numbers them.
inline constexpr int channel_builtin = 0;
inline constexpr int channel_board_0 = 1;
inline constexpr int channel_board_1 = 2;
inline constexpr int channel_count = 3;

// The extension board's maker fixes the width of its interrupt-level switch as read:
// two bits on NEC's board, three on AIWA's.
enum class board_maker : std::uint8_t { nec, aiwa };

struct board_channel_settings {
    // The interrupt-level switch as the channel's control/status port reads it (only the
    // maker's switch bits count).
    std::uint8_t int_switch = 0;
    // The bits above the switch other than the channel's modem inputs (bits 7 to 5, which
    // follow its cable), as read.
    std::uint8_t other_bits = 0;
};

struct board_settings {
    bool present = false;
    board_maker maker = board_maker::nec;
    // The high byte of every port of the board.
    std::uint8_t address = 0;
    // Channel 0 on master IR3 (vector 0x0B), channel 1 on master IR5 (vector 0x0D; switch
    // 4 reads as code 1 once the driver translates it).
    board_channel_settings channel[channel_count - channel_board_0] = {{0, 0}, {4, 0}};
};

struct machine_settings {
    timer_clock timer = timer_clock::mhz_2_4576;

    // BIOS work area at segment 0 (every other byte there reads 0). The defaults: a
    // 24.83 kHz display (0x053C bit 7) and a machine whose wait port is 0x5F (bit 0 of
    // the flag word at 0x0500).
    std::uint8_t bios_0459 = 0x00;
    std::uint8_t bios_0500 = 0x01;
    std::uint8_t bios_0501 = 0x00;
    std::uint8_t bios_053c = 0x80;
    std::uint8_t bios_054c = 0x00;

    // The 8259A masks as the BIOS leaves them (NP2's io/pic.c, def_master and def_slave):
    // on the master IR1 (keyboard) and IR7 (the slave) open, IR0 (timer) and IR4 (RS-232C)
    // among the masked; on the slave IR1 to IR3 and IR7 open.
    std::uint8_t master_mask = 0x7D;
    std::uint8_t slave_mask = 0x71;

    // System port C (0x35) as the BIOS leaves it (NP2's io/sysport.c, systemport_reset):
    // bits 0 to 2 are the RS-232C interrupt enables (the receive one set, its line masked),
    // bit 3 set mutes the buzzer, the others belong to other devices.
    std::uint8_t port_c = 0xF9;
    // The bits of system port B (0x33) that are not RS-232C inputs, as read. Bit 3 is DIP
    // switch 1-1, set for the 24 kHz display that the BIOS flag 0x053C bit 7 records (NP2's
    // io/sysport.c sysp_i33 and bios/bios18.c, which set the flag from the same switch).
    std::uint8_t port_b_other = 0x08;
    // The bits of port 0x42 other than bit 5 (timer clock), as read.
    std::uint8_t port_42_other = 0x00;

    // The DOS date and time at power-on, in seconds since 1970-01-01 00:00 UTC, as the C
    // run-time's time() computes them from DOS get date and get time; the machine's
    // calendar runs on from there with machine time.
    std::uint32_t dos_time_s = 0;

    // What one DOS call costs the processor (get or set vector, console status, console
    // input). Each 1 ms step of a wait ends in a console-status call, so this decides how
    // many scan lines a step lasts: at 24.83 kHz a call shorter than about one line (39 us,
    // with the wait's BIOS flag reads) lets the next step catch the coming blanking, 24
    // lines a step (a 10 s wait takes 9.666 s); from 40 us a line is missed, 25 (10.068 s).
    // No measurement of the call on a PC-9800 class machine is at hand: the default is an
    // estimate, which KVDSIM doscall= changes.
    machine_time_ns dos_call_ns = default_dos_call_ns;

    board_settings board;
    clock_pacing pacing = clock_pacing::virtual_time;
};

// The DOS keyboard buffer: keys typed beyond this many are lost, as on the machine.
inline constexpr std::size_t key_queue_capacity = 16;

struct machine_devices;

class machine {
  public:
    explicit machine(const machine_settings& settings = {});
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    const machine_settings& settings() const { return settings_; }
    // The reset switch: every device, the interrupt flag (set), the vectors, the BIOS work
    // area and the key queue back to their power-on state from the settings. The clock,
    // far ends' events and the plugged far ends stay.
    void reset();

    // Processor side: what the platform operations do.
    [[gnu::always_inline]] std::uint8_t port_in(std::uint16_t port) {
        // Waits read the display status port tens of thousands of times a second: its
        // common case stays inline. A request is seldom pending, so it is looked at first.
        if (port == display_status_port && !(intr_ && if_) && !log_.enabled())
            return display_read_fast();
        return port_in_decoded(port);
    }
    void port_out(std::uint16_t port, std::uint8_t value);
    void interrupts_off();
    void interrupts_on();
    bool interrupt_flag() const { return if_; }
    interrupt_handler get_vector(std::uint8_t vector);
    void set_vector(std::uint8_t vector, interrupt_handler handler);
    std::uint8_t bios_byte(std::uint16_t offset) {
        // The waits read the display flags before every wait: the common case stays inline.
        if ((intr_ && if_) || log_.enabled())
            return bios_byte_decoded(offset);
        last_read_ = no_status_read;
        const std::uint8_t value = bios_area_byte(offset);
        const machine_time_ns done = clock_.now() + bios_read_ns;
        if (!clock_.advance_fast(done))
            run_until(done);
        return value;
    }
    std::uint16_t bios_word(std::uint16_t offset);
    // DOS 0Bh: 0xFF while a key is queued, else 0.
    std::uint8_t key_waiting();
    // DOS 07h: the oldest key. With none queued it lets the clock run, event by event (and
    // in real-time mode sleeping), until one is pushed. In virtual mode with no event left
    // that could push one it returns 0 at once: nothing can ever type a key then.
    std::uint8_t read_key();
    void io_pause();
    // The DOS clock now: the power-on setting plus the whole seconds of machine time.
    std::uint32_t dos_time_s() const {
        return settings_.dos_time_s + static_cast<std::uint32_t>(clock_.now() / ns_per_s);
    }

    // A BIOS work-area byte changed by the test or the program's set-up; the display's
    // retrace rate follows the flags at once.
    void set_bios_byte(std::uint16_t offset, std::uint8_t value);

    // The clock. run_until and run_for run events in order, and whenever the interrupt
    // flag is set deliver pending requests: the handler on the acknowledged vector runs to
    // its end with the flag clear (its own port accesses move the clock), then the flag is
    // set again. Every processor-side operation above first takes one pending request (as
    // the processor takes at most one between two instructions).
    machine_clock& clock() { return clock_; }
    machine_time_ns now() const { return clock_.now(); }
    void run_until(machine_time_ns t);
    void run_for(machine_time_ns d) { run_until(clock_.now() + d); }

    // The cable of channel 0 (built-in port), 1 or 2 (board channels; present or not); any
    // other number gives channel 0's.
    cable& line(int channel);

    // The DOS key queue; false when it is full and the key was lost.
    bool push_key(std::uint8_t key);
    // Pushes every byte of a NUL-terminated string; returns how many were taken.
    std::size_t push_keys(const char* keys);
    std::size_t keys_queued() const;

    access_log& log() { return log_; }

    // Writes to the wait ports so far (0x5F and 0xBFDB together).
    std::uint64_t wait_port_writes() const { return wait_writes_; }
    // Interrupts acknowledged and run so far.
    std::uint64_t interrupts_delivered() const { return delivered_; }
    // Reads of the display status port so far, and the display's horizontal rate now
    // (10 Hz units).
    std::uint64_t status_reads() const { return status_reads_ + display_.segments_entered(); }
    std::uint32_t display_rate() const { return display_.rate(); }

  private:
    // The port maps and their handlers (machine.cpp).
    struct port_map;

    void deliver_pending();
    void deliver_one();
    void spend(machine_time_ns cost);
    void spend_to(machine_time_ns t);
    std::uint8_t port_in_decoded(std::uint16_t port);
    std::uint8_t bios_byte_decoded(std::uint16_t offset);
    // A byte of the BIOS work area (segment 0, offsets 0x400 to 0x5FF); 0 elsewhere.
    static constexpr std::uint16_t bios_area_start = 0x400;
    static constexpr std::uint16_t bios_area_size = 0x200;
    std::uint8_t bios_area_byte(std::uint16_t offset) const {
        return offset >= bios_area_start && offset < bios_area_start + bios_area_size
                   ? bios_[offset - bios_area_start]
                   : 0;
    }
    std::uint8_t display_read();
    void run_until_interrupt(machine_time_ns t);
    // The status port's value at t (never before a time asked about already).
    std::uint8_t display_status_at(machine_time_ns t) { return display_.status_at(t); }
    // A read that would return the same value as the one before it, with no other
    // processor action between them, is a program polling the port. A real poll reads it
    // about every microsecond and sees a change within one access of it, so the read
    // lasts until the next change (at least one access) and returns the new value. Every
    // other read returns the value it finds and costs one access.
    std::uint8_t display_read_done(std::uint8_t value) {
        last_read_ = value;
        ++status_reads_;
        return value;
    }
    // The common read: no interrupt pending, nothing logged, no event due before it ends.
    [[gnu::always_inline]] std::uint8_t display_read_fast() {
        const machine_time_ns t = clock_.now();
        const machine_time_ns edge = display_.segment_end();
        if (t < edge && display_.status() == last_read_) {
            // A poll: the read lasts to the edge, where the next segment begins.
            if (edge < t + port_access_ns || !clock_.advance_fast(edge))
                return display_read();
            // Counted by the display's step.
            last_read_ = display_.enter_next_segment();
            return last_read_;
        }
        const std::uint8_t value = display_status_at(t);
        if (value == last_read_ || !clock_.advance_fast(t + port_access_ns))
            return display_read();
        return display_read_done(value);
    }

    machine_settings settings_;
    machine_clock clock_;
    access_log log_;
    std::unique_ptr<machine_devices> dev_;
    display_status display_;
    bool if_ = true;
    // The master 8259A's INT output, kept by its wiring so the common check is one load.
    bool intr_ = false;
    // What the display status read that was the last processor action returned, or
    // no_status_read when the last action was another (an interrupt too): the port always
    // reads its idle bit set, so no read returns 0.
    static constexpr std::uint8_t no_status_read = 0x00;
    std::uint8_t last_read_ = no_status_read;
    std::uint64_t wait_writes_ = 0;
    std::uint64_t delivered_ = 0;
    // Status reads other than the polls that display_read_fast ends at an edge.
    std::uint64_t status_reads_ = 0;
    std::array<std::uint8_t, bios_area_size> bios_{};
};

// The machine the platform operations forward to. With none installed, they use a machine
// of default settings made on first use.
void machine_install(machine* m);
// The default machine, made on first use.
machine* fallback_machine();
// What machine_install set (nullptr: none); read on every platform operation, so inline.
inline machine* installed_machine_ptr = nullptr;
inline machine* installed_machine() {
    return installed_machine_ptr != nullptr ? installed_machine_ptr : fallback_machine();
}

// Installs a machine for one scope (a test) and puts the previous one back.
class machine_installation {
  public:
    explicit machine_installation(machine& m) : previous_(installed_machine_ptr) {
        machine_install(&m);
    }
    ~machine_installation() { machine_install(previous_); }
    machine_installation(const machine_installation&) = delete;
    machine_installation& operator=(const machine_installation&) = delete;

  private:
    machine* previous_;
};
