// Intel 8259A (8259A data sheet): the initialisation and operation command words, request
// latching, the priority resolver with in-service blocking, and the acknowledge cycle.
#include "machine/pic8259.h"

namespace {

constexpr int levels = 8;
constexpr std::uint8_t poll_valid = 0x80;

// OCW2 commands (bits 7 to 5).
enum class ocw2_cmd : std::uint8_t {
    clear_rotate_aeoi = 0,
    nonspecific_eoi = 1,
    no_op = 2,
    specific_eoi = 3,
    set_rotate_aeoi = 4,
    rotate_nonspecific_eoi = 5,
    set_priority = 6,
    rotate_specific_eoi = 7,
};
constexpr int ocw2_cmd_shift = 5;

std::uint8_t bit(int level) {
    return static_cast<std::uint8_t>(1u << level);
}

} // namespace

void pic8259::reset(const pic_setup& setup) {
    write(false, setup.icw1);
    write(true, setup.icw2);
    if (!(setup.icw1 & pic_icw1_single))
        write(true, setup.icw3);
    if (setup.icw1 & pic_icw1_ic4)
        write(true, setup.icw4);
    write(true, setup.imr);
    read_isr_ = false;
    recompute();
}

void pic8259::write(bool a0, std::uint8_t value) {
    if (!a0) {
        // ICW1 clears the mask, the in-service register and the edge-sense latches and
        // resets the priorities (IR0 highest).
        if (value & pic_icw1) {
            icw1_ = value;
            if (!(value & pic_icw1_ic4))
                icw4_ = 0;
            imr_ = 0;
            isr_ = 0;
            edge_ = 0;
            lowest_ = levels - 1;
            special_mask_ = false;
            read_isr_ = false;
            poll_ = false;
            init_ = pic_init::expect_icw2;
        } else if (value & pic_ocw3) {
            if (value & pic_ocw3_esmm)
                special_mask_ = (value & pic_ocw3_smm) != 0;
            if (value & pic_ocw3_poll)
                poll_ = true;
            if (value & pic_ocw3_rr)
                read_isr_ = (value & pic_ocw3_ris) != 0;
        } else {
            const int level = value & pic_ocw2_level_mask;
            switch (static_cast<ocw2_cmd>(value >> ocw2_cmd_shift)) {
            case ocw2_cmd::nonspecific_eoi:
                eoi_level(highest_in_service(), false);
                break;
            case ocw2_cmd::rotate_nonspecific_eoi:
                eoi_level(highest_in_service(), true);
                break;
            case ocw2_cmd::specific_eoi:
                eoi_level(level, false);
                break;
            case ocw2_cmd::rotate_specific_eoi:
                eoi_level(level, true);
                break;
            case ocw2_cmd::set_priority:
                lowest_ = level;
                break;
            case ocw2_cmd::set_rotate_aeoi:
                rotate_aeoi_ = true;
                break;
            case ocw2_cmd::clear_rotate_aeoi:
                rotate_aeoi_ = false;
                break;
            case ocw2_cmd::no_op:
                break;
            }
        }
        recompute();
        return;
    }
    switch (init_) {
    case pic_init::expect_icw2:
        icw2_ = value;
        if (!(icw1_ & pic_icw1_single))
            init_ = pic_init::expect_icw3;
        else
            init_ = (icw1_ & pic_icw1_ic4) ? pic_init::expect_icw4 : pic_init::ready;
        break;
    case pic_init::expect_icw3:
        icw3_ = value;
        init_ = (icw1_ & pic_icw1_ic4) ? pic_init::expect_icw4 : pic_init::ready;
        break;
    case pic_init::expect_icw4:
        icw4_ = value;
        init_ = pic_init::ready;
        break;
    case pic_init::ready:
        imr_ = value;
        break;
    }
    recompute();
}

std::uint8_t pic8259::read(bool a0) {
    if (poll_) {
        // A poll read is an acknowledge without the vector.
        poll_ = false;
        const int level = acknowledge();
        return level < 0 ? 0 : static_cast<std::uint8_t>(poll_valid | level);
    }
    if (a0)
        return imr_;
    return read_isr_ ? isr_ : irr();
}

// In edge mode a request is a rising edge that stays high until acknowledged.
void pic8259::set_ir(int line, bool level) {
    const std::uint8_t b = bit(line);
    const bool was = (level_ & b) != 0;
    if (level == was)
        return;
    if (level) {
        level_ |= b;
        edge_ |= b;
    } else {
        level_ &= static_cast<std::uint8_t>(~b);
        edge_ &= static_cast<std::uint8_t>(~b);
    }
    recompute();
}

std::uint8_t pic8259::irr() const {
    return (icw1_ & pic_icw1_ltim) ? level_ : static_cast<std::uint8_t>(edge_ & level_);
}

// In fully nested mode a level in service blocks itself and every lower level, except that
// a cascade master in special fully nested mode lets a higher request of the same slave
// through; special mask mode lets every unmasked level through but one in service.
int pic8259::highest_request() const {
    const std::uint8_t req = irr() & static_cast<std::uint8_t>(~imr_);
    const bool sfnm = is_master_ && (icw4_ & pic_icw4_sfnm);
    for (int p = 0; p < levels; ++p) {
        const int level = (lowest_ + 1 + p) & (levels - 1);
        const std::uint8_t b = bit(level);
        if (special_mask_) {
            if ((req & b) && !(isr_ & b))
                return level;
            continue;
        }
        if (isr_ & b)
            return (sfnm && is_cascade_line(level) && (req & b)) ? level : -1;
        if (req & b)
            return level;
    }
    return -1;
}

// The level a non-specific EOI ends.
int pic8259::highest_in_service() const {
    for (int p = 0; p < levels; ++p) {
        const int level = (lowest_ + 1 + p) & (levels - 1);
        if (isr_ & bit(level))
            return level;
    }
    return -1;
}

void pic8259::eoi_level(int level, bool rotate) {
    if (level < 0)
        return;
    isr_ &= static_cast<std::uint8_t>(~bit(level));
    if (rotate)
        lowest_ = level;
}

int pic8259::acknowledge() {
    const int level = highest_request();
    if (level < 0)
        return -1;
    edge_ &= static_cast<std::uint8_t>(~bit(level));
    if (icw4_ & pic_icw4_aeoi) {
        if (rotate_aeoi_)
            lowest_ = level;
    } else {
        isr_ |= bit(level);
    }
    recompute();
    return level;
}

void pic8259::recompute() {
    const bool next = highest_request() >= 0;
    if (next == intr_)
        return;
    intr_ = next;
    if (on_intr)
        on_intr(next);
}
