// Intel 8251A USART (8251A data sheet): the control port's state machine, the transmitter
// and receiver in virtual time, and the status bits and pins they drive.
#include "machine/i8251.h"

namespace {

constexpr std::uint8_t mode_sync = 0x00;
// The length field counts data bits above five.
constexpr std::uint8_t fewest_data_bits = 5;
constexpr std::uint8_t stop_field_one_and_half = 2;
constexpr std::uint8_t stop_field_two = 3;
// Stop bits in half bits, as the line format counts them.
constexpr std::uint8_t stop_half_bits_one = 2;
constexpr std::uint8_t stop_half_bits_one_and_half = 3;
constexpr std::uint8_t stop_half_bits_two = 4;
constexpr std::uint8_t factor_for_baud_field[4] = {1, 1, 16, 64};
// BRKDET needs the line at space through this many character frames.
constexpr unsigned break_frames_to_detect = 2;

} // namespace

i8251::i8251(machine_clock& clock) : clock_(clock) {
    format_ = format();
    recompute();
}

void i8251::reset() {
    internal_reset();
    if (rx_at_space_)
        clock_.cancel(break_event_);
    rx_at_space_ = false;
    break_frames_ = 0;
}

// The IR command bit "returns the 8251A to the Mode Instruction format", and the data sheet
// speaks of "a Reset operation (internal or external)" alike: the RESET pin's Idle, with
// the command cleared (TxEN, RxE, DTR, RTS off) and the character in flight dropped, until
// new control words define the chip again.
void i8251::internal_reset() {
    phase_ = i8251_phase::expect_mode;
    command_ = 0;
    tx_holding_full_ = false;
    tx_enabled_at_write_ = false;
    if (tx_shifting_)
        clock_.cancel(tx_event_);
    tx_shifting_ = false;
    rx_ready_ = false;
    pe_ = oe_ = fe_ = brkdet_ = false;
    recompute();
}

std::uint8_t i8251::read_data() {
    rx_ready_ = false;
    recompute();
    return rx_data_;
}

// The TxRDY status bit shows an empty holding register whatever CTS and TxEN say (the
// TxRDY pin is gated by both).
std::uint8_t i8251::read_status() const {
    std::uint8_t s = 0;
    if (!tx_holding_full_)
        s |= i8251_st_txrdy;
    if (rx_ready_)
        s |= i8251_st_rxrdy;
    if (!tx_holding_full_ && !tx_shifting_)
        s |= i8251_st_txempty;
    if (pe_)
        s |= i8251_st_pe;
    if (oe_)
        s |= i8251_st_oe;
    if (fe_)
        s |= i8251_st_fe;
    if (brkdet_)
        s |= i8251_st_brkdet;
    if (dsr_)
        s |= i8251_st_dsr;
    return s;
}

void i8251::write_data(std::uint8_t value) {
    // A write to a full holding register overwrites the byte not yet sent.
    tx_holding_ = value;
    tx_holding_full_ = true;
    tx_enabled_at_write_ = transmitter_enabled();
    try_start_tx();
    recompute();
}

// After RESET or the IR command the control port takes a mode instruction, then (in
// synchronous mode only) one or two sync characters, then command instructions.
void i8251::write_control(std::uint8_t value) {
    switch (phase_) {
    case i8251_phase::expect_mode:
        mode_ = value;
        if ((value & i8251_mode_baud_mask) == mode_sync)
            phase_ = i8251_phase::expect_sync1;
        else
            phase_ = i8251_phase::command;
        break;
    case i8251_phase::expect_sync1:
        sync1_ = value;
        phase_ =
            (mode_ & i8251_mode_single_sync) ? i8251_phase::command : i8251_phase::expect_sync2;
        break;
    case i8251_phase::expect_sync2:
        sync2_ = value;
        phase_ = i8251_phase::command;
        break;
    case i8251_phase::command:
        write_command(value);
        break;
    }
    recompute();
}

void i8251::write_command(std::uint8_t value) {
    if (value & i8251_cmd_ir) {
        internal_reset();
        return;
    }
    // ER, a pulse rather than a stored bit, clears PE, OE and FE.
    command_ = value & static_cast<std::uint8_t>(~i8251_cmd_er);
    if (value & i8251_cmd_er)
        pe_ = oe_ = fe_ = false;
    try_start_tx();
}

void i8251::set_clock(std::uint64_t clock_hz, std::uint64_t divisor, bool running) {
    clock_hz_ = clock_hz;
    clock_divisor_ = divisor == 0 ? 1 : divisor;
    clock_running_ = running && clock_hz != 0;
    try_start_tx();
    recompute();
}

void i8251::set_cts(bool asserted) {
    cts_ = asserted;
    try_start_tx();
    recompute();
}

void i8251::set_dsr(bool asserted) {
    dsr_ = asserted;
    recompute();
}

// BRKDET rises when the receive line stays at space through two whole character frames and
// falls when it returns to mark.
void i8251::set_rx_break(bool at_space) {
    if (at_space == rx_at_space_)
        return;
    rx_at_space_ = at_space;
    break_frames_ = 0;
    if (at_space) {
        const machine_time_ns frame = usart_char_time_ns(format());
        if (frame != machine_time_never)
            break_event_ = clock_.schedule_in(frame, [this] { break_frame(); });
    } else {
        clock_.cancel(break_event_);
        brkdet_ = false;
    }
    recompute();
}

// While the line stays at space the receiver sees a start bit, zero data and a zero stop
// bit over and over: an all-zero character with a framing error every frame.
void i8251::break_frame() {
    ++break_frames_;
    if (break_frames_ >= break_frames_to_detect)
        brkdet_ = true;
    receive(0x00, {false, true});
    const machine_time_ns frame = usart_char_time_ns(format());
    if (frame != machine_time_never)
        break_event_ = clock_.schedule_in(frame, [this] { break_frame(); });
}

// A new character replaces an unread one and sets OE.
void i8251::receive(std::uint8_t data, usart_rx_flags flags) {
    if (!(command_ & i8251_cmd_rxe))
        return;
    if (rx_ready_)
        oe_ = true;
    rx_data_ = data;
    rx_ready_ = true;
    if (flags.parity_error && (mode_ & i8251_mode_parity_enable))
        pe_ = true;
    if (flags.framing_error && !format().synchronous)
        fe_ = true;
    recompute();
}

void i8251::try_start_tx() {
    if (tx_shifting_ || !tx_holding_full_)
        return;
    if (!transmitter_enabled() && !tx_enabled_at_write_)
        return;
    const usart_format f = format();
    const machine_time_ns t = usart_char_time_ns(f);
    if (t == machine_time_never)
        return;
    tx_shift_ = tx_holding_;
    tx_holding_full_ = false;
    tx_enabled_at_write_ = false;
    tx_shifting_ = true;
    tx_start_ = clock_.now();
    tx_event_ = clock_.schedule_in(t, [this] { tx_done(); });
}

void i8251::tx_done() {
    tx_shifting_ = false;
    // With SBRK set the line is held at space: the character never reaches the far end.
    if (!(command_ & i8251_cmd_sbrk) && on_char_sent)
        on_char_sent(tx_shift_, tx_start_, clock_.now());
    try_start_tx();
    recompute();
}

usart_format i8251::format() const {
    usart_format f;
    f.clock_hz = clock_hz_;
    f.clock_divisor = clock_divisor_;
    f.clock_running = clock_running_;
    f.data_bits = static_cast<std::uint8_t>(
        fewest_data_bits + ((mode_ >> i8251_mode_length_shift) & i8251_mode_length_mask));
    if (!(mode_ & i8251_mode_parity_enable))
        f.parity = usart_parity::none;
    else
        f.parity = (mode_ & i8251_mode_parity_even) ? usart_parity::even : usart_parity::odd;
    const std::uint8_t baud = mode_ & i8251_mode_baud_mask;
    f.synchronous = baud == mode_sync;
    f.clock_factor = factor_for_baud_field[baud];
    if (f.synchronous) {
        f.stop_half_bits = 0;
    } else {
        // The field value 00 is not a valid stop-bit setting; it counts as one stop bit.
        const std::uint8_t stop = (mode_ >> i8251_mode_stop_shift) & i8251_mode_stop_mask;
        f.stop_half_bits = stop == stop_field_two            ? stop_half_bits_two
                           : stop == stop_field_one_and_half ? stop_half_bits_one_and_half
                                                             : stop_half_bits_one;
    }
    return f;
}

usart_pins_out i8251::pins_out() const {
    return {(command_ & i8251_cmd_dtr) != 0, (command_ & i8251_cmd_rts) != 0,
            (command_ & i8251_cmd_sbrk) != 0};
}

void i8251::recompute() {
    // The far end hears first: it may answer at once (a loopback drives CTS from RTS),
    // which runs this again; the interrupt pins are then derived from the final state.
    const usart_pins_out pins = pins_out();
    if (pins != pins_out_) {
        pins_out_ = pins;
        if (on_pins_out)
            on_pins_out(pins);
    }
    // The far end hears of a format once the mode instruction is complete, not of the
    // passing modes of a reset sequence.
    const usart_format f = format();
    if (f != format_ && phase_ == i8251_phase::command) {
        format_ = f;
        if (on_format)
            on_format(f);
    }
    i8251_lines next;
    next.txrdy = !tx_holding_full_ && transmitter_enabled();
    next.rxrdy = rx_ready_;
    next.txempty = !tx_holding_full_ && !tx_shifting_;
    if (next != lines_) {
        lines_ = next;
        if (on_lines)
            on_lines(next);
    }
}
