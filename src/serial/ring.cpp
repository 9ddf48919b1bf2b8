// Byte rings and the flow-control, break and error rules shared by the built-in port driver and
// the extension board driver. The handler side and the main-line side each write only their own
// ring position and flags; see ring.h.
#include "serial/ring.h"

namespace {

// One past the given position, wrapping from the last slot back to base; the wrap is found by
// comparison, so any size works.
std::uint8_t* advanced(const ring& r, std::uint8_t* pos) {
    std::uint8_t* next = pos + 1;
    return next == r.base + r.size ? r.base : next;
}

} // namespace

std::uint16_t ring_count(const ring& r) {
    const std::uint8_t* const read = r.read_pos;
    const std::uint8_t* const write = r.write_pos;
    if (write >= read) {
        return static_cast<std::uint16_t>(write - read);
    }
    return static_cast<std::uint16_t>(r.size - (read - write));
}

bool ring_full(const ring& r) {
    return r.size == 0 || advanced(r, r.write_pos) == r.read_pos;
}

bool ring_put(ring& r, std::uint8_t byte) {
    if (ring_full(r)) {
        return false;
    }
    std::uint8_t* const write = r.write_pos;
    *write = byte;
    r.write_pos = advanced(r, write);
    return true;
}

int ring_take(ring& r) {
    std::uint8_t* const read = r.read_pos;
    if (read == r.write_pos) {
        return -1;
    }
    const int byte = *read;
    r.read_pos = advanced(r, read);
    return byte;
}

namespace {

void ring_reset(ring& r, std::uint8_t* buf, std::uint16_t size) {
    r.base = buf;
    r.size = size;
    r.read_pos = buf;
    r.write_pos = buf;
}

} // namespace

void channel_reset(serial_channel& ch, std::uint8_t* tx_buf, std::uint16_t tx_size,
                   std::uint8_t* rx_buf, std::uint16_t rx_size, std::uint8_t flow_bits) {
    ring_reset(ch.tx, tx_buf, tx_size);
    ring_reset(ch.rx, rx_buf, rx_size);
    ch.throttled = 0;
    ch.flow_bits = flow_bits;
    ch.tx_active = 0;
}

std::uint8_t flow_command(const serial_channel& ch, std::uint8_t command) {
    return ch.throttled ? static_cast<std::uint8_t>(command ^ ch.flow_bits) : command;
}

void rx_throttle(serial_channel& ch) {
    ch.throttled = 1;
    port_out(ch.control_port, static_cast<std::uint8_t>(cmd_normal ^ ch.flow_bits));
}

void rx_release(serial_channel& ch) {
    ch.throttled = 0;
    port_out(ch.control_port, cmd_normal);
}

void receive_step(serial_channel& ch) {
    ring& rx = ch.rx;
    std::uint8_t* const write = rx.write_pos;
    // The slot at write_pos never holds a byte still to be taken, so the byte may land there
    // before the full test.
    *write = port_in(ch.data_port);
    if (port_in(ch.control_port) & status_break) {
        ch.break_seen = 1;
    }
    // A full ring drops the byte, and the count still decides: the throttle command is written
    // again even then, so a full ring holds the flow lines down whatever was written last.
    std::uint8_t* const next = advanced(rx, write);
    if (next != rx.read_pos) {
        rx.write_pos = next;
    }
    if (ring_count(rx) > throttle_above(rx.size)) {
        rx_throttle(ch);
    }
}

bool transmit_step(serial_channel& ch, std::uint8_t status) {
    if (!(status & status_txrdy)) {
        return true;
    }
    ring& tx = ch.tx;
    std::uint8_t* const read = tx.read_pos;
    port_out(ch.data_port, *read);
    std::uint8_t* const next = advanced(tx, read);
    tx.read_pos = next;
    if (next == tx.write_pos) {
        ch.tx_active = 0;
        return false;
    }
    return true;
}

int channel_getc(serial_channel& ch) {
    const int byte = ring_take(ch.rx);
    if (ch.throttled && ring_count(ch.rx) <= release_at(ch.rx.size)) {
        rx_release(ch);
    }
    return byte;
}

int channel_putc(serial_channel& ch, std::uint8_t byte) {
    // A refused byte leaves interrupts enabled. Once the ring has room it keeps it: the handler
    // only takes bytes. Publishing the byte and the test-and-set of tx_active with the
    // interrupt enable go together, so that the handler cannot empty the ring and clear
    // tx_active in between.
    if (ring_full(ch.tx)) {
        return -1;
    }
    interrupts_off();
    ring_put(ch.tx, byte);
    if (!ch.tx_active) {
        ch.tx_active = 1;
        port_out(ch.tx_enable_port, ch.tx_enable_value);
    }
    interrupts_on();
    return 0;
}

void channel_error_reset(serial_channel& ch) {
    port_out(ch.control_port, flow_command(ch, cmd_error_reset));
    ch.break_seen = 0;
}

void channel_send_break(serial_channel& ch, std::uint16_t wait_port) {
    const std::uint8_t on = flow_command(ch, cmd_break_on);
    port_out(ch.control_port, on);
    for (unsigned pass = 0; pass < break_passes; ++pass) {
        for (unsigned i = 0; i < break_writes_per_pass; ++i) {
            port_out(wait_port, on);
        }
    }
    port_out(ch.control_port, static_cast<std::uint8_t>(on & ~cmd_sbrk));
}
