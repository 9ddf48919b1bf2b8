// Intel 8259A programmable interrupt controller: ICW1 to ICW4, OCW1 to OCW3 (mask, EOI and
// priority commands, IRR/ISR reads and poll), edge or level requests, fully nested
// priorities with in-service blocking, and the acknowledge cycle.
#pragma once

#include <cstdint>
#include <functional>

// ICW1 (A0 = 0, bit 4 set).
inline constexpr std::uint8_t pic_icw1 = 0x10;
inline constexpr std::uint8_t pic_icw1_ic4 = 0x01;
inline constexpr std::uint8_t pic_icw1_single = 0x02;
inline constexpr std::uint8_t pic_icw1_ltim = 0x08;
// ICW2 in 8086 mode: its top five bits are those of every vector, the level the low three.
inline constexpr std::uint8_t pic_icw2_vector_mask = 0xF8;
// ICW4.
inline constexpr std::uint8_t pic_icw4_aeoi = 0x02;
inline constexpr std::uint8_t pic_icw4_sfnm = 0x10;
// OCW2 (A0 = 0, bits 4 and 3 clear): R, SL, EOI and the level.
inline constexpr std::uint8_t pic_ocw2_rotate = 0x80;
inline constexpr std::uint8_t pic_ocw2_specific = 0x40;
inline constexpr std::uint8_t pic_ocw2_eoi = 0x20;
inline constexpr std::uint8_t pic_ocw2_level_mask = 0x07;
// OCW3 (A0 = 0, bit 3 set, bit 4 clear).
inline constexpr std::uint8_t pic_ocw3 = 0x08;
inline constexpr std::uint8_t pic_ocw3_esmm = 0x40;
inline constexpr std::uint8_t pic_ocw3_smm = 0x20;
inline constexpr std::uint8_t pic_ocw3_poll = 0x04;
inline constexpr std::uint8_t pic_ocw3_rr = 0x02;
inline constexpr std::uint8_t pic_ocw3_ris = 0x01;

// Where the initialisation sequence stands.
enum class pic_init : std::uint8_t { ready, expect_icw2, expect_icw3, expect_icw4 };

// Power-on programming: what the BIOS writes.
struct pic_setup {
    std::uint8_t icw1;
    std::uint8_t icw2; // vector of IR0
    std::uint8_t icw3; // master: lines with a slave; slave: its cascade identity
    std::uint8_t icw4;
    std::uint8_t imr;
};

class pic8259 {
  public:
    // Runs the initialisation sequence of `setup`, then sets the mask.
    void reset(const pic_setup& setup);

    void write(bool a0, std::uint8_t value);
    std::uint8_t read(bool a0);

    // The IR input pins.
    void set_ir(int line, bool level);
    // INT output.
    bool intr() const { return intr_; }
    // The acknowledge cycle: the level now in service (its IRR latch cleared, its ISR bit
    // set unless automatic EOI), or -1 when nothing is pending (spurious).
    int acknowledge();
    std::uint8_t vector_of(int level) const {
        return static_cast<std::uint8_t>((icw2_ & pic_icw2_vector_mask) | level);
    }
    bool is_cascade_line(int level) const {
        return !(icw1_ & pic_icw1_single) && is_master_ && ((icw3_ >> level) & 1);
    }

    // Whether this chip is the cascade master (set by the wiring).
    void set_master(bool master) { is_master_ = master; }

    std::function<void(bool intr)> on_intr;

  private:
    // The IRR as read: the IR pins in level mode, in edge mode the latched edges whose pins
    // are still high.
    std::uint8_t irr() const;
    int highest_request() const;
    int highest_in_service() const;
    void eoi_level(int level, bool rotate);
    void recompute();

    pic_init init_ = pic_init::ready;
    bool is_master_ = false;
    std::uint8_t icw1_ = 0;
    std::uint8_t icw2_ = 0;
    std::uint8_t icw3_ = 0;
    std::uint8_t icw4_ = 0;
    std::uint8_t imr_ = 0xFF;
    std::uint8_t isr_ = 0;
    std::uint8_t edge_ = 0;  // edge-sense latches
    std::uint8_t level_ = 0; // IR pins
    // The level with the lowest priority (7 after initialisation: IR0 highest).
    int lowest_ = 7;
    bool read_isr_ = false;
    bool poll_ = false;
    bool special_mask_ = false;
    bool rotate_aeoi_ = false;
    bool intr_ = false;
};
