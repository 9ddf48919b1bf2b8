// The extension board driver: set-up and tear-down of a board channel, its interrupt switch
// decoding for both makers, and the per-channel interrupt handlers with the end of interrupt for
// lines on the master or on the slave 8259A.
#include "serial/board.h"

#include "serial/builtin_port.h"

#include <optional>

namespace {

// Port offsets from board_address * 256 for board channel k.
constexpr std::uint16_t enable_base = 0xB0; // + 2k: interrupt enables (w), switch and status (r)
constexpr std::uint16_t enable_step = 2;
constexpr std::uint16_t data_base = 0xB1; // + 8k: 8251A data
constexpr std::uint16_t usart_step = 8;
constexpr std::uint16_t control_base = 0xB3; // + 8k: 8251A command (w) / status (r)
constexpr std::uint16_t rate_base = 0xD1;    // + 4k: rate code
constexpr std::uint16_t rate_step = 4;
constexpr std::uint16_t setup_base = 0xD3; // + 4k: set-up port
constexpr std::uint16_t setup_step = 4;
constexpr std::uint8_t setup_value = 0xF2;

// Interrupt enable port values: bit 0 receive, bit 2 transmit.
constexpr std::uint8_t enables_off = 0x00;
constexpr std::uint8_t enable_rx = 0x01;
constexpr std::uint8_t enable_rx_tx = 0x05;

constexpr std::uint16_t pic_master_command = 0x00;
constexpr std::uint16_t pic_master_mask = 0x02;
constexpr std::uint16_t pic_slave_command = 0x08; // also the in-service register after OCW3
constexpr std::uint16_t pic_slave_mask = 0x0A;
constexpr std::uint8_t pic_eoi = 0x20;      // non-specific end of interrupt
constexpr std::uint8_t pic_read_isr = 0x0B; // OCW3: the next read returns the in-service register
constexpr std::uint8_t pic_cascade_ir7 = 0x80; // the slave reaches the master through IR7
constexpr std::uint8_t master_vector_base = 0x08;
constexpr std::uint8_t slave_vector_base = 0x10;

constexpr unsigned pause_after_filler = 4;
constexpr unsigned pause_after_reset = 3;
constexpr unsigned pause_after_mode = 4;
constexpr unsigned pause_after_command = 3;
constexpr unsigned pause_after_enable = 3;
constexpr unsigned pause_after_pic_read = 4;

// The switch code of board channel 1 is wired in another order.
constexpr std::uint8_t channel1_code[8] = {0, 4, 5, 6, 1, 2, 3, 7};
// Switch code to vector; 0 where the code selects no supported line.
constexpr std::uint8_t no_vector = 0;
constexpr std::uint8_t code_vector[8] = {0x0B, 0x0D, 0x0E, 0x11, no_vector, 0x14, 0x15, no_vector};
constexpr std::uint8_t switch_code_mask = 0x07;

struct irq_line {
    std::uint8_t vector;
    bool on_slave;
    std::uint8_t bit; // mask bit of the line in its controller
};

std::uint16_t board_port(std::uint8_t address, std::uint16_t offset) {
    return static_cast<std::uint16_t>(address << 8 | offset);
}
std::uint16_t enable_port(unsigned k) {
    return board_port(board_state[k].board_address, enable_base + enable_step * k);
}
std::uint16_t control_port(unsigned k) {
    return board_port(board_state[k].board_address, control_base + usart_step * k);
}
std::uint16_t rate_port(unsigned k) {
    return board_port(board_state[k].board_address, rate_base + rate_step * k);
}

// The pauses give the board's 8251A and the interrupt controllers their recovery time between
// accesses; their number at each place is what the hardware needs.
void pause(unsigned times) {
    for (unsigned i = 0; i < times; ++i) {
        io_pause();
    }
}

// Reads the channel's interrupt switch and finds its line, with the switch_mask now stored.
std::optional<irq_line> switch_line(unsigned k) {
    std::uint8_t code = port_in(enable_port(k)) & switch_mask & switch_code_mask;
    if (k == 1) {
        code = channel1_code[code];
    }
    const std::uint8_t vector = code_vector[code];
    if (vector == no_vector) {
        return std::nullopt;
    }
    const bool on_slave = vector >= slave_vector_base;
    const unsigned line = vector - (on_slave ? slave_vector_base : master_vector_base);
    return irq_line{vector, on_slave, static_cast<std::uint8_t>(1U << line)};
}

void reset_usart(std::uint16_t control) {
    port_out(control, cmd_reset_filler);
    pause(pause_after_filler);
    port_out(control, cmd_reset_filler);
    pause(pause_after_filler);
    port_out(control, cmd_reset_filler);
    pause(pause_after_filler);
    port_out(control, cmd_internal_reset);
    pause(pause_after_reset);
}

void unmask_line(const irq_line& line) {
    if (!line.on_slave) {
        const std::uint8_t mask = port_in(pic_master_mask) & ~line.bit;
        pause(1);
        port_out(pic_master_mask, mask);
        return;
    }
    std::uint8_t master = port_in(pic_master_mask);
    pause(pause_after_pic_read);
    master &= ~pic_cascade_ir7;
    port_out(pic_master_mask, master);
    std::uint8_t slave = port_in(pic_slave_mask);
    pause(pause_after_pic_read);
    slave &= ~line.bit;
    port_out(pic_slave_mask, slave);
}

// The cascade line IR7 of the master stays unmasked: the other channel may still use the slave.
void mask_line(const irq_line& line) {
    const std::uint16_t port = line.on_slave ? pic_slave_mask : pic_master_mask;
    const std::uint8_t mask = port_in(port) | line.bit;
    port_out(wait_port, mask);
    port_out(port, mask);
}

// The master's end of interrupt is sent only when no other slave interrupt is still in service;
// otherwise the master's IR7 must stay in service until that one ends.
void end_of_interrupt(const board_channel& b) {
    if (b.on_slave) {
        port_out(pic_slave_command, pic_eoi);
        pause(1);
        port_out(pic_slave_command, pic_read_isr);
        pause(1);
        if (port_in(pic_slave_command) != 0) {
            return;
        }
    }
    port_out(pic_master_command, pic_eoi);
}

constexpr interrupt_handler handlers[board_channels] = {board_handler<0>, board_handler<1>};

} // namespace

board_channel board_state[board_channels];
std::uint8_t switch_mask = 0;

int board_open(unsigned k, std::uint8_t rate_code, std::uint8_t mask, std::uint8_t address,
               std::uint8_t* tx_buf, std::uint16_t tx_size, std::uint8_t* rx_buf,
               std::uint16_t rx_size, std::uint8_t mode, std::uint8_t flow_bits) {
    board_channel& b = board_state[k];
    interrupts_on();
    select_wait_port();
    b.board_address = address;
    port_out(board_port(address, setup_base + setup_step * k), setup_value);
    port_out(enable_port(k), enables_off);
    switch_mask = mask;
    const std::optional<irq_line> line = switch_line(k);
    if (!line) {
        return -1;
    }

    serial_channel& ch = b.ch;
    ch.data_port = board_port(address, data_base + usart_step * k);
    ch.control_port = control_port(k);
    ch.tx_enable_port = enable_port(k);
    ch.tx_enable_value = enable_rx_tx;
    ch.saved_vector = get_vector(line->vector);
    set_vector(line->vector, handlers[k]);

    reset_usart(ch.control_port);
    port_out(rate_port(k), rate_code);
    channel_reset(ch, tx_buf, tx_size, rx_buf, rx_size, flow_bits);
    port_out(ch.control_port, async_mode(mode));
    pause(pause_after_mode);
    port_out(ch.control_port, cmd_normal);
    pause(pause_after_command);
    port_out(enable_port(k), enable_rx);
    pause(pause_after_enable);

    interrupts_off();
    b.on_slave = line->on_slave ? 1 : 0;
    unmask_line(*line);
    interrupts_on();
    return 0;
}

int board_close(unsigned k) {
    port_out(enable_port(k), enables_off);
    const std::optional<irq_line> line = switch_line(k);
    if (!line) {
        return -1;
    }
    set_vector(line->vector, board_state[k].ch.saved_vector);
    interrupts_off();
    mask_line(*line);
    interrupts_on();
    return 0;
}

std::uint16_t board_status(unsigned k) {
    const std::uint8_t status = port_in(control_port(k));
    port_out(wait_port, status);
    const std::uint8_t line = port_in(enable_port(k));
    return static_cast<std::uint16_t>(status << 8 | line);
}

void board_set_line(unsigned k, std::uint8_t rate_code, std::uint8_t mode) {
    const std::uint16_t control = control_port(k);
    reset_usart(control);
    port_out(control, async_mode(mode));
    pause(pause_after_mode);
    port_out(control, cmd_normal);
    port_out(rate_port(k), rate_code);
}

template <unsigned K> void board_handler() {
    board_channel& b = board_state[K];
    serial_channel& ch = b.ch;
    port_out(ch.tx_enable_port, enables_off);
    if (port_in(ch.control_port) & status_rxrdy) {
        receive_step(ch);
    }
    const bool tx_on = ch.tx_active && transmit_step(ch, port_in(ch.control_port));
    port_out(ch.tx_enable_port, tx_on ? enable_rx_tx : enable_rx);
    end_of_interrupt(b);
}

template void board_handler<0>();
template void board_handler<1>();
