// The display status port 0x60 through reads and the clock: bit 6 during horizontal
// blanking at the rate the BIOS flags select, each read running the clock to the next edge.
#include "machine_fixture.h"

namespace {

constexpr std::uint16_t status_port = 0x60;
constexpr std::uint8_t hblank = 0x40;

class display_test : public machine_test {};

// Reads alternate between blanking and not, and 10 R blanking intervals (R in units of
// 10 Hz) take one second.
TEST_F(display_test, blanking_pulses_come_at_the_selected_rate) {
    struct row {
        std::uint8_t b0459, b0501, b053c, b054c;
        std::uint32_t rate;
    };
    const row rows[] = {
        {0x08, 0x08, 0x00, 0x20, 5000}, {0x00, 0x08, 0x80, 0x20, 3284},
        {0x00, 0x00, 0x80, 0x20, 3147}, {0x00, 0x00, 0x80, 0x00, 2483},
        {0x08, 0x00, 0x00, 0x00, 1575},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        settings.bios_0459 = r.b0459;
        settings.bios_0501 = r.b0501;
        settings.bios_053c = r.b053c;
        settings.bios_054c = r.b054c;
        start();
        // From power-on the first line's visible part; then blank, visible, ... one edge a
        // read.
        std::uint32_t pulses = 0;
        bool last = false;
        std::uint64_t reads = 0;
        while (pulses < 10 * r.rate) {
            const bool blank = (m->port_in(status_port) & hblank) != 0;
            ++reads;
            if (reads > 1) {
                ASSERT_NE(blank, last) << reads;
            }
            if (blank)
                ++pulses;
            last = blank;
        }
        // The last pulse is the last fifth of line 10 R - 1, and its read ran the clock to
        // the end of it: one second.
        EXPECT_EQ(m->now(), ns_per_s);
        EXPECT_EQ(reads, 20U * r.rate);
    }
}

// A read costs at least one port access, so a poll started just before an edge still
// sees each level once; the flags changed at run time take effect at once.
TEST_F(display_test, rate_follows_the_flags_changed_at_run_time) {
    start();
    m->set_bios_byte(0x053C, 0x00); // 15.75 kHz
    const machine_time_ns t0 = m->now();
    int pulses = 0;
    while (pulses < 15750) {
        if (m->port_in(status_port) & hblank)
            ++pulses;
    }
    EXPECT_NEAR(static_cast<double>(m->now() - t0), 1e9, 1e9 / 15750);
    // Other status bits read as the idle controller.
    EXPECT_EQ(m->port_in(status_port) & ~hblank, 0x04);
}

// Events due before the next edge still run, at their own time.
TEST_F(display_test, polling_runs_the_events_on_the_way) {
    start();
    std::vector<machine_time_ns> fired;
    m->clock().schedule_at(12'345, [&] { fired.push_back(m->now()); });
    m->clock().schedule_at(700'000, [&] { fired.push_back(m->now()); });
    while (m->now() < ns_per_ms)
        m->port_in(status_port);
    EXPECT_EQ(fired, (std::vector<machine_time_ns>{12'345, 700'000}));
}

} // namespace
