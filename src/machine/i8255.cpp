// Intel 8255 system port. Behaviour relied on (8255A data sheet): a control byte with bit 7
// clear sets (bit 0 = 1) or resets the port C bit that bits 1 to 3 select; a mode word
// (bit 7 set) clears every output latch.
#include "machine/i8255.h"

void i8255::reset(std::uint8_t port_c_at_reset) {
    port_c_ = port_c_at_reset;
    recompute();
}

void i8255::write_c(std::uint8_t value) {
    port_c_ = value;
    recompute();
}

void i8255::write_control(std::uint8_t value) {
    if (value & i8255_ctl_mode_set) {
        port_c_ = 0;
        recompute();
        return;
    }
    const auto bit =
        static_cast<std::uint8_t>(1u << ((value >> i8255_ctl_bit_shift) & i8255_ctl_bit_mask));
    if (value & i8255_ctl_bit_value)
        port_c_ |= bit;
    else
        port_c_ &= static_cast<std::uint8_t>(~bit);
    recompute();
}

void i8255::recompute() {
    if (reported_ && port_c_ == port_c_reported_)
        return;
    reported_ = true;
    port_c_reported_ = port_c_;
    if (on_port_c)
        on_port_c(port_c_);
}
