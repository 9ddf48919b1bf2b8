// The processor side of the machine: the virtual time each operation costs, unclaimed and
// wait ports, the vector table, the BIOS work area, the DOS key queue, the DOS clock and
// the access log.
#include "machine_fixture.h"
#include "platform/platform.h"

namespace {

class ProcessorTest : public MachineTest {};

TEST_F(ProcessorTest, EachOperationCostsItsFixedTime) {
    start();
    struct row {
        const char* what;
        void (*op)();
        machine_time_ns cost;
    };
    const row rows[] = {
        {"port read", [] { port_in(0x32); }, port_access_ns},
        {"port write", [] { port_out(0x35, 0x00); }, port_access_ns},
        {"unclaimed read", [] { port_in(0x1234); }, port_access_ns},
        {"wait port 0x5F", [] { port_out(0x5F, 0x00); }, wait_port_write_ns},
        {"wait port 0xBFDB", [] { port_out(0xBFDB, 0x00); }, wait_port_write_ns},
        {"io_pause", [] { io_pause(); }, io_pause_ns},
        {"bios_byte", [] { bios_byte(0x501); }, bios_read_ns},
        {"bios_word", [] { bios_word(0x500); }, 2 * bios_read_ns},
        {"interrupts_off", [] { interrupts_off(); }, flag_change_ns},
        {"interrupts_on", [] { interrupts_on(); }, flag_change_ns},
        {"get_vector", [] { get_vector(0x0C); }, default_dos_call_ns},
        {"key_waiting", [] { key_waiting(); }, default_dos_call_ns},
    };
    for (const row& r : rows) {
        const machine_time_ns t0 = m->now();
        r.op();
        EXPECT_EQ(m->now() - t0, r.cost) << r.what;
    }
    // 180,000 wait-port writes: 108 ms.
    const machine_time_ns t0 = m->now();
    const std::uint64_t w0 = m->wait_port_writes();
    for (int i = 0; i < 180'000; ++i)
        port_out(0x5F, 0x2F);
    EXPECT_EQ(m->now() - t0, 108 * ns_per_ms);
    EXPECT_EQ(m->wait_port_writes() - w0, 180'000U);
}

TEST_F(ProcessorTest, UnclaimedPortsReadFf) {
    start();
    for (std::uint16_t p : {0x01, 0x31, 0x37, 0x5F, 0x61, 0x100, 0x1B0, 0xBFDB, 0xFFFF})
        EXPECT_EQ(port_in(p), 0xFF) << p;
}

// The chips answer at their own ports only: the ports beside and between a chip's registers
// (the other byte lane, the gaps of the 8253's counters, the neighbours of the second wait
// port) float, as does every board offset when no board is fitted.
TEST_F(ProcessorTest, PortsBesideTheDecodedOnesReadFf) {
    start();
    for (std::uint16_t p :
         {0x01, 0x03, 0x04, 0x09, 0x0B, 0x0C, 0x2F, 0x31, 0x34, 0x36,   0x41,  0x43,
          0x5E, 0x70, 0x72, 0x74, 0x76, 0x78, 0xB0, 0xB1, 0xB3, 0xBFDA, 0xBFDC})
        EXPECT_EQ(port_in(p), 0xFF) << std::hex << p;
}

TEST_F(ProcessorTest, BiosWorkAreaHoldsTheSettings) {
    settings.bios_0500 = 0x01;
    settings.bios_0501 = 0x18;
    settings.bios_0459 = 0x08;
    settings.bios_053c = 0x80;
    settings.bios_054c = 0x20;
    start();
    EXPECT_EQ(bios_word(0x500), 0x1801);
    EXPECT_EQ(bios_byte(0x459), 0x08);
    EXPECT_EQ(bios_byte(0x53C), 0x80);
    EXPECT_EQ(bios_byte(0x54C), 0x20);
    EXPECT_EQ(bios_byte(0x502), 0x00);
    EXPECT_EQ(bios_byte(0x0000), 0x00);
    m->set_bios_byte(0x501, 0x00);
    EXPECT_EQ(bios_word(0x500), 0x0001);
}

void handler_a() {}

TEST_F(ProcessorTest, VectorsAreKeptAndPutBackByReset) {
    start();
    const interrupt_handler bios = get_vector(0x0C);
    set_vector(0x0C, handler_a);
    set_vector(0x60, handler_a);
    EXPECT_EQ(get_vector(0x0C), handler_a);
    EXPECT_EQ(get_vector(0x60), handler_a);
    EXPECT_EQ(get_vector(0x61), nullptr);
    m->reset();
    EXPECT_EQ(get_vector(0x0C), bios);
    EXPECT_EQ(get_vector(0x60), nullptr);
}

TEST_F(ProcessorTest, KeyQueueIsFirstInFirstOutAndHoldsSixteen) {
    start();
    EXPECT_EQ(key_waiting(), 0);
    EXPECT_EQ(m->push_keys("0123456789abcdefXYZ"), key_queue_capacity);
    EXPECT_FALSE(m->push_key('!'));
    EXPECT_EQ(key_waiting(), 0xFF);
    std::string got;
    while (key_waiting() != 0)
        got += static_cast<char>(read_key());
    EXPECT_EQ(got, "0123456789abcdef");
}

// With nothing queued DOS waits for a key: the clock runs until an event pushes one.
TEST_F(ProcessorTest, ReadKeyWaitsForAKeyPushedLater) {
    start();
    m->clock().schedule_at(250 * ns_per_ms, [this] { m->push_key(0x1B); });
    EXPECT_EQ(read_key(), 0x1B);
    EXPECT_GE(m->now(), 250 * ns_per_ms);
    EXPECT_LE(m->now(), 250 * ns_per_ms + default_dos_call_ns);
    // Nothing queued and nothing that could ever push a key: NUL at once.
    const machine_time_ns t0 = m->now();
    EXPECT_EQ(read_key(), 0x00);
    EXPECT_EQ(m->now() - t0, default_dos_call_ns);
}

// Every DOS call costs what the machine's setting says: get and set vector, console status,
// console input.
TEST_F(ProcessorTest, DosCallsCostTheSetting) {
    for (const machine_time_ns cost : {default_dos_call_ns, ns_per_us, 40 * ns_per_us, ns_per_ms}) {
        SCOPED_TRACE(cost);
        settings.dos_call_ns = cost;
        start();
        m->push_key('x');
        for (void (*call)() : {+[] { get_vector(0x0C); }, +[] { set_vector(0x0C, nullptr); },
                               +[] { key_waiting(); }, +[] { read_key(); }}) {
            const machine_time_ns t0 = m->now();
            call();
            EXPECT_EQ(m->now() - t0, cost);
        }
    }
}

// A wait's 1 ms step counts 24 scan lines on the status port (at 24.83 kHz), then makes a
// console-status call. A call shorter than a line leaves the wait to catch the next line's
// blanking, and a step lasts 24 lines; each whole line it lasts more is a line missed.
TEST_F(ProcessorTest, DosCallCostSetsTheScanLinesOfAWaitStep) {
    constexpr std::uint16_t status_port = 0x60;
    constexpr std::uint8_t hblank = 0x40;
    constexpr int lines_per_ms = 24;
    constexpr int steps = 100;
    constexpr double line_ns = 1e9 / 24'830;
    struct row {
        machine_time_ns call;
        int lines_per_step;
    };
    const row rows[] = {{default_dos_call_ns, 24},
                        {30 * ns_per_us, 24},
                        {50 * ns_per_us, 25},
                        {90 * ns_per_us, 26}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.call);
        settings.dos_call_ns = r.call;
        start();
        const machine_time_ns t0 = m->now();
        for (int step = 0; step < steps; ++step) {
            for (int line = 0; line < lines_per_ms; ++line) {
                while (!(port_in(status_port) & hblank)) {
                }
                while (port_in(status_port) & hblank) {
                }
            }
            key_waiting();
        }
        EXPECT_NEAR(static_cast<double>(m->now() - t0), steps * r.lines_per_step * line_ns,
                    line_ns);
    }
}

// The DOS clock counts seconds since 1970 from the setting at power-on, whole seconds of
// machine time, on across midnight.
TEST_F(ProcessorTest, DosTimeRunsWithTheClockInSecondsSince1970) {
    // 2026-12-20 23:59:59 UTC.
    settings.dos_time_s = 1'797'811'199;
    start();
    EXPECT_EQ(dos_time_s(), 1'797'811'199U);
    m->run_for(ns_per_s - 1);
    EXPECT_EQ(dos_time_s(), 1'797'811'199U);
    m->run_for(1);
    EXPECT_EQ(dos_time_s(), 1'797'811'200U);
    m->run_for(86'400 * ns_per_s);
    EXPECT_EQ(dos_time_s(), 1'797'897'600U);
}

TEST_F(ProcessorTest, AccessLogRecordsInOrderWithTimes) {
    start();
    m->log().enable(true);
    const machine_time_ns t0 = m->now();
    port_out(0x35, 0x01);
    (void)port_in(0x35);
    interrupts_off();
    set_vector(0x0C, handler_a);
    interrupts_on();
    io_pause();
    (void)bios_byte(0x53C);
    m->log().enable(false);
    port_out(0x35, 0x00); // not logged
    const std::vector<access_entry> want = {
        {t0, access_kind::port_out, 0x35, 0x01, nullptr},
        {t0 + 1000, access_kind::port_in, 0x35, 0x01, nullptr},
        {t0 + 2000, access_kind::interrupts_off, 0, 0, nullptr},
        {t0 + 2100, access_kind::set_vector, 0, 0x0C, handler_a},
        {t0 + 12100, access_kind::interrupts_on, 0, 0, nullptr},
        {t0 + 12200, access_kind::io_pause, 0, 0, nullptr},
        {t0 + 12700, access_kind::bios_read, 0x53C, 0x80, nullptr},
    };
    EXPECT_EQ(m->log().entries(), want);
    EXPECT_EQ(m->log().port_accesses().size(), 2U);
}

// Without an installed machine the platform operations reach a default one.
TEST(PlatformFallback, OperationsWorkWithNoMachineInstalled) {
    machine_install(nullptr);
    EXPECT_EQ(port_in(0x1234), 0xFF);
    EXPECT_EQ(bios_byte(0x53C), 0x80);
}

} // namespace
