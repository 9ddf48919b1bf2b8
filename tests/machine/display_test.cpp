// The display status port 0x60 through reads and the clock: bit 6 during horizontal
// blanking at the rate the BIOS flags select; a read returns the port as it is, and a read
// that repeats the one before lets the clock run to the next change.
#include "machine_fixture.h"
#include "platform/platform.h"

#include <algorithm>

namespace {

constexpr std::uint16_t status_port = 0x60;
constexpr std::uint8_t hblank = 0x40;
constexpr std::uint8_t idle = 0x04;

// Where line k starts and where its blanking (its last fifth) starts, at rate R (10 Hz).
machine_time_ns line_start(std::uint64_t k, std::uint64_t rate) {
    return (k * 100'000'000 + rate - 1) / rate;
}
machine_time_ns blank_start(std::uint64_t k, std::uint64_t rate) {
    return ((5 * k + 4) * 100'000'000 + 5 * rate - 1) / (5 * rate);
}
constexpr std::uint64_t default_rate = 2483;

class DisplayTest : public MachineTest {};

// Reads alternate between blanking and not, and 10 R blanking intervals (R in units of
// 10 Hz) take one second.
TEST_F(DisplayTest, BlankingPulsesComeAtTheSelectedRate) {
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
        bool blank = false;
        std::uint64_t reads = 0;
        while (pulses < 10 * r.rate || blank) {
            const bool last = blank;
            blank = (m->port_in(status_port) & hblank) != 0;
            ++reads;
            if (reads > 1) {
                ASSERT_NE(blank, last) << reads;
            }
            if (blank)
                ++pulses;
        }
        // The last pulse is the last fifth of line 10 R - 1, and the read after it returned
        // as it ended: one second.
        EXPECT_EQ(m->now(), ns_per_s);
        EXPECT_EQ(reads, 1 + 20U * r.rate);
    }
}

// A poll ends exactly on every edge, line after line, across the boundaries where the
// pattern of line lengths repeats (every R lines, 0.1 s), also when it starts late in the
// run at a time the clock jumped to.
TEST_F(DisplayTest, EveryPolledEdgeLiesWhereTheLineFormulaPutsIt) {
    start();
    for (const machine_time_ns from : {machine_time_ns{0}, 1234 * ns_per_s + 56'789}) {
        SCOPED_TRACE(from);
        m->run_until(from);
        const std::uint64_t first = from * default_rate / 100'000'000 + 1;
        // Into the first whole line's visible part, then one edge a read.
        while (m->now() < line_start(first, default_rate))
            m->port_in(status_port);
        ASSERT_EQ(m->now(), line_start(first, default_rate));
        for (std::uint64_t k = first; k < first + 3 * default_rate; ++k) {
            EXPECT_EQ(m->port_in(status_port) & hblank, hblank) << k;
            ASSERT_EQ(m->now(), blank_start(k, default_rate)) << k;
            EXPECT_EQ(m->port_in(status_port) & hblank, 0) << k;
            ASSERT_EQ(m->now(), line_start(k + 1, default_rate)) << k;
        }
    }
}

// A read costs at least one port access, so a poll started just before an edge still
// sees each level once; the flags changed at run time take effect at once.
TEST_F(DisplayTest, RateFollowsTheFlagsChangedAtRunTime) {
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
TEST_F(DisplayTest, PollingRunsTheEventsOnTheWay) {
    start();
    std::vector<machine_time_ns> fired;
    m->clock().schedule_at(12'345, [&] { fired.push_back(m->now()); });
    m->clock().schedule_at(700'000, [&] { fired.push_back(m->now()); });
    while (m->now() < ns_per_ms)
        m->port_in(status_port);
    EXPECT_EQ(fired, (std::vector<machine_time_ns>{12'345, 700'000}));
}

// With any other processor action between them, each read returns the port as it is at
// that moment and costs one port access: nothing waits for the display.
TEST_F(DisplayTest, AReadAfterAnotherActionReadsThePortNow) {
    start();
    const std::uint64_t t_blank = blank_start(0, default_rate);
    std::vector<std::uint8_t> values;
    while (m->now() < line_start(1, default_rate) + 5'000) {
        io_pause();
        const machine_time_ns t = m->now();
        const std::uint8_t v = m->port_in(status_port);
        ASSERT_EQ(m->now(), t + port_access_ns);
        const bool in_blank = t >= t_blank && t < line_start(1, default_rate);
        ASSERT_EQ(v, in_blank ? idle | hblank : idle) << t;
        values.push_back(v);
    }
    // 45 µs of 1.5 µs steps saw the 8 µs blanking about five times.
    EXPECT_EQ(std::count(values.begin(), values.end(), idle | hblank), 5);
}

// A read that would return what the one before it did, with nothing else between them, is
// a poll: it ends at the next change and returns the new value.
TEST_F(DisplayTest, ARepeatedReadWaitsForTheNextChange) {
    start();
    m->run_until(3'000);
    io_pause();
    EXPECT_EQ(m->port_in(status_port), idle);
    EXPECT_EQ(m->now(), 3'000 + io_pause_ns + port_access_ns);
    EXPECT_EQ(m->port_in(status_port), idle | hblank);
    EXPECT_EQ(m->now(), blank_start(0, default_rate));
    EXPECT_EQ(m->port_in(status_port), idle);
    EXPECT_EQ(m->now(), line_start(1, default_rate));
    // Inside a blanking the first read sees it at once.
    m->run_until(blank_start(1, default_rate) + 2'000);
    io_pause();
    EXPECT_EQ(m->port_in(status_port), idle | hblank);
    EXPECT_EQ(m->port_in(status_port), idle);
    EXPECT_EQ(m->now(), line_start(2, default_rate));
}

// Bit 5 is set through the vertical sync lines of every frame: 8 of 440 at 24.83 kHz
// (after 400 shown lines and 7 of front porch), 8 of 260 at 15.75 kHz (after 200 and 15), 2 of
// 449 at 31.47 kHz (after 400 and 13); the frame starts at power-on with its first shown line.
TEST_F(DisplayTest, VerticalSyncSetsBit5ThroughItsLines) {
    constexpr std::uint8_t vsync = 0x20;
    struct row {
        std::uint8_t b053c, b054c;
        std::uint64_t rate, frame, first, lines;
    };
    const row rows[] = {
        {0x80, 0x00, 2483, 440, 407, 8},
        {0x00, 0x00, 1575, 260, 215, 8},
        {0x00, 0x20, 3147, 449, 413, 2},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.rate);
        settings.bios_053c = r.b053c;
        settings.bios_054c = r.b054c;
        start();
        const auto read_at = [&](std::uint64_t line, machine_time_ns into) {
            m->run_until(line_start(line, r.rate) + into);
            io_pause();
            return m->port_in(status_port);
        };
        for (const std::uint64_t frame_start : {std::uint64_t{0}, r.frame, 5 * r.frame}) {
            EXPECT_EQ(read_at(frame_start, 1'000), idle);
            EXPECT_EQ(read_at(frame_start + r.first - 1, 1'000), idle);
            EXPECT_EQ(read_at(frame_start + r.first, 1'000), idle | vsync);
            EXPECT_EQ(read_at(frame_start + r.first + r.lines - 1, 1'000), idle | vsync);
            // Its blanking too.
            EXPECT_EQ(m->port_in(status_port), idle | vsync | hblank);
            EXPECT_EQ(read_at(frame_start + r.first + r.lines, 1'000), idle);
        }
        // A poll in the blanking before the sync's first line returns as it starts, with
        // both bits changed.
        m->run_until(blank_start(6 * r.frame + r.first - 1, r.rate) + 1'000);
        io_pause();
        EXPECT_EQ(m->port_in(status_port), idle | hblank);
        EXPECT_EQ(m->port_in(status_port), idle | vsync);
        EXPECT_EQ(m->now(), line_start(6 * r.frame + r.first, r.rate));
    }
}

// The built-in port's receive interrupt, with a handler that takes `handler_pauses` short
// jumps before it ends the interrupt.
int handler_pauses = 0;
void slow_rx_handler() {
    port_in(0x30);
    for (int i = 0; i < handler_pauses; ++i)
        io_pause();
    port_out(0x00, 0x20);
}

// An interrupt that comes during a poll ends the read at the handler's return, with the
// value of that moment, as a real polling loop reads it next.
TEST_F(DisplayTest, AnInterruptDuringAPollEndsItAtTheHandlerReturn) {
    struct row {
        int pauses;
        std::uint8_t value;
    };
    // Entered 10 µs into a line's visible part (32 µs long): a short handler returns
    // inside it, one of 20 µs of jumps in the blanking after it.
    const row rows[] = {{2, idle}, {40, idle | hblank}};
    // A line late enough for the byte sent before it.
    constexpr std::uint64_t k = 300;
    for (const row& r : rows) {
        SCOPED_TRACE(r.pauses);
        start();
        open_builtin(*m);
        m->port_out(0x37, 0x01);
        m->port_out(0x02, m->port_in(0x02) & ~0x10);
        set_vector(0x0C, slow_rx_handler);
        handler_pauses = r.pauses;
        const machine_time_ns entry = line_start(k, default_rate) + 10'000;
        m->run_until(entry - char_1200_ns);
        m->line(0).send(0x31);
        m->run_until(entry - 5'000);
        m->log().enable(true);
        io_pause();
        EXPECT_EQ(m->port_in(status_port), idle);
        EXPECT_EQ(m->port_in(status_port), r.value);
        const std::vector<access_entry>& log = m->log().entries();
        ASSERT_GE(log.size(), 2U);
        const access_entry& ret = log[log.size() - 2];
        ASSERT_EQ(ret.kind, access_kind::interrupt_return);
        EXPECT_EQ(m->now(), ret.time);
        EXPECT_EQ(log.back().value, r.value);
        m->log().enable(false);
        // The poll goes on after the handler: the next read waits for the next change.
        const bool blank_now = (r.value & hblank) != 0;
        EXPECT_EQ(m->port_in(status_port), blank_now ? idle : idle | hblank);
        EXPECT_EQ(m->now(),
                  blank_now ? line_start(k + 1, default_rate) : blank_start(k, default_rate));
    }
}

} // namespace
