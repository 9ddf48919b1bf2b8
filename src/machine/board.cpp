// The extension board's logic beside its 8251As: the rate register, the enable port, the
// switch reading and the routing of each channel's request.
#include "machine/board.h"

namespace {

// Channel 1's switch reads in a code of its own that the driver translates (1 -> 4, 2 -> 5,
// 3 -> 6, 4 -> 1, 5 -> 2, 6 -> 3).
constexpr std::uint8_t channel1_to_code[8] = {0, 4, 5, 6, 1, 2, 3, 7};

// The switch codes and the lines they select, as the board documents them for its driver:
// 0 master IR3, 1 master IR5, 2 master IR6, 3 slave IR1, 5 slave IR4, 6 slave IR5; 4 and 7
// connect nothing.
constexpr board_irq_target code_target[8] = {
    {true, false, 3},  {true, false, 5}, {true, false, 6}, {true, true, 1},
    {false, false, 0}, {true, true, 4},  {true, true, 5},  {false, false, 0},
};

constexpr std::uint8_t code_mask = 0x07;
constexpr std::uint8_t default_rate_code = 7; // 1200 bit/s
// The channel whose switch reads in its own code.
constexpr int translated_channel = 1;

} // namespace

void rs232c_board::reset(std::uint8_t switch_bits_mask,
                         const std::uint8_t int_switch[rs232c_board_channels],
                         const std::uint8_t other_bits[rs232c_board_channels]) {
    switch_mask_ = switch_bits_mask;
    for (int k = 0; k < rs232c_board_channels; ++k) {
        const std::uint8_t usart = ch_[k].usart;
        const std::uint8_t inputs = ch_[k].inputs;
        ch_[k] = channel{};
        ch_[k].int_switch = int_switch[k];
        ch_[k].other = other_bits[k] & static_cast<std::uint8_t>(~board_modem_inputs);
        // The cable stays as it was.
        ch_[k].inputs = inputs;
        ch_[k].rate = default_rate_code;
        // The USART's pins are its own, whatever the board's reset does.
        ch_[k].usart = usart;
        recompute(k, true);
    }
}

std::uint8_t rs232c_board::read_switch(int k) const {
    const std::uint8_t above = ch_[k].other | ch_[k].inputs;
    return static_cast<std::uint8_t>((ch_[k].int_switch & switch_mask_) |
                                     (above & static_cast<std::uint8_t>(~switch_mask_)));
}

void rs232c_board::set_modem_inputs(int k, bool ri, bool cts, bool cd) {
    ch_[k].inputs = static_cast<std::uint8_t>((ri ? 0 : board_in_ci) | (cts ? 0 : board_in_cs) |
                                              (cd ? 0 : board_in_cd));
}

board_irq_target rs232c_board::target(int k) const {
    std::uint8_t code = ch_[k].int_switch & switch_mask_ & code_mask;
    if (k == translated_channel)
        code = channel1_to_code[code];
    return code_target[code];
}

void rs232c_board::write_enable(int k, std::uint8_t value) {
    ch_[k].enable = value;
    recompute(k);
}

void rs232c_board::write_rate(int k, std::uint8_t code) {
    ch_[k].rate = code & board_rate_mask;
    recompute(k);
}

void rs232c_board::set_usart_lines(int k, bool rxrdy, bool txempty, bool txrdy) {
    ch_[k].usart =
        static_cast<std::uint8_t>((rxrdy ? board_en_rxrdy : 0) | (txempty ? board_en_txempty : 0) |
                                  (txrdy ? board_en_txrdy : 0));
    recompute(k);
}

void rs232c_board::recompute(int k, bool force) {
    channel& c = ch_[k];
    if (force || c.rate != c.clocked_rate) {
        c.clocked_rate = c.rate;
        if (on_rate)
            on_rate(k, board_clock_hz, std::uint64_t{1} << c.rate);
    }
    const bool level = (c.usart & c.enable) != 0;
    if (!force && level == c.irq)
        return;
    c.irq = level;
    if (on_irq)
        on_irq(k, level);
}
