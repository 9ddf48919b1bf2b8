// Breaks: a sent break holds the line at space for the time of 180,000 wait-port writes while
// the handler keeps receiving; a received break sets the flag that only the error reset
// clears, and that a new open keeps.
#include "loopback.h"
#include "serial_fixture.h"

namespace {

constexpr machine_time_ns char_ns = 10 * ns_per_s / 1200;

class BreakTest : public SerialTest, public ::testing::WithParamInterface<int> {
  protected:
    void SetUp() override {
        settings.board.present = true;
        settings.board.maker = board_maker::aiwa;
        start();
    }
    std::uint16_t channel() const { return static_cast<std::uint16_t>(GetParam()); }
    void open() {
        port_params p = params(4, 3, 0);
        ASSERT_EQ(com_open(channel(), &p), 0);
    }
    std::uint16_t control_port() const {
        return channel() == 0 ? 0x32 : static_cast<std::uint16_t>(0xB3 + 8 * (channel() - 1));
    }
};

TEST_P(BreakTest, SentBreakLasts180000WaitPortWrites) {
    loopback far;
    plug_guard guard(m->line(channel()), far);
    open();
    // Bytes that arrive during the break: the handler still takes them.
    for (std::uint8_t b : {0x31, 0x32, 0x33}) {
        m->line(channel()).send(b);
    }
    far.changes.clear();
    const std::uint64_t writes_before = m->wait_port_writes();
    log_on();
    com_send_break(channel());
    const std::vector<access_entry> log = log_off();

    // The handler's own dummy writes (it runs for the bytes arriving meanwhile) aside.
    std::size_t wait_writes = 0;
    std::size_t handler_writes = 0;
    bool in_handler = false;
    for (const access_entry& e : log) {
        in_handler = (in_handler || e.kind == access_kind::interrupt_enter) &&
                     e.kind != access_kind::interrupt_return;
        if (e.kind != access_kind::port_out || e.port != 0x5F) {
            continue;
        }
        if (in_handler) {
            ++handler_writes;
            continue;
        }
        ++wait_writes;
        EXPECT_EQ(e.value, 0x2F);
    }
    EXPECT_EQ(wait_writes, 180'000U);
    EXPECT_EQ(m->wait_port_writes() - writes_before, 180'000U + handler_writes);
    std::vector<access_entry> commands;
    for (const access_entry& e : log) {
        if (e.kind == access_kind::port_out && e.port == control_port()) {
            commands.push_back(e);
        }
    }
    EXPECT_TRUE(matches(commands, {out(control_port(), 0x2F), out(control_port(), 0x27)}));

    ASSERT_EQ(far.changes.size(), 2U);
    EXPECT_TRUE(far.changes[0].pins.brk);
    EXPECT_FALSE(far.changes[1].pins.brk);
    const machine_time_ns held = far.changes[1].t - far.changes[0].t;
    EXPECT_GE(held, 180'000 * wait_port_write_ns);
    EXPECT_LE(held, 180'000 * wait_port_write_ns + 4 * char_ns); // plus the handler's runs
    EXPECT_EQ(com_rx_count(channel()), 3);
    com_close(channel());
}

TEST_P(BreakTest, ReceivedBreakIsSeenUntilTheErrorReset) {
    open();
    com_error_reset(channel()); // the flag outlives earlier opens
    ASSERT_EQ(com_break_seen(channel()), 0);

    cable& line = m->line(channel());
    line.set_break(true);
    m->run_for(5 * char_ns);
    line.set_break(false);
    m->run_for(2 * char_ns);
    EXPECT_EQ(com_break_seen(channel()), 1);

    // Normal bytes and takes leave it set.
    line.send(0x41);
    m->run_for(2 * char_ns);
    while (com_rx_count(channel()) != 0) {
        com_getc(channel());
    }
    EXPECT_EQ(com_break_seen(channel()), 1);

    // A new open keeps it.
    com_close(channel());
    open();
    EXPECT_EQ(com_break_seen(channel()), 1);

    com_error_reset(channel());
    EXPECT_EQ(com_break_seen(channel()), 0);
    com_close(channel());
}

INSTANTIATE_TEST_SUITE_P(Channels, BreakTest, ::testing::Values(0, 1, 2));

} // namespace
