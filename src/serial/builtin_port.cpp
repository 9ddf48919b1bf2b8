// The built-in RS-232C port driver: set-up and tear-down of the 8251A, the 8253 baud clock, the
// 8255 interrupt enables and the master 8259A line, and the interrupt handler of vector 0x0C.
#include "serial/builtin_port.h"

namespace {

constexpr std::uint16_t usart_data = 0x30;
constexpr std::uint16_t usart_control = 0x32; // command on write, status on read
constexpr std::uint16_t sysport_b = 0x33;     // modem inputs
constexpr std::uint16_t sysport_c = 0x35;     // RS-232C interrupt enables
constexpr std::uint16_t sysport_control = 0x37;
constexpr std::uint16_t timer_counter2 = 0x75;
constexpr std::uint16_t timer_control = 0x77;
constexpr std::uint16_t pic_master_command = 0x00;
constexpr std::uint16_t pic_master_mask = 0x02;

// Port C: bit 0 receive-ready, bit 1 transmitter-empty, bit 2 transmit-ready interrupt enable.
// The other bits belong to other devices and are written back as read.
constexpr std::uint8_t portc_rx_enable = 0x01;
constexpr std::uint8_t portc_all_enables = 0x07;
// 8255 control, single-bit set of port C: (bit number << 1) | 1.
constexpr std::uint8_t sysport_set_rx_enable = 0x01; // bit 0
constexpr std::uint8_t sysport_set_tx_enable = 0x05; // bit 2

// 8253 control word: counter 2, low byte then high byte, mode 3 (square wave), binary count.
constexpr std::uint8_t timer_counter2_square = 0xB6;

constexpr std::uint8_t pic_eoi = 0x20; // non-specific end of interrupt
constexpr std::uint8_t pic_ir4 = 0x10;
constexpr std::uint8_t builtin_vector = 0x0C;

// BIOS flag word: machines with any of these bits have the wait port at 0x5F.
constexpr std::uint16_t bios_flag_word = 0x0500;
constexpr std::uint16_t bios_wait_port_bits = 0x1801;
constexpr std::uint16_t wait_port_5f = 0x005F;
constexpr std::uint16_t wait_port_bfdb = 0xBFDB;

std::uint8_t low_byte(std::uint16_t v) {
    return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint8_t high_byte(std::uint16_t v) {
    return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t without_enables(std::uint8_t portc) {
    return static_cast<std::uint8_t>(portc & ~portc_all_enables);
}

// Three filler bytes bring the 8251A to the command state from any state (a filler may have been
// taken as a mode or sync byte), then the internal reset makes it wait for a mode byte.
void reset_usart() {
    port_out(usart_control, cmd_reset_filler);
    port_out(wait_port, cmd_reset_filler);
    port_out(usart_control, cmd_reset_filler);
    port_out(wait_port, cmd_reset_filler);
    port_out(usart_control, cmd_reset_filler);
    port_out(wait_port, cmd_internal_reset);
    port_out(usart_control, cmd_internal_reset);
}

void load_baud_clock(std::uint16_t divisor) {
    port_out(timer_control, timer_counter2_square);
    port_out(wait_port, low_byte(divisor));
    port_out(timer_counter2, low_byte(divisor));
    port_out(wait_port, high_byte(divisor));
    port_out(timer_counter2, high_byte(divisor));
}

void write_mode(std::uint8_t mode) {
    const std::uint8_t m = async_mode(mode);
    port_out(usart_control, m);
    port_out(wait_port, m);
    port_out(usart_control, cmd_normal);
}

} // namespace

// A dummy write to the wait port gives the device just accessed its recovery time before the
// next access; the byte written is that of the neighbouring access.
std::uint16_t wait_port = wait_port_5f;
serial_channel builtin_channel;

void select_wait_port() {
    wait_port = (bios_word(bios_flag_word) & bios_wait_port_bits) ? wait_port_5f : wait_port_bfdb;
}

void builtin_open(std::uint16_t divisor, std::uint8_t* tx_buf, std::uint16_t tx_size,
                  std::uint8_t* rx_buf, std::uint16_t rx_size, std::uint8_t mode,
                  std::uint8_t flow_bits) {
    serial_channel& ch = builtin_channel;
    ch.data_port = usart_data;
    ch.control_port = usart_control;
    ch.tx_enable_port = sysport_control;
    ch.tx_enable_value = sysport_set_tx_enable;

    interrupts_on();
    select_wait_port();
    port_out(sysport_c, without_enables(port_in(sysport_c)));
    reset_usart();
    ch.saved_vector = get_vector(builtin_vector);
    set_vector(builtin_vector, builtin_handler);
    load_baud_clock(divisor);
    channel_reset(ch, tx_buf, tx_size, rx_buf, rx_size, flow_bits);

    interrupts_off();
    write_mode(mode);
    const std::uint8_t portc = without_enables(port_in(sysport_c)) | portc_rx_enable;
    port_out(wait_port, portc);
    port_out(sysport_c, portc);
    const std::uint8_t mask = port_in(pic_master_mask) & ~pic_ir4;
    port_out(wait_port, mask);
    port_out(pic_master_mask, mask);
    interrupts_on();
}

void builtin_close() {
    interrupts_off();
    const std::uint8_t portc = without_enables(port_in(sysport_c));
    port_out(wait_port, portc);
    port_out(sysport_c, portc);
    const std::uint8_t mask = port_in(pic_master_mask) | pic_ir4;
    port_out(wait_port, mask);
    port_out(pic_master_mask, mask);
    set_vector(builtin_vector, builtin_channel.saved_vector);
    interrupts_on();
}

std::uint16_t builtin_status() {
    const std::uint8_t status = port_in(usart_control);
    port_out(wait_port, status);
    const std::uint8_t line = port_in(sysport_b);
    return static_cast<std::uint16_t>(status << 8 | line);
}

void builtin_set_line(std::uint16_t divisor, std::uint8_t mode) {
    select_wait_port();
    reset_usart();
    port_out(wait_port, cmd_internal_reset);
    write_mode(mode);
    load_baud_clock(divisor);
}

void builtin_handler() {
    serial_channel& ch = builtin_channel;
    const std::uint8_t portc = port_in(sysport_c);
    port_out(wait_port, portc);
    port_out(sysport_c, without_enables(portc));

    if (port_in(usart_control) & status_rxrdy) {
        receive_step(ch);
    }
    if (ch.tx_active && transmit_step(ch, port_in(usart_control))) {
        port_out(sysport_control, sysport_set_tx_enable);
    }
    port_out(sysport_control, sysport_set_rx_enable);
    port_out(pic_master_command, pic_eoi);
}
