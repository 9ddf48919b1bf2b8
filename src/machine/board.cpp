// Extension board logic. The switch codes and the lines they select are those the board
// documents for its driver: 0 master IR3, 1 master IR5, 2 master IR6, 3 slave IR1, 5 slave
// IR4, 6 slave IR5; 4 and 7 connect nothing. Channel 1's switch reads in a code of its own
// that the driver translates (1 -> 4, 2 -> 5, 3 -> 6, 4 -> 1, 5 -> 2, 6 -> 3).
#include "machine/board.h"

namespace {

constexpr std::uint8_t channel1_to_code[8] = {0, 4, 5, 6, 1, 2, 3, 7};

constexpr board_irq_target code_target[8] = {
    {true, false, 3},  {true, false, 5}, {true, false, 6}, {true, true, 1},
    {false, false, 0}, {true, true, 4},  {true, true, 5},  {false, false, 0},
};

constexpr std::uint8_t code_mask = 0x07;
constexpr std::uint8_t default_rate_code = 7; // 1200 bit/s

} // namespace

void rs232c_board::reset(std::uint8_t switch_bits_mask, const std::uint8_t int_switch[2],
                         const std::uint8_t upper_bits[2]) {
    switch_mask_ = switch_bits_mask;
    for (int k = 0; k < 2; ++k) {
        switch_[k] = int_switch[k];
        upper_[k] = upper_bits[k];
        enable_[k] = 0;
        setup_[k] = 0;
        rate_[k] = default_rate_code;
        recompute(k, true);
    }
}

std::uint8_t rs232c_board::read_switch(int k) const {
    return static_cast<std::uint8_t>((switch_[k] & switch_mask_) |
                                     (upper_[k] & static_cast<std::uint8_t>(~switch_mask_)));
}

board_irq_target rs232c_board::target(int k) const {
    std::uint8_t code = switch_[k] & switch_mask_ & code_mask;
    if (k == 1)
        code = channel1_to_code[code];
    return code_target[code];
}

void rs232c_board::write_enable(int k, std::uint8_t value) {
    enable_[k] = value;
    recompute(k);
}

void rs232c_board::write_rate(int k, std::uint8_t code) {
    rate_[k] = code & board_rate_mask;
    recompute(k);
}

void rs232c_board::set_usart_lines(int k, bool rxrdy, bool txempty, bool txrdy) {
    usart_[k] =
        static_cast<std::uint8_t>((rxrdy ? board_en_rxrdy : 0) | (txempty ? board_en_txempty : 0) |
                                  (txrdy ? board_en_txrdy : 0));
    recompute(k);
}

void rs232c_board::recompute(int k, bool force) {
    if (force || rate_[k] != clocked_code_[k]) {
        clocked_code_[k] = rate_[k];
        if (on_rate)
            on_rate(k, board_clock_hz, std::uint64_t{1} << rate_[k]);
    }
    const bool level = (usart_[k] & enable_[k]) != 0;
    if (!force && level == irq_[k])
        return;
    irq_[k] = level;
    if (on_irq)
        on_irq(k, level);
}
