// The channel interface's conversions and refusals: speed index limits for both timer clocks
// and the board, the values written back into the record, the flow code, the board maker's
// switch mask, and the channel numbers that com_getc and com_putc refuse.
#include "serial/builtin_port.h"
#include "serial_fixture.h"

namespace {

struct speed_case {
    int channel;
    timer_clock timer;
    std::uint16_t speed_index;
    int result;
    std::uint16_t written_back; // the speed_index field after an accepted open
};

class ComOpenSpeed : public SerialTest, public ::testing::WithParamInterface<speed_case> {};

TEST_P(ComOpenSpeed, AcceptsOrRefusesTheIndex) {
    const speed_case c = GetParam();
    settings.timer = c.timer;
    settings.board.present = true;
    settings.board.maker = board_maker::aiwa;
    start();
    port_params p = params(c.speed_index, 3, 1);
    p.board_vendor = 0; // AIWA: its default switches give vectors on both channels
    const port_params before = p;
    log_on();
    ASSERT_EQ(com_open(static_cast<std::uint16_t>(c.channel), &p), c.result);
    const std::vector<access_entry> log = log_off();
    EXPECT_EQ(p.flow, 0x22);
    if (c.result == 0) {
        EXPECT_EQ(p.speed_index, c.written_back);
        com_close(static_cast<std::uint16_t>(c.channel));
        return;
    }
    // A refused open has changed nothing but the flow field, and touched no device except
    // for reading the timer clock on channel 0.
    EXPECT_EQ(p.speed_index, before.speed_index);
    EXPECT_EQ(p.board_vendor, before.board_vendor);
    EXPECT_EQ(p.mode, before.mode);
    if (c.channel == 0) {
        EXPECT_TRUE(matches(log, {in(0x42)}));
    } else {
        EXPECT_TRUE(log.empty());
    }
}

constexpr timer_clock fast = timer_clock::mhz_2_4576;
constexpr timer_clock slow = timer_clock::mhz_1_9968;

INSTANTIATE_TEST_SUITE_P(
    Limits, ComOpenSpeed,
    ::testing::Values(speed_case{0, fast, 4, 0, 128}, speed_case{0, slow, 4, 0, 104},
                      speed_case{0, fast, 0, 0, 2048}, speed_case{0, slow, 0, 0, 1664},
                      speed_case{0, fast, 10, 0, 2}, speed_case{0, fast, 11, -1, 0},
                      speed_case{0, slow, 8, 0, 6}, speed_case{0, slow, 9, 0, 3},
                      speed_case{0, slow, 10, -1, 0}, speed_case{0, fast, 0xFFFF, -1, 0},
                      speed_case{0, slow, 0xFFFF, -1, 0}, speed_case{1, slow, 10, 0, 1},
                      speed_case{2, slow, 10, 0, 1}, speed_case{1, fast, 4, 0, 7},
                      speed_case{2, fast, 0, 0, 11}, speed_case{1, fast, 11, -1, 0},
                      speed_case{2, fast, 11, -1, 0}, speed_case{1, fast, 0xFFFF, -1, 0},
                      speed_case{2, slow, 0xFFFF, -1, 0}));

struct flow_case {
    std::uint8_t flow;
    std::uint8_t flow_bits;
};

class ComOpenFlow : public SerialTest, public ::testing::WithParamInterface<flow_case> {};

// The flow code is converted on every channel, before the speed index is tested.
TEST_P(ComOpenFlow, ConvertsTheFlowCodeEvenWhenRefused) {
    const flow_case c = GetParam();
    start();
    for (std::uint16_t channel : {0, 1, 2}) {
        port_params p = params(0xFFFF, c.flow);
        EXPECT_EQ(com_open(channel, &p), -1);
        EXPECT_EQ(p.flow, c.flow_bits) << "channel " << channel;
    }
}

INSTANTIATE_TEST_SUITE_P(Codes, ComOpenFlow,
                         ::testing::Values(flow_case{3, 0x22}, flow_case{2, 0x02},
                                           flow_case{1, 0x20}, flow_case{0, 0x20},
                                           flow_case{0x22, 0x20}, flow_case{0xFF, 0x20}));

class ComOpenRecord : public SerialTest {};

TEST_F(ComOpenRecord, BoardOpenWritesBackTheSwitchMaskAndRateCode) {
    settings.board.present = true;
    settings.board.maker = board_maker::aiwa;
    start();
    struct {
        std::uint8_t vendor;
        std::uint8_t mask;
    } const vendors[] = {{1, 3}, {0, 7}, {2, 7}, {0xFF, 7}};
    for (const auto& v : vendors) {
        port_params p = params(5, 3, v.vendor);
        ASSERT_EQ(com_open(1, &p), 0);
        EXPECT_EQ(p.board_vendor, v.mask) << "vendor " << int{v.vendor};
        EXPECT_EQ(p.speed_index, 6);
        EXPECT_EQ(p.flow, 0x22);
        ASSERT_EQ(com_close(1), 0);
    }
}

TEST_F(ComOpenRecord, Channel0LeavesTheBoardFields) {
    start();
    port_params p = params(4, 3, 1, 0x12);
    ASSERT_EQ(com_open(0, &p), 0);
    EXPECT_EQ(p.board_vendor, 1);
    EXPECT_EQ(p.board_address, 0x12);
    com_close(0);
}

// The record then carries the divisor 128 as its speed index and flow bits as its flow code.
TEST_F(ComOpenRecord, ARecordUsedTwiceIsRefusedOnChannel0) {
    start();
    port_params p = params();
    ASSERT_EQ(com_open(0, &p), 0);
    ASSERT_EQ(com_close(0), 0);
    EXPECT_EQ(com_open(0, &p), -1);
    EXPECT_EQ(p.speed_index, 128);
    EXPECT_EQ(p.flow, 0x20); // 0x22 taken as a flow code: RTS only
}

class ComBadChannel : public SerialTest {};

TEST_F(ComBadChannel, GetcAndPutcRefuseWithoutTouchingADriver) {
    start();
    log_on();
    for (std::uint16_t channel : {3, 4, 0xFFFF}) {
        EXPECT_EQ(com_getc(channel) & 0xFF, 0xFF);
        EXPECT_EQ(com_getc(channel), -1);
        EXPECT_EQ(com_putc(channel, 'A'), -1);
    }
    EXPECT_TRUE(log_off().empty());
}

struct set_line_case {
    int channel;
    timer_clock timer;
    std::int16_t speed_index;
    int result;
    std::uint16_t divisor; // channel 0: written to the 8253; boards: the rate code
};

class ComSetLineSpeed : public SerialTest, public ::testing::WithParamInterface<set_line_case> {};

// The index is signed here: a negative one halves nothing on channel 0 and gives a rate code
// above 11 on a board channel.
TEST_P(ComSetLineSpeed, ProgramsTheDivisorOrRateCode) {
    const set_line_case c = GetParam();
    settings.timer = c.timer;
    settings.board.present = true;
    settings.board.maker = board_maker::aiwa;
    start();
    port_params p = params(4, 3, 0);
    const auto channel = static_cast<std::uint16_t>(c.channel);
    ASSERT_EQ(com_open(channel, &p), 0);
    log_on();
    EXPECT_EQ(com_set_line(channel, c.speed_index, 0x4C), c.result);
    const std::vector<access_entry> log = log_off();
    std::vector<std::uint8_t> rate_writes;
    const std::uint16_t rate_port = c.channel == 0 ? 0x75 : 0xD1 + 4 * (c.channel - 1);
    for (const access_entry& e : log) {
        if (e.kind == access_kind::port_out && e.port == rate_port) {
            rate_writes.push_back(e.value);
        }
    }
    if (c.result != 0) {
        EXPECT_TRUE(rate_writes.empty());
    } else if (c.channel == 0) {
        EXPECT_EQ(rate_writes,
                  (std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.divisor),
                                             static_cast<std::uint8_t>(c.divisor >> 8)}));
    } else {
        EXPECT_EQ(rate_writes, std::vector<std::uint8_t>{static_cast<std::uint8_t>(c.divisor)});
    }
    com_close(channel);
}

INSTANTIATE_TEST_SUITE_P(
    Indexes, ComSetLineSpeed,
    ::testing::Values(set_line_case{0, fast, -1, 0, 2048}, set_line_case{0, slow, -1, 0, 1664},
                      set_line_case{0, fast, -32768, 0, 2048}, set_line_case{0, fast, 7, 0, 16},
                      set_line_case{0, slow, 9, 0, 3}, set_line_case{0, slow, 10, -1, 0},
                      set_line_case{0, fast, 11, -1, 0}, set_line_case{1, fast, -1, 0, 12},
                      set_line_case{2, slow, 10, 0, 1}, set_line_case{2, fast, 11, -1, 0},
                      set_line_case{1, fast, 3, 0, 8}));

} // namespace
