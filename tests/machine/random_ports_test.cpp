// Random values written to every port the machine decodes (and some it does not), mixed
// with reads, far-end traffic and clock steps: nothing may crash, and the invariants of the
// hardware hold throughout.
#include "machine_fixture.h"

#include <random>

namespace {

// A far end that echoes what it hears and toggles its pins now and then.
class chatter_end : public far_end {
  public:
    void plugged(cable& c, const usart_format&, usart_pins_out) override { line = &c; }
    void unplugged() override { line = nullptr; }
    void char_sent(std::uint8_t data, machine_time_ns, machine_time_ns) override {
        ++heard;
        if (line != nullptr && line->chars_in_flight() < 4)
            line->send(data);
    }
    cable* line = nullptr;
    unsigned long heard = 0;
};

void counting_handler() {
    installed_machine()->port_out(0x00, 0x20);
    installed_machine()->port_out(0x08, 0x20);
}

TEST(RandomPorts, InvariantsHoldUnderRandomWrites) {
    constexpr int modem_inputs = 0xE0;
    const std::uint16_t decoded[] = {0x00, 0x02, 0x08, 0x0A, 0x30, 0x32, 0x33, 0x35,  0x37,
                                     0x42, 0x5F, 0x60, 0x71, 0x73, 0x75, 0x77, 0xBFDB};
    for (unsigned seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        machine_settings s;
        s.board.present = true;
        s.board.maker = seed % 2 ? board_maker::nec : board_maker::aiwa;
        s.board.address = static_cast<std::uint8_t>(seed * 3);
        s.board.channel[0] = {static_cast<std::uint8_t>(seed), 0};
        s.board.channel[1] = {static_cast<std::uint8_t>(seed + 2), 0};
        // Declared before the machine, so that they outlive its unplugging on every way out.
        chatter_end ends[channel_count];
        machine m(s);
        machine_installation installed(m);
        for (int v = 0x08; v < 0x18; ++v)
            m.set_vector(static_cast<std::uint8_t>(v), counting_handler);
        for (int ch = 0; ch < channel_count; ++ch)
            m.line(ch).plug(&ends[ch]);
        std::mt19937 rng(seed);
        auto pick = [&](unsigned n) { return static_cast<unsigned>(rng() % n); };
        const std::uint16_t board_base = static_cast<std::uint16_t>(s.board.address << 8);
        const std::uint8_t switch_0 = m.port_in(board_base | 0xB0);
        const std::uint8_t switch_1 = m.port_in(board_base | 0xB2);
        const std::uint8_t port_42 = m.port_in(0x42);
        machine_time_ns last = m.now();
        for (int i = 0; i < 60'000; ++i) {
            std::uint16_t port;
            switch (pick(3)) {
            case 0:
                port = decoded[pick(std::size(decoded))];
                break;
            case 1:
                port = static_cast<std::uint16_t>(board_base | (0xB0 + pick(0x28)));
                break;
            default:
                port = static_cast<std::uint16_t>(rng());
                break;
            }
            const auto value = static_cast<std::uint8_t>(rng());
            switch (pick(8)) {
            case 0:
                m.line(static_cast<int>(pick(3))).send(value);
                break;
            case 1:
                m.line(static_cast<int>(pick(3))).set_cts(value & 1);
                m.line(static_cast<int>(pick(3))).set_break((value & 0x70) == 0x70);
                break;
            case 2:
                m.run_for(pick(2'000'000));
                break;
            case 3: {
                // A TxEMPTY without TxRDY cannot be: both registers empty means the holding
                // one is.
                const std::uint8_t st = m.port_in(0x32);
                ASSERT_FALSE((st & 0x04) && !(st & 0x01)) << int(st);
                const std::uint8_t bst = m.port_in(board_base | 0xB3);
                ASSERT_FALSE((bst & 0x04) && !(bst & 0x01)) << int(bst);
                // What the machine is (its switches, its timer clock) no write changes; the
                // bits above the switches are the cables' modem inputs.
                ASSERT_EQ(m.port_in(board_base | 0xB0) & ~modem_inputs, switch_0 & ~modem_inputs);
                ASSERT_EQ(m.port_in(board_base | 0xB2) & ~modem_inputs, switch_1 & ~modem_inputs);
                ASSERT_EQ(m.port_in(0x42), port_42);
                break;
            }
            case 4:
                (void)m.port_in(port);
                break;
            default:
                m.port_out(port, value);
                break;
            }
            ASSERT_GE(m.now(), last);
            last = m.now();
            // Only an interrupt clears the flag, and its return sets it again.
            ASSERT_TRUE(m.interrupt_flag());
        }
        // The flag comes back set after every handler; unclaimed ports still read 0xFF.
        EXPECT_TRUE(m.interrupt_flag());
        EXPECT_EQ(m.port_in(0x1357), 0xFF);
        // Restored to the BIOS's programming, the machine works as new.
        m.reset();
        EXPECT_EQ(m.port_in(0x02), s.master_mask);
        EXPECT_EQ(m.port_in(0x0A), s.slave_mask);
        for (int ch = 0; ch < channel_count; ++ch)
            m.line(ch).unplug();
    }
}

} // namespace
