// The state a close leaves: the vector found at open back in place, the line masked, the
// channel's interrupt enables clear, DTR and RTS still asserted; several channels closed in
// either order; two board channels on one vector; a close whose switch no longer decodes.
#include "serial/board.h"
#include "serial/builtin_port.h"
#include "serial_fixture.h"

#include <algorithm>

namespace {

class CloseTest : public SerialTest {
  protected:
    void SetUp() override {
        settings.board.present = true;
        settings.board.maker = board_maker::aiwa;
    }
    int open(std::uint16_t channel, std::uint8_t vendor = 0) {
        port_params p = on_own_rings(channel, params(4, 3, vendor));
        return com_open(channel, &p);
    }
    // A byte from the far end that must not interrupt any more.
    void expect_no_interrupt_from(std::uint16_t channel) {
        const std::uint64_t before = m->interrupts_delivered();
        m->line(channel).send(0x55);
        m->run_for(20 * ns_per_ms);
        EXPECT_EQ(m->interrupts_delivered(), before) << "channel " << channel;
    }
};

TEST_F(CloseTest, Channel0RestoresTheVectorMasksIr4AndKeepsDtrAndRts) {
    settings.port_c = 0xA0;
    start();
    set_vector(0x0C, foreign_handler);
    ASSERT_EQ(open(0), 0);
    m->line(0).set_cts(true);
    ASSERT_EQ(com_putc(0, 'q'), 0);
    m->run_for(20 * ns_per_ms);
    EXPECT_EQ(com_close(0), 0);

    EXPECT_EQ(get_vector(0x0C), foreign_handler);
    EXPECT_EQ(port_in(0x02) & 0x10, 0x10);
    EXPECT_EQ(port_in(0x35), 0xA0);
    const usart_pins_out pins = m->line(0).pins_out();
    EXPECT_TRUE(pins.dtr);
    EXPECT_TRUE(pins.rts);
    expect_no_interrupt_from(0);
}

TEST_F(CloseTest, BoardChannelRestoresItsVectorAndMasksItsLine) {
    settings.board.channel[0] = {6, 0}; // slave IR5
    start();
    set_vector(0x15, foreign_handler);
    ASSERT_EQ(open(1), 0);
    EXPECT_EQ(port_in(0x02) & 0x80, 0);
    EXPECT_EQ(com_close(1), 0);
    EXPECT_EQ(get_vector(0x15), foreign_handler);
    EXPECT_EQ(port_in(0x0A) & 0x20, 0x20);
    EXPECT_EQ(port_in(0x02) & 0x80, 0); // the slave's input stays open on the master
    const usart_pins_out pins = m->line(1).pins_out();
    EXPECT_TRUE(pins.dtr);
    EXPECT_TRUE(pins.rts);
    expect_no_interrupt_from(1);
}

struct two_channels {
    std::uint16_t first_open;
    std::uint16_t second_open;
    std::uint16_t first_close;
};

class CloseTwo : public CloseTest, public ::testing::WithParamInterface<two_channels> {};

// Channel 0 on 0x0C, board channel 0 on 0x0B (switch 0), board channel 1 on 0x0D (switch 4).
TEST_P(CloseTwo, EachCloseRestoresItsOwnVector) {
    const two_channels c = GetParam();
    start();
    const std::uint8_t vectors[] = {0x0C, 0x0B, 0x0D};
    const interrupt_handler before[] = {foreign_handler, other_foreign_handler, foreign_handler};
    for (int ch = 0; ch < 3; ++ch) {
        set_vector(vectors[ch], before[ch]);
    }
    ASSERT_EQ(open(c.first_open), 0);
    ASSERT_EQ(open(c.second_open), 0);
    const std::uint16_t second_close = c.first_close == c.first_open ? c.second_open : c.first_open;

    EXPECT_EQ(com_close(c.first_close), 0);
    EXPECT_EQ(get_vector(vectors[c.first_close]), before[c.first_close]);
    EXPECT_NE(get_vector(vectors[second_close]), before[second_close]);
    // The channel still open goes on receiving.
    m->line(second_close).send(0x42);
    m->run_for(20 * ns_per_ms);
    EXPECT_EQ(com_rx_count(second_close), 1);
    EXPECT_EQ(com_getc(second_close), 0x42);

    EXPECT_EQ(com_close(second_close), 0);
    for (int ch : {c.first_close, second_close}) {
        EXPECT_EQ(get_vector(vectors[ch]), before[ch]) << "channel " << ch;
    }
}

INSTANTIATE_TEST_SUITE_P(Orders, CloseTwo,
                         ::testing::Values(two_channels{1, 2, 1}, two_channels{1, 2, 2},
                                           two_channels{2, 1, 1}, two_channels{0, 2, 0},
                                           two_channels{0, 1, 1}));

// Both switches select vector 0x0D: the second open saves the first channel's handler and
// installs its own, so only the second channel's handler runs; closing it puts the first
// channel's handler back but masks the shared line.
TEST_F(CloseTest, TwoBoardChannelsOnOneVector) {
    settings.board.channel[0] = {1, 0}; // code 1
    settings.board.channel[1] = {4, 0}; // translated to 1
    start();
    set_vector(0x0D, foreign_handler);
    ASSERT_EQ(open(1), 0);
    ASSERT_EQ(open(2), 0);
    EXPECT_EQ(get_vector(0x0D), board_handler<1>);

    m->log().clear();
    m->log().enable(true);
    m->line(2).send(0x21);
    m->run_for(20 * ns_per_ms);
    m->line(1).send(0x12);
    m->run_for(20 * ns_per_ms);
    m->log().enable(false);
    for (const access_entry& e : m->log().entries()) {
        if (e.kind == access_kind::interrupt_enter) {
            EXPECT_EQ(e.handler, board_handler<1>);
        }
    }
    EXPECT_EQ(com_getc(2), 0x21);
    EXPECT_EQ(com_rx_count(1), 0); // channel 1's handler never runs

    EXPECT_EQ(com_close(2), 0);
    EXPECT_EQ(get_vector(0x0D), board_handler<0>);
    EXPECT_EQ(port_in(0x02) & 0x20, 0x20);
    EXPECT_EQ(com_close(1), 0);
    EXPECT_EQ(get_vector(0x0D), foreign_handler);
}

// Board channel 1 opened with the AIWA mask reads switch 5 (vector 0x0E); board channel 0's
// later open with the NEC mask leaves 5 & 3 = 1, translated to 4: no vector, so the close of
// channel 2 restores nothing and leaves the line as it was.
TEST_F(CloseTest, CloseRefusedWhenTheStoredSwitchMaskChanged) {
    settings.board.channel[0] = {0, 0};
    settings.board.channel[1] = {5, 0};
    start();
    set_vector(0x0E, foreign_handler);
    ASSERT_EQ(open(2, 0), 0);
    ASSERT_EQ(open(1, 1), 0);
    const std::uint8_t mask_before = port_in(0x02);
    EXPECT_EQ(com_close(2), -1);
    EXPECT_EQ(get_vector(0x0E), board_handler<1>);
    EXPECT_EQ(port_in(0x02), mask_before);
    EXPECT_EQ(com_close(1), 0);
}

// The switch moved after open to another line the driver supports: the close reads it again
// and restores and masks the line it reads now, not the one of the open. The moved switch is
// a second machine whose board reads the new setting (master IR5, vector 0x0D, every line
// open so that the mask written shows; no cable, so the modem inputs above it read off).
TEST_F(CloseTest, CloseFollowsTheSwitchMovedToAnotherLine) {
    settings.board.channel[0] = {0, 0}; // vector 0x0B, master IR3
    start();
    set_vector(0x0B, foreign_handler);
    ASSERT_EQ(open(1), 0);

    machine_settings moved_settings = settings;
    moved_settings.board.channel[0] = {1, 0};
    moved_settings.master_mask = 0x00;
    machine moved(moved_settings);
    machine_installation on_moved(moved);
    moved.log().enable(true);
    EXPECT_EQ(com_close(1), 0);
    moved.log().enable(false);
    EXPECT_TRUE(matches(moved.log().entries(),
                        {out(0xB0, 0x00), in(0xB0, 0xE1), set_vec(0x0D, foreign_handler), cli(),
                         in(0x02, 0x00), out(0x5F, 0x20), out(0x02, 0x20), sti()}));
    EXPECT_EQ(get_vector(0x0D), foreign_handler);
    EXPECT_EQ(port_in(0x02), 0x20);
}

// The switch moved after open: the close reads it again, finds no vector and restores
// nothing. The moved switch is a second machine whose board reads the new setting; the
// driver sees only the switch reading, and its close must stop right after it.
TEST_F(CloseTest, CloseRefusedAfterTheSwitchMoved) {
    settings.board.maker = board_maker::nec;
    settings.board.channel[1] = {0, 0}; // vector 0x0B
    start();
    ASSERT_EQ(open(2, 1), 0);

    machine_settings moved_settings = settings;
    moved_settings.board.channel[1] = {1, 0}; // translated to 4: no vector
    machine moved(moved_settings);
    machine_installation on_moved(moved);
    const interrupt_handler before = get_vector(0x0B);
    const std::uint8_t mask_before = port_in(0x02);
    moved.log().enable(true);
    EXPECT_EQ(com_close(2), -1);
    moved.log().enable(false);
    EXPECT_TRUE(matches(moved.log().entries(), {out(0xB2, 0x00), in(0xB2, 0xE1)}));
    EXPECT_EQ(get_vector(0x0B), before);
    EXPECT_EQ(port_in(0x02), mask_before);
}

} // namespace
