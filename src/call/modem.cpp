// The command exchange with the modem, paced by fixed pauses. The modem's result codes are
// never read: one byte received is the whole answer to a command.
#include "call/modem.h"

#include "call/timing.h"
#include "ground/run_state.h"
#include "platform/console.h"
#include "serial/com.h"

#include <cstdint>

namespace {

// 1200 bit/s, 8 data bits, no parity, 1 stop bit; RTS and DTR dropped while the receive
// ring is nearly full.
constexpr std::uint16_t speed_1200 = 4;
constexpr std::uint8_t mode_8n1 = 0x4C;
// Low byte of the status word: set while the modem's clear-to-send is not asserted.
constexpr std::uint16_t status_not_ready = 0x40;

constexpr std::uint16_t pause_after_command_ms = 1000;
constexpr std::uint16_t pause_after_close_ms = 100;
// One-millisecond steps: the reply window, and the longest wait for room in the ring.
constexpr int reply_steps = 3000;
constexpr int room_steps = 3000;

// Whatever the modem sent before a command is dropped first, so that each check answers for
// its own command and not for the rest of an earlier echo or result.
void drop_received() {
    while (com_rx_count(rs.channel) != 0) {
        com_getc(rs.channel);
    }
}

// Offers one byte until the ring takes it; false after room_steps steps without room. A
// command longer than the ring's free room thus goes out whole as the line empties the ring
// (about 120 bytes a second at 1200 bit/s) instead of losing its end and its closing CR.
bool queue_byte(std::uint8_t byte) {
    for (int step = 0; step < room_steps; ++step) {
        if (com_putc(rs.channel, byte) == 0) {
            return true;
        }
        wait_ms(1);
    }
    return com_putc(rs.channel, byte) == 0;
}

} // namespace

int modem_line_open() {
    port_params params{};
    params.speed_index = speed_1200;
    params.tx_buf = rs.tx_ring_buf;
    params.rx_buf = rs.rx_ring_buf;
    params.tx_size = ring_capacity;
    params.rx_size = ring_capacity;
    params.mode = mode_8n1;
    params.board_address = rs.address;
    params.flow = flow_rts_dtr;
    params.board_vendor = rs.vendor;
    if (com_open(rs.channel, &params) != 0) {
        con_printf("RS-232C channel %d cannot be opened.\a\n", rs.channel);
        return -1;
    }
    if ((com_status(rs.channel) & status_not_ready) != 0) {
        con_printf("RS-232C or MODEM not ready (Channel %d).\a\n", rs.channel);
        com_close(rs.channel);
        return -1;
    }
    return 0;
}

void modem_line_close() {
    drop_received();
    com_error_reset(rs.channel);
    com_close(rs.channel);
    wait_ms(pause_after_close_ms);
}

void modem_send(const char* cmd) {
    drop_received();
    for (const char* p = cmd; *p != '\0'; ++p) {
        if (!queue_byte(static_cast<std::uint8_t>(*p))) {
            break;
        }
    }
    wait_ms(pause_after_command_ms);
}

int modem_await_reply() {
    for (int step = 0; step < reply_steps; ++step) {
        if (com_rx_count(rs.channel) != 0) {
            com_getc(rs.channel);
            return 0;
        }
        wait_ms(1);
    }
    con_printf("MODEM command error.\a\n");
    return 1;
}
