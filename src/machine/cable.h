// The cable between one of the machine's 8251A USARTs and whatever is at its far end (the
// simulated modem, a host serial device, a TCP line, a test loopback): the far end
// implements `far_end` and plugs into the channel's `cable`, all in the machine's virtual time.
#pragma once

#include "machine/clock.h"
#include "machine/serial_line.h"

#include <cstdint>
#include <deque>

class cable;

// Machine to far end (calls on `far_end`, made while the machine's clock runs):
//   - char_sent: a character has left the transmitter whole (its last stop bit sent);
//     `start` is when its start bit began. One call per character, in order, spaced by
//     the character time of the format in force.
//   - pins_changed: DTR, RTS or the send-break bit (SBRK) of the command register changed.
//   - format_changed: the bit rate (8253 divisor and timer clock, or the board's rate code)
//     or the character format (the mode byte) changed. Told once a mode instruction is
//     whole (not for the passing modes of the driver's reset sequence); while the 8253 is
//     being loaded the format says clock_running = false, and nothing moves on the line.
//   plugged() hands over the current format and pins at once, so a far end need not ask.
//   While SBRK is set the characters the USART shifts out are lost in the break: no
//   char_sent for them. CTS not asserted holds the transmitter after the character in
//   progress, as the 8251A's CTS input does.
class far_end {
  public:
    virtual ~far_end() = default;

    // Plugged into `c`; its current format and output pins follow in this call.
    virtual void plugged(cable& c, const usart_format& format, usart_pins_out pins) {
        (void)c;
        (void)format;
        (void)pins;
    }
    virtual void unplugged() {}

    virtual void char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end) = 0;
    virtual void pins_changed(usart_pins_out pins, machine_time_ns t) {
        (void)pins;
        (void)t;
    }
    virtual void format_changed(const usart_format& format, machine_time_ns t) {
        (void)format;
        (void)t;
    }
};

// Far end to machine (calls on `cable`, at the clock's current time; call them from a
// `far_end` callback, from an event of your own queued on `clock()`, or from a watched
// descriptor's callback in real-time mode):
//   - send: one character onto the receive line. Its start bit begins now, or when the
//     character sent before it has ended, so any number may be queued at once; the USART
//     takes each a character time after its start bit, sets RxRDY, and flags an overrun
//     when the one before was not read (the newer byte is kept), as the 8251A does.
//     `send_at` lets a start bit begin in the past (a loopback wiring its own char_sent
//     back uses `start`, so the byte arrives as the last stop bit leaves).
//   - set_cts, set_dsr, set_cd, set_ri: the far end's outputs as the machine sees them
//     (true is asserted, the RS-232C ON condition). They start not asserted, as with no
//     cable, and stay as set when a far end is unplugged.
//   - set_break: the receive line held at space (true) or back to mark (false).
//   - clock(): for events of the far end's own ("send these bytes at t"); they run on the
//     machine's one clock in time order with the devices' events. In real-time mode,
//     clock().watch_fd(fd, callback) lets the sleeping machine wake when the far end's
//     descriptor has input; the callback reads it and calls send() at the current time.
//   A far end may call any of these from inside its own callbacks (a loopback drives CTS
//   from RTS in pins_changed); it must not run the clock itself (machine::run_until) from
//   them: only the processor side and tests do that.
//
// The machine's side of one channel's cable. The machine owns one per channel (0 the
// built-in port, 1 and 2 the board's channels) and wires it to that channel's USART.
class cable {
  public:
    // Wiring of the machine side (set once by the machine).
    struct wiring {
        // The receiver takes the next character: called at the end of its stop bit.
        std::function<void(std::uint8_t data, usart_rx_flags flags)> char_received;
        // An input pin changed (the machine routes CTS, DSR, CD, RI and break in).
        std::function<void(usart_pins_in pins)> pins_in_changed;
        // Asked for the current format when a far end plugs in or a character starts.
        std::function<usart_format()> format;
        std::function<usart_pins_out()> pins_out;
    };

    cable(machine_clock& clock, wiring w);
    cable(const cable&) = delete;
    cable& operator=(const cable&) = delete;

    // One far end at a time; plugging another unplugs the first. The far end must outlive
    // its plugging (unplug it before destroying it).
    void plug(far_end* f);
    void unplug();
    far_end* plugged() const { return far_; }

    // Far end to machine.
    void send(std::uint8_t data, usart_rx_flags flags = {});
    void send_at(std::uint8_t data, machine_time_ns start, usart_rx_flags flags = {});
    void set_cts(bool asserted);
    void set_dsr(bool asserted);
    void set_cd(bool asserted);
    void set_ri(bool asserted);
    void set_break(bool at_space);

    usart_pins_in pins_in() const { return in_; }
    usart_pins_out pins_out() const { return wiring_.pins_out(); }
    usart_format format() const { return wiring_.format(); }
    // Characters sent by the far end whose stop bit has not ended yet.
    std::size_t chars_in_flight() const { return pending_.size(); }
    machine_clock& clock() { return clock_; }
    machine_time_ns now() const { return clock_.now(); }

    // Machine side: the USART reports its outputs; the cable passes them on.
    void notify_char_sent(std::uint8_t data, machine_time_ns start, machine_time_ns end);
    void notify_pins_out(usart_pins_out pins);
    void notify_format(const usart_format& format);

  private:
    struct in_flight {
        std::uint8_t data;
        usart_rx_flags flags;
        machine_time_ns start;
    };
    void start_next();
    void finish_current();
    void set_pins(const usart_pins_in& next);
    void set_pin(bool usart_pins_in::*pin, bool value);

    machine_clock& clock_;
    wiring wiring_;
    far_end* far_ = nullptr;
    usart_pins_in in_;
    std::deque<in_flight> pending_;
    // The character now on the wire (or the last one) ends at `current_end_`.
    machine_time_ns current_end_ = 0;
    bool on_wire_ = false;
};
