// Byte rings between the main line and a channel's interrupt handler, the per-channel driver
// state, and the rules both drivers share: queueing and taking bytes, starting and stopping the
// transmit interrupt, receive flow control through the 8251A command register, breaks and errors.
#pragma once

#include "platform/platform.h"

#include <atomic>
#include <cstdint>

// Every position and flag below is written by one side only (main line or handler) and is read
// and written whole, so neither side ever sees half of a new value.
struct ring {
    std::uint8_t* base = nullptr;
    std::uint16_t size = 0;
    std::atomic<std::uint8_t*> read_pos{nullptr};  // next byte to take
    std::atomic<std::uint8_t*> write_pos{nullptr}; // next free slot
};

struct serial_channel {
    ring tx;
    ring rx;
    std::atomic<std::uint8_t> throttled{0};  // set by the handler, cleared by the main line
    std::uint8_t flow_bits = 0;              // command bits dropped while throttled
    std::atomic<std::uint8_t> tx_active{0};  // set by the main line, cleared by the handler
    std::atomic<std::uint8_t> break_seen{0}; // set by the handler, cleared by the main line
    interrupt_handler saved_vector = nullptr;

    // How the channel reaches its USART, set by its driver's open.
    std::uint16_t data_port = 0;
    std::uint16_t control_port = 0; // command on write, status on read
    // Writing tx_enable_value to tx_enable_port switches the transmit interrupt on.
    std::uint16_t tx_enable_port = 0;
    std::uint8_t tx_enable_value = 0;
};

// 8251A command register bits.
inline constexpr std::uint8_t cmd_txen = 0x01;
inline constexpr std::uint8_t cmd_dtr = 0x02;
inline constexpr std::uint8_t cmd_rxe = 0x04;
inline constexpr std::uint8_t cmd_sbrk = 0x08;
inline constexpr std::uint8_t cmd_er = 0x10;
inline constexpr std::uint8_t cmd_rts = 0x20;
inline constexpr std::uint8_t cmd_ir = 0x40;

inline constexpr std::uint8_t cmd_normal = cmd_txen | cmd_dtr | cmd_rxe | cmd_rts; // 0x27
inline constexpr std::uint8_t cmd_error_reset = cmd_normal | cmd_er;               // 0x37
inline constexpr std::uint8_t cmd_break_on = cmd_normal | cmd_sbrk;                // 0x2F
inline constexpr std::uint8_t cmd_internal_reset = cmd_ir;                         // 0x40
// The reset sequence begins with three of these so that a USART left waiting for sync
// characters reaches the command state before the internal reset.
inline constexpr std::uint8_t cmd_reset_filler = 0x00;

// 8251A status register bits.
inline constexpr std::uint8_t status_txrdy = 0x01;
inline constexpr std::uint8_t status_rxrdy = 0x02;
inline constexpr std::uint8_t status_break = 0x40;

// 8251A mode byte: the two low bits select asynchronous operation and the baud-rate factor; the
// driver always runs the clock at x16.
inline constexpr std::uint8_t mode_factor_mask = 0x03;
inline constexpr std::uint8_t mode_async_x16 = 0x02;
constexpr std::uint8_t async_mode(std::uint8_t mode) {
    return static_cast<std::uint8_t>((mode & ~mode_factor_mask) | mode_async_x16);
}

// A break lasts this many passes of four dummy writes to the wait port.
inline constexpr unsigned break_passes = 45000;
inline constexpr unsigned break_writes_per_pass = 4;

std::uint16_t ring_count(const ring& r);
// true when no byte can be queued (also for a ring never given storage).
bool ring_full(const ring& r);
// true when queued, false when the ring is full (nothing stored).
bool ring_put(ring& r, std::uint8_t byte);
// The oldest byte zero-extended, or -1 when the ring is empty.
int ring_take(ring& r);

// Rings empty at their storage, throttled and tx_active clear, flow_bits stored; break_seen and
// the saved vector untouched.
void channel_reset(serial_channel& ch, std::uint8_t* tx_buf, std::uint16_t tx_size,
                   std::uint8_t* rx_buf, std::uint16_t rx_size, std::uint8_t flow_bits);

// Flow-control thresholds: throttle above size - size/16 bytes held, release at size - size/4
// or fewer.
constexpr std::uint16_t throttle_above(std::uint16_t size) {
    return static_cast<std::uint16_t>(size - (size >> 4));
}
constexpr std::uint16_t release_at(std::uint16_t size) {
    return static_cast<std::uint16_t>(size - (size >> 2));
}

void rx_throttle(serial_channel& ch);
void rx_release(serial_channel& ch);

// The command byte with the flow lines dropped while throttled.
std::uint8_t flow_command(const serial_channel& ch, std::uint8_t command);

// Handler side. The receive step takes one byte from the data port, tests the break with a
// second status read, and throttles when the ring runs nearly full.
void receive_step(serial_channel& ch);
// Given a fresh status read: sends at most one byte. true when the transmit interrupt is to be
// switched on again, false when sending has ended.
bool transmit_step(serial_channel& ch, std::uint8_t status);

// Main-line side, shared by both drivers.
int channel_getc(serial_channel& ch);
int channel_putc(serial_channel& ch, std::uint8_t byte);
void channel_error_reset(serial_channel& ch);
// Holds the break for break_passes * break_writes_per_pass writes to wait_port.
void channel_send_break(serial_channel& ch, std::uint16_t wait_port);
