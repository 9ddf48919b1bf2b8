// The extension board through its ports at address * 256: the switch reading with the
// bits above it, the rate register, the interrupt enable port, and the line each channel's
// switch wires its request to.
#include "machine_fixture.h"
#include "platform/platform.h"

namespace {

std::vector<std::uint8_t> vectors_run;

template <std::uint8_t V> void recording_handler() {
    vectors_run.push_back(V);
    // Take the byte of either channel and end the interrupt on both controllers.
    port_in(installed_machine()->settings().board.address << 8 | 0xB1);
    port_in(installed_machine()->settings().board.address << 8 | 0xB9);
    port_out(0x08, 0x20);
    port_out(0x00, 0x20);
}

class BoardTest : public MachineTest {
  protected:
    void SetUp() override {
        vectors_run.clear();
        settings.board.present = true;
    }
    std::uint16_t port(unsigned offset) const {
        return static_cast<std::uint16_t>(settings.board.address << 8 | offset);
    }
    void receiving(int k) {
        const std::uint16_t control = port(0xB3 + 8 * k);
        usart_reset(*m, control);
        m->port_out(port(0xD1 + 4 * k), 7);
        m->port_out(control, mode_8n1_x16);
        m->port_out(control, command_normal);
        m->port_out(port(0xB0 + 2 * k), 0x01);
    }
};

// The switch with the maker's width; above it the bits other than the modem inputs as set,
// and bits 7 to 5 the modem inputs, read here with none asserted (no cable).
TEST_F(BoardTest, SwitchReadsWithTheMakersWidthAndTheBitsAbove) {
    struct row {
        board_maker maker;
        std::uint8_t int_switch, other;
        std::uint8_t read;
    };
    const row rows[] = {
        {board_maker::nec, 0x03, 0x00, 0xE3},  {board_maker::nec, 0x07, 0x00, 0xE3},
        {board_maker::nec, 0x01, 0x1C, 0xFD},  {board_maker::aiwa, 0x07, 0x00, 0xE7},
        {board_maker::aiwa, 0x05, 0x08, 0xED}, {board_maker::aiwa, 0x02, 0x07, 0xE2},
    };
    for (const row& r : rows) {
        settings.board.maker = r.maker;
        settings.board.address = 0x0C;
        settings.board.channel[1] = {r.int_switch, r.other};
        start();
        EXPECT_EQ(m->port_in(port(0xB2)), r.read) << int(r.int_switch) << ' ' << int(r.other);
    }
}

// Above the switch each channel's port reads its own cable's modem inputs, active low in the
// order of the built-in port's port B: bit 7 CI (RI), bit 6 CS (CTS), bit 5 CD.
TEST_F(BoardTest, BitsAboveTheSwitchFollowTheChannelsModemInputs) {
    struct row {
        bool ri, cts, cd;
        std::uint8_t bits;
    };
    const row rows[] = {
        {false, false, false, 0xE0}, {true, false, false, 0x60}, {false, true, false, 0xA0},
        {false, false, true, 0xC0},  {true, true, true, 0x00},
    };
    start();
    for (int k = 0; k < 2; ++k) {
        for (const row& r : rows) {
            SCOPED_TRACE(::testing::Message() << "channel " << k << " bits " << int(r.bits));
            cable& line = m->line(1 + k);
            line.set_ri(r.ri);
            line.set_cts(r.cts);
            line.set_cd(r.cd);
            EXPECT_EQ(m->port_in(port(0xB0 + 2 * k)) & 0xE0, r.bits);
            // The other channel keeps its own.
            EXPECT_EQ(m->port_in(port(0xB2 - 2 * k)) & 0xE0, 0xE0);
            line.set_ri(false);
            line.set_cts(false);
            line.set_cd(false);
        }
    }
}

TEST_F(BoardTest, RateCodeSetsTheBitRate) {
    start();
    usart_reset(*m, 0xBB);
    m->port_out(0xBB, mode_8n1_x16);
    m->port_out(0xBB, command_normal);
    const std::pair<std::uint8_t, std::uint32_t> rows[] = {
        {11, 75},   {7, 1200},   {4, 9600},
        {1, 76800}, {0, 153600}, {0xF7, 1200}, // the register keeps four bits
        {12, 38},                              // 37.5 rounds up
    };
    for (const auto& [code, rate] : rows) {
        m->port_out(0xD5, code);
        EXPECT_EQ(usart_bit_rate(m->line(2).format()), rate) << int(code);
    }
    EXPECT_EQ(usart_char_time_ns(m->line(2).format()), 266'666'667U); // ten bits at 37.5
}

// Each channel's request reaches the line its switch selects (channel 1's switch in its
// own code), or nothing for codes 4 and 7.
TEST_F(BoardTest, SwitchRoutesTheRequest) {
    struct row {
        board_maker maker;
        int k;
        std::uint8_t int_switch;
        int vector; // 0: not wired
    };
    const row rows[] = {
        {board_maker::nec, 0, 0, 0x0B},  {board_maker::nec, 0, 1, 0x0D},
        {board_maker::nec, 0, 2, 0x0E},  {board_maker::nec, 0, 3, 0x11},
        {board_maker::aiwa, 0, 4, 0},    {board_maker::aiwa, 0, 5, 0x14},
        {board_maker::aiwa, 0, 6, 0x15}, {board_maker::aiwa, 0, 7, 0},
        {board_maker::nec, 1, 1, 0},     {board_maker::nec, 1, 2, 0x14},
        {board_maker::nec, 1, 3, 0x15},  {board_maker::aiwa, 1, 4, 0x0D},
        {board_maker::aiwa, 1, 6, 0x11}, {board_maker::aiwa, 1, 0, 0x0B},
        {board_maker::nec, 0, 5, 0x0D}, // the NEC switch reads 5 as 1
    };
    for (const row& r : rows) {
        SCOPED_TRACE(::testing::Message() << r.k << " switch " << int(r.int_switch));
        vectors_run.clear();
        settings.board.maker = r.maker;
        settings.board.channel[r.k] = {r.int_switch, 0};
        settings.board.channel[1 - r.k] = {7, 0}; // the other channel wired to nothing
        settings.master_mask = 0x00;
        settings.slave_mask = 0x00;
        start();
        for (std::uint8_t v : {0x0B, 0x0D, 0x0E, 0x11, 0x14, 0x15})
            m->set_vector(v, nullptr);
        m->set_vector(0x0B, recording_handler<0x0B>);
        m->set_vector(0x0D, recording_handler<0x0D>);
        m->set_vector(0x0E, recording_handler<0x0E>);
        m->set_vector(0x11, recording_handler<0x11>);
        m->set_vector(0x14, recording_handler<0x14>);
        m->set_vector(0x15, recording_handler<0x15>);
        receiving(r.k);
        m->line(1 + r.k).send(0x42);
        m->run_for(2 * char_1200_ns);
        if (r.vector == 0)
            EXPECT_TRUE(vectors_run.empty());
        else
            EXPECT_EQ(vectors_run, (std::vector<std::uint8_t>{std::uint8_t(r.vector)}));
    }
}

// The enable port: bit 0 lets RxRDY through, bit 2 TxRDY; 0 holds both back.
TEST_F(BoardTest, EnablePortGatesTheSources) {
    settings.board.channel[0] = {0, 0}; // master IR3
    settings.master_mask = 0x00;
    start();
    m->set_vector(0x0B, recording_handler<0x0B>);
    receiving(0);
    m->port_out(0xB0, 0x00);
    m->line(1).set_cts(true);
    m->line(1).send(0x42);
    m->run_for(2 * char_1200_ns);
    EXPECT_TRUE(vectors_run.empty());
    m->port_out(0xB0, 0x01);
    EXPECT_EQ(vectors_run.size(), 1U);
    m->port_out(0xB0, 0x05); // TxRDY: the holding register is empty
    EXPECT_EQ(vectors_run.size(), 2U);
}

TEST_F(BoardTest, AbsentBoardClaimsNoPorts) {
    settings.board.present = false;
    start();
    for (std::uint16_t p : {0xB0, 0xB1, 0xB3, 0xB2, 0xB9, 0xBB})
        EXPECT_EQ(m->port_in(p), 0xFF) << p;
}

// Only the board's own offsets answer, at its address alone: the ports between its registers
// and the same offsets a page off float.
TEST_F(BoardTest, PortsBetweenItsRegistersAndOffItsAddressReadFf) {
    settings.board.address = 0x12;
    start();
    for (unsigned off : {0xAFu, 0xB4u, 0xB5u, 0xB6u, 0xB7u, 0xB8u, 0xBAu, 0xBCu, 0xBDu, 0xC1u,
                         0xC3u, 0xD0u, 0xD2u, 0xD4u, 0xD6u, 0xD8u, 0xD9u, 0xDBu})
        EXPECT_EQ(m->port_in(port(off)), 0xFF) << std::hex << off;
    for (const std::uint16_t page : {0x1100, 0x1300, 0x0000}) {
        for (unsigned off : {0xB0u, 0xB1u, 0xB2u, 0xB3u, 0xB9u, 0xBBu})
            EXPECT_EQ(m->port_in(static_cast<std::uint16_t>(page | off)), 0xFF)
                << std::hex << (page | off);
    }
    // Its registers do answer there.
    EXPECT_NE(m->port_in(port(0xB0)), 0xFF);
    EXPECT_NE(m->port_in(port(0xB3)), 0xFF);
}

// The set-up port and the rate register are write-only: they read as nothing claimed.
TEST_F(BoardTest, WriteOnlyPortsReadAsUnclaimed) {
    settings.board.address = 0xBF;
    start();
    m->port_out(port(0xD3), 0xF2);
    for (unsigned off : {0xD1u, 0xD3u, 0xD5u, 0xD7u})
        EXPECT_EQ(m->port_in(port(off)), 0xFF) << off;
}

} // namespace
