// The serial channel interface: converts the settings of port_params (speed index, flow code,
// board maker) into what the chosen driver programs, and hands every operation to the built-in
// port driver (channel 0) or the extension board driver (channels 1 and 2).
#include "serial/com.h"

#include "serial/board.h"
#include "serial/builtin_port.h"

namespace {

constexpr std::uint16_t builtin = 0;
constexpr std::uint16_t last_channel = 2;

// Port 0x42 bit 5 tells which timer clock the machine has: clear 2.4576 MHz, set 1.9968 MHz.
// The divisor base gives 75 bit/s at the USART's x16 clock.
constexpr std::uint16_t system_port_a = 0x42;
constexpr std::uint8_t timer_clock_bit = 0x20;
constexpr std::uint16_t divisor_base_2457k = 2048;
constexpr std::uint16_t divisor_base_1996k = 1664;
// 1664 >> 10 would be 1, which the USART cannot divide into 76,800 bit/s.
constexpr int max_index_2457k = 10;
constexpr int max_index_1996k = 9;
constexpr int max_index_board = 10;
// Board rate code: 75 * 2^(11 - code) bit/s.
constexpr int board_rate_top = 11;

constexpr std::uint8_t switch_mask_nec = 0x03;
constexpr std::uint8_t switch_mask_aiwa = 0x07;

bool valid(std::uint16_t channel) {
    return channel <= last_channel;
}
unsigned board_index(std::uint16_t channel) {
    return channel - 1U;
}

serial_channel& channel_state(std::uint16_t channel) {
    return channel == builtin ? builtin_channel : board_state[board_index(channel)].ch;
}

std::uint8_t flow_bits_of(std::uint8_t flow) {
    if (flow == flow_rts_dtr) {
        return cmd_rts | cmd_dtr;
    }
    if (flow == flow_dtr) {
        return cmd_dtr;
    }
    return cmd_rts;
}

std::uint16_t divisor_base() {
    return (port_in(system_port_a) & timer_clock_bit) ? divisor_base_1996k : divisor_base_2457k;
}
int max_builtin_index(std::uint16_t base) {
    return base == divisor_base_1996k ? max_index_1996k : max_index_2457k;
}

std::uint8_t board_rate_code(int index) {
    return static_cast<std::uint8_t>(board_rate_top - index);
}

int open_builtin(port_params& p) {
    const std::uint16_t base = divisor_base();
    if (p.speed_index > max_builtin_index(base)) {
        return -1;
    }
    p.speed_index = static_cast<std::uint16_t>(base >> p.speed_index);
    builtin_open(p.speed_index, p.tx_buf, p.tx_size, p.rx_buf, p.rx_size, p.mode, p.flow);
    return 0;
}

int open_board(std::uint16_t channel, port_params& p) {
    if (p.speed_index > max_index_board) {
        return -1;
    }
    p.board_vendor = p.board_vendor == vendor_nec ? switch_mask_nec : switch_mask_aiwa;
    p.speed_index = board_rate_code(p.speed_index);
    return board_open(board_index(channel), static_cast<std::uint8_t>(p.speed_index),
                      p.board_vendor, p.board_address, p.tx_buf, p.tx_size, p.rx_buf, p.rx_size,
                      p.mode, p.flow);
}

} // namespace

int com_open(std::uint16_t channel, port_params* params) {
    if (!valid(channel) || params == nullptr) {
        return -1;
    }
    port_params& p = *params;
    p.flow = flow_bits_of(p.flow);
    return channel == builtin ? open_builtin(p) : open_board(channel, p);
}

int com_close(std::uint16_t channel) {
    if (!valid(channel)) {
        return -1;
    }
    if (channel == builtin) {
        builtin_close();
        return 0;
    }
    return board_close(board_index(channel));
}

int com_getc(std::uint16_t channel) {
    if (!valid(channel)) {
        return -1;
    }
    return channel_getc(channel_state(channel));
}

int com_putc(std::uint16_t channel, std::uint8_t byte) {
    if (!valid(channel)) {
        return -1;
    }
    return channel_putc(channel_state(channel), byte);
}

std::uint16_t com_rx_count(std::uint16_t channel) {
    return valid(channel) ? ring_count(channel_state(channel).rx) : 0;
}

std::uint16_t com_tx_count(std::uint16_t channel) {
    return valid(channel) ? ring_count(channel_state(channel).tx) : 0;
}

std::uint16_t com_status(std::uint16_t channel) {
    if (!valid(channel)) {
        return 0;
    }
    return channel == builtin ? builtin_status() : board_status(board_index(channel));
}

// Both drivers send a break and reset errors alike: the command goes to the channel's own
// control port, and the break lasts its writes to the shared wait port.
void com_send_break(std::uint16_t channel) {
    if (valid(channel)) {
        channel_send_break(channel_state(channel), wait_port);
    }
}

int com_break_seen(std::uint16_t channel) {
    return valid(channel) && channel_state(channel).break_seen ? 1 : 0;
}

void com_error_reset(std::uint16_t channel) {
    if (valid(channel)) {
        channel_error_reset(channel_state(channel));
    }
}

int com_set_line(std::uint16_t channel, std::int16_t speed_index, std::uint8_t mode) {
    if (!valid(channel)) {
        return -1;
    }
    if (channel != builtin) {
        if (speed_index > max_index_board) {
            return -1;
        }
        board_set_line(board_index(channel), board_rate_code(speed_index), mode);
        return 0;
    }
    const std::uint16_t base = divisor_base();
    if (speed_index > max_builtin_index(base)) {
        return -1;
    }
    // A negative index halves nothing: the divisor is the base itself.
    const int halvings = speed_index < 0 ? 0 : speed_index;
    builtin_set_line(static_cast<std::uint16_t>(base >> halvings), mode);
    return 0;
}
