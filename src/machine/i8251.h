// Intel 8251A USART: the mode / sync-character / command state machine of its control port,
// the status register, a transmit holding register ahead of the shift register, one
// received byte with overrun, and character timing from its clock and the mode byte.
#pragma once

#include "machine/clock.h"
#include "machine/serial_line.h"

#include <cstdint>
#include <functional>

// Mode instruction (first control write after reset).
inline constexpr std::uint8_t i8251_mode_baud_mask = 0x03; // 00 synchronous, else x1/x16/x64
inline constexpr std::uint8_t i8251_mode_length_shift = 2; // 5 + field data bits
inline constexpr std::uint8_t i8251_mode_length_mask = 0x03;
inline constexpr std::uint8_t i8251_mode_parity_enable = 0x10;
inline constexpr std::uint8_t i8251_mode_parity_even = 0x20;
inline constexpr std::uint8_t i8251_mode_stop_shift = 6; // async: 01 one, 10 1.5, 11 two
inline constexpr std::uint8_t i8251_mode_stop_mask = 0x03;
inline constexpr std::uint8_t i8251_mode_single_sync = 0x80; // sync: one sync character

// Command instruction.
inline constexpr std::uint8_t i8251_cmd_txen = 0x01;
inline constexpr std::uint8_t i8251_cmd_dtr = 0x02;
inline constexpr std::uint8_t i8251_cmd_rxe = 0x04;
inline constexpr std::uint8_t i8251_cmd_sbrk = 0x08;
inline constexpr std::uint8_t i8251_cmd_er = 0x10;
inline constexpr std::uint8_t i8251_cmd_rts = 0x20;
inline constexpr std::uint8_t i8251_cmd_ir = 0x40;
inline constexpr std::uint8_t i8251_cmd_eh = 0x80;

// Status register.
inline constexpr std::uint8_t i8251_st_txrdy = 0x01;
inline constexpr std::uint8_t i8251_st_rxrdy = 0x02;
inline constexpr std::uint8_t i8251_st_txempty = 0x04;
inline constexpr std::uint8_t i8251_st_pe = 0x08;
inline constexpr std::uint8_t i8251_st_oe = 0x10;
inline constexpr std::uint8_t i8251_st_fe = 0x20;
inline constexpr std::uint8_t i8251_st_brkdet = 0x40; // SYNDET in synchronous mode
inline constexpr std::uint8_t i8251_st_dsr = 0x80;

// What the control port takes next.
enum class i8251_phase : std::uint8_t { expect_mode, expect_sync1, expect_sync2, command };

// The USART's output pins towards the interrupt logic.
struct i8251_lines {
    bool txrdy = false; // holding register empty, gated by CTS and TxEN (unlike the status bit)
    bool rxrdy = false;
    bool txempty = false;

    bool operator==(const i8251_lines&) const = default;
};

class i8251 {
  public:
    explicit i8251(machine_clock& clock);

    // The RESET pin.
    void reset();

    std::uint8_t read_data();
    std::uint8_t read_status() const;
    void write_data(std::uint8_t value);
    void write_control(std::uint8_t value);

    // TxC/RxC: clock_hz / divisor; not running stops the line.
    void set_clock(std::uint64_t clock_hz, std::uint64_t divisor, bool running);
    // Input pins from the far end (asserted = true).
    void set_cts(bool asserted);
    void set_dsr(bool asserted);
    void set_rx_break(bool at_space);
    // The receive line delivered a whole character.
    void receive(std::uint8_t data, usart_rx_flags flags);

    i8251_lines lines() const { return lines_; }
    usart_format format() const;
    usart_pins_out pins_out() const;
    i8251_phase phase() const { return phase_; }
    std::uint8_t mode() const { return mode_; }
    std::uint8_t command() const { return command_; }

    // The interrupt pins (TxRDY, RxRDY, TxEMPTY) changed.
    std::function<void(i8251_lines)> on_lines;
    // The serial side, wired by the machine to the channel's cable: a character has left
    // the transmitter whole (its last stop bit sent); DTR, RTS or SBRK changed; the format
    // changed once a mode instruction is complete, or with the clock.
    std::function<void(std::uint8_t data, machine_time_ns start, machine_time_ns end)> on_char_sent;
    std::function<void(usart_pins_out)> on_pins_out;
    std::function<void(const usart_format&)> on_format;

  private:
    void write_command(std::uint8_t value);
    void internal_reset();
    // TxEN set and CTS asserted.
    bool transmitter_enabled() const { return (command_ & i8251_cmd_txen) && cts_; }
    void try_start_tx();
    void tx_done();
    void break_frame();
    void recompute();

    machine_clock& clock_;

    i8251_phase phase_ = i8251_phase::expect_mode;
    std::uint8_t mode_ = 0;
    std::uint8_t sync1_ = 0;
    std::uint8_t sync2_ = 0;
    std::uint8_t command_ = 0;

    // Transmitter.
    std::uint8_t tx_holding_ = 0;
    bool tx_holding_full_ = false;
    // TxEN and CTS as they were when the held byte was written: the data sheet has the
    // transmitter send all data written before either went off.
    bool tx_enabled_at_write_ = false;
    std::uint8_t tx_shift_ = 0;
    bool tx_shifting_ = false;
    machine_time_ns tx_start_ = 0;
    machine_clock::event_id tx_event_ = 0;

    // Receiver.
    std::uint8_t rx_data_ = 0;
    bool rx_ready_ = false;
    bool pe_ = false;
    bool oe_ = false;
    bool fe_ = false;
    bool brkdet_ = false;
    bool rx_at_space_ = false;
    unsigned break_frames_ = 0;
    machine_clock::event_id break_event_ = 0;

    // Pins.
    bool cts_ = false;
    bool dsr_ = false;
    std::uint64_t clock_hz_ = 2'457'600;
    std::uint64_t clock_divisor_ = 128;
    bool clock_running_ = false;

    i8251_lines lines_;
    usart_pins_out pins_out_;
    usart_format format_;
};
