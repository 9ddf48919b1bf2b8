// The 8259A pair as the BIOS leaves it, through ports 0x00/0x02 and 0x08/0x0A, with
// requests raised by the built-in port (IR4) and the extension board (master IR3, slave
// IR1), and the handlers run by the processor side.
#include "machine_fixture.h"
#include "platform/platform.h"

#include <string>

namespace {

constexpr std::uint16_t master_cmd = 0x00, master_imr = 0x02, slave_cmd = 0x08, slave_imr = 0x0A;
constexpr std::uint8_t eoi = 0x20, read_isr = 0x0B, read_irr = 0x0A;

// What the handlers saw, in order.
struct handler_record {
    std::vector<std::string> events;
    bool flag_seen_set = false;
    std::uint8_t master_isr = 0, slave_isr = 0;
    bool send_eoi = true;
};
handler_record rec;

void note(const std::string& what) {
    rec.events.push_back(what);
    rec.flag_seen_set = rec.flag_seen_set || installed_machine()->interrupt_flag();
}

// The built-in port's handler: takes the byte, ends the interrupt.
void builtin_rx_handler() {
    note("0C");
    port_out(master_cmd, read_isr);
    rec.master_isr = port_in(master_cmd);
    port_in(0x30);
    if (rec.send_eoi)
        port_out(master_cmd, eoi);
}

void board_handler() {
    note("0B");
    port_in(0xB1);
    port_out(master_cmd, eoi);
}

void slave_board_handler() {
    note("11");
    port_out(master_cmd, read_isr);
    rec.master_isr = port_in(master_cmd);
    port_out(slave_cmd, read_isr);
    rec.slave_isr = port_in(slave_cmd);
    port_in(0xB1);
    port_out(slave_cmd, eoi);
    port_out(slave_cmd, read_isr);
    if (port_in(slave_cmd) == 0)
        port_out(master_cmd, eoi);
}

class PicTest : public MachineTest {
  protected:
    void SetUp() override {
        rec = {};
        settings.board.present = true;
        settings.board.maker = board_maker::nec;
    }
    // Built-in port receiving, its receive interrupt enabled and IR4 unmasked.
    void builtin_receiving() {
        open_builtin(*m);
        m->port_out(0x37, 0x01);
        m->port_out(master_imr, m->port_in(master_imr) & ~0x10);
        set_vector(0x0C, builtin_rx_handler);
    }
    // Board channel 0 receiving with its receive interrupt on.
    void board_receiving() {
        usart_reset(*m, 0xB3);
        m->port_out(0xD1, 7);
        m->port_out(0xB3, mode_8n1_x16);
        m->port_out(0xB3, command_normal);
        m->port_out(0xB0, 0x01);
    }
};

TEST_F(PicTest, BiosProgrammingLeavesTheMasksAndVectors) {
    settings.master_mask = 0xBC;
    settings.slave_mask = 0xF7;
    start();
    EXPECT_EQ(m->port_in(master_imr), 0xBC);
    EXPECT_EQ(m->port_in(slave_imr), 0xF7);
    for (int v = 0x08; v <= 0x17; ++v)
        EXPECT_NE(get_vector(static_cast<std::uint8_t>(v)), nullptr) << v;
    m->port_out(master_cmd, read_isr);
    EXPECT_EQ(m->port_in(master_cmd), 0x00);
}

TEST_F(PicTest, UnmaskedRequestRunsItsHandlerWithTheFlagClear) {
    start();
    builtin_receiving();
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    ASSERT_EQ(rec.events, (std::vector<std::string>{"0C"}));
    EXPECT_FALSE(rec.flag_seen_set);
    EXPECT_EQ(rec.master_isr, 0x10);
    EXPECT_TRUE(m->interrupt_flag());
    EXPECT_EQ(m->interrupts_delivered(), 1U);
    // Entered as the stop bit ended.
    m->log().enable(true);
    const machine_time_ns t1 = m->now();
    m->line(0).send(0x32);
    m->run_for(2 * char_1200_ns);
    const std::vector<access_entry>& log = m->log().entries();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.front().kind, access_kind::interrupt_enter);
    EXPECT_EQ(log.front().value, 0x0C);
    EXPECT_EQ(log.front().time, t1 + char_1200_ns);
    EXPECT_EQ(log.back().kind, access_kind::interrupt_return);
}

// A masked request waits in IRR; unmasking it lets it through.
TEST_F(PicTest, MaskedRequestWaitsUntilUnmasked) {
    start();
    builtin_receiving();
    m->port_out(master_imr, m->port_in(master_imr) | 0x10);
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    EXPECT_TRUE(rec.events.empty());
    m->port_out(master_cmd, read_irr);
    EXPECT_EQ(m->port_in(master_cmd) & 0x10, 0x10);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x10);
    EXPECT_EQ(rec.events.size(), 1U);
}

// With the processor's flag clear nothing is delivered; setting it delivers at once.
TEST_F(PicTest, InterruptsOffDefersDelivery) {
    start();
    builtin_receiving();
    interrupts_off();
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    EXPECT_TRUE(rec.events.empty());
    interrupts_on();
    EXPECT_EQ(rec.events.size(), 1U);
}

// Edge-triggered: a line that stays high is one request; in service it blocks a new edge
// on the same line until the end of interrupt.
TEST_F(PicTest, InServiceLineBlocksUntilEoiAndEdgesCount) {
    start();
    builtin_receiving();
    rec.send_eoi = false;
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    ASSERT_EQ(rec.events.size(), 1U);
    // A new edge (another byte: RxRDY rises again) while IR4 is in service.
    m->line(0).send(0x32);
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(rec.events.size(), 1U);
    m->port_out(master_cmd, read_isr);
    EXPECT_EQ(m->port_in(master_cmd), 0x10);
    rec.send_eoi = true;
    m->port_out(master_cmd, eoi);
    EXPECT_EQ(rec.events.size(), 2U);
    // The handler read the byte, but RxRDY falling and the enable staying on raise no
    // request; and a level held high after the EOI does not either.
    m->port_out(0x37, 0x00); // receive enable off, the line low
    m->line(0).send(0x33);
    m->run_for(2 * char_1200_ns);
    m->port_out(0x37, 0x01); // on again: a rising edge
    EXPECT_EQ(rec.events.size(), 3U);
    m->run_for(10 * ns_per_ms);
    EXPECT_EQ(rec.events.size(), 3U);
}

void eoi_only_handler() {
    note("0C");
    port_out(master_cmd, eoi);
}

// IR4 is RxRDY, TxEMPTY and TxRDY of the built-in 8251A, each through its port C enable;
// the TxRDY pin (unlike the status bit) also needs CTS and TxEN.
TEST_F(PicTest, BuiltinLineIsEachSourceThroughItsEnable) {
    struct row {
        const char* what;
        std::uint8_t port_c;
        bool cts;
        bool byte_waiting; // a byte written and held (CTS off) or received
        bool received;
        bool interrupt;
    };
    const row rows[] = {
        {"nothing enabled", 0x00, true, false, true, false},
        {"RxRDY enabled, nothing received", 0x01, true, false, false, false},
        {"RxRDY enabled, byte received", 0x01, true, false, true, true},
        {"TxEMPTY enabled, idle", 0x02, false, false, false, true},
        {"TxEMPTY enabled, byte held", 0x02, false, true, false, false},
        {"TxRDY enabled, CTS asserted", 0x04, true, false, false, true},
        {"TxRDY enabled, CTS not asserted", 0x04, false, false, false, false},
        {"TxRDY enabled, byte held", 0x04, false, true, false, false},
        {"other bits of port C", 0xF8, true, false, true, false},
    };
    // Every enable off until the row sets its own.
    settings.port_c = 0x00;
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        rec = {};
        start();
        open_builtin(*m);
        set_vector(0x0C, eoi_only_handler);
        m->port_out(master_imr, m->port_in(master_imr) & ~0x10);
        m->line(0).set_cts(r.cts);
        if (r.byte_waiting)
            m->port_out(0x30, 'h');
        if (r.received)
            m->line(0).send(0x31);
        m->run_for(2 * char_1200_ns);
        m->port_out(0x35, r.port_c);
        m->run_for(ns_per_ms);
        EXPECT_EQ(rec.events.size(), r.interrupt ? 1U : 0U);
    }
}

// Two requests at once: IR3 (board) before IR4 (built-in port).
TEST_F(PicTest, HigherPriorityLineRunsFirst) {
    settings.board.channel[0].int_switch = 0; // master IR3
    start();
    builtin_receiving();
    board_receiving();
    set_vector(0x0B, board_handler);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x08);
    interrupts_off();
    m->line(0).send(0x31);
    m->line(1).send(0x41);
    m->run_for(2 * char_1200_ns);
    interrupts_on();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"0B", "0C"}));
}

// After ICW1 IR0 has the highest priority and IR7 the lowest (8259A data sheet): the slave,
// on master IR7, waits behind the built-in port's IR4 when both ask at once.
TEST_F(PicTest, SlaveChannelWaitsBehindIr4) {
    settings.board.channel[0].int_switch = 3; // slave IR1
    start();
    builtin_receiving();
    board_receiving();
    set_vector(0x11, slave_board_handler);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x80);
    m->port_out(slave_imr, m->port_in(slave_imr) & ~0x02);
    interrupts_off();
    m->line(1).send(0x41);
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    interrupts_on();
    m->run_for(ns_per_ms);
    EXPECT_EQ(rec.events, (std::vector<std::string>{"0C", "11"}));
}

// A priority command moves the lowest line (IR3 lowest: IR4 comes first); initialising the
// controller again with ICW1 puts IR0 back at the top (IR3 before IR4).
TEST_F(PicTest, Icw1ResetsThePriorityToIr0First) {
    settings.board.channel[0].int_switch = 0; // master IR3
    start();
    builtin_receiving();
    board_receiving();
    set_vector(0x0B, board_handler);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x08);
    const std::uint8_t mask = m->port_in(master_imr);
    constexpr std::uint8_t set_priority_ir3_lowest = 0xC3;
    m->port_out(master_cmd, set_priority_ir3_lowest);
    const auto both_ask = [&] {
        rec.events.clear();
        interrupts_off();
        m->line(0).send(0x31);
        m->line(1).send(0x41);
        m->run_for(2 * char_1200_ns);
        interrupts_on();
        m->run_for(ns_per_ms);
    };
    both_ask();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"0C", "0B"}));
    for (const std::uint8_t icw : {0x11, 0x08, 0x80, 0x1D})
        m->port_out(icw == 0x11 ? master_cmd : master_imr, icw);
    m->port_out(master_imr, mask);
    both_ask();
    EXPECT_EQ(rec.events, (std::vector<std::string>{"0B", "0C"}));
}

// Slave IR1 reaches the processor through master IR7 with the slave's vector; both
// in-service registers show it until the handler's two end-of-interrupt writes.
TEST_F(PicTest, SlaveLineGoesThroughMasterIr7) {
    settings.board.channel[0].int_switch = 3; // slave IR1
    start();
    board_receiving();
    set_vector(0x11, slave_board_handler);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x80);
    m->port_out(slave_imr, m->port_in(slave_imr) & ~0x02);
    m->line(1).send(0x41);
    m->run_for(2 * char_1200_ns);
    ASSERT_EQ(rec.events, (std::vector<std::string>{"11"}));
    EXPECT_EQ(rec.master_isr, 0x80);
    EXPECT_EQ(rec.slave_isr, 0x02);
    m->port_out(master_cmd, read_isr);
    m->port_out(slave_cmd, read_isr);
    EXPECT_EQ(m->port_in(master_cmd), 0x00);
    EXPECT_EQ(m->port_in(slave_cmd), 0x00);
}

// A line nobody claimed runs the BIOS's handler, which ends the interrupt.
TEST_F(PicTest, BiosHandlerEndsUnclaimedInterrupts) {
    start();
    open_builtin(*m);
    m->port_out(0x37, 0x01);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x10);
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(m->interrupts_delivered(), 1U);
    m->port_out(master_cmd, read_isr);
    EXPECT_EQ(m->port_in(master_cmd), 0x00);
}

// Level-triggered, a request the handler leaves standing comes back after every end of
// interrupt; the clock still reaches its target and the main line still runs between runs.
TEST_F(PicTest, LevelTriggeredStormDoesNotStopTheClock) {
    start();
    m->port_out(master_cmd, 0x19); // ICW1 with LTIM
    m->port_out(master_imr, 0x08);
    m->port_out(master_imr, 0x80);
    m->port_out(master_imr, 0x1D);
    m->port_out(master_imr, 0xEF);
    open_builtin(*m);
    m->port_out(0x37, 0x01);
    set_vector(0x0C, eoi_only_handler);
    m->line(0).send(0x31);
    m->run_for(char_1200_ns + ns_per_ms);
    const std::size_t runs = rec.events.size();
    EXPECT_GT(runs, 100U);
    // One handler run at each boundary of a processor operation at most.
    m->port_out(0x5F, 0);
    m->port_out(0x5F, 0);
    EXPECT_GE(rec.events.size(), runs + 2);
    EXPECT_LE(rec.events.size(), runs + 4);
}

// With the processor's flag clear, the poll command acknowledges by a read; a level in
// service holds back a lower one unless special mask mode is on; a specific EOI ends the
// level it names. IR4 is the built-in port, IR5 the board's channel 1.
TEST_F(PicTest, PollSpecialMaskAndSpecificEoi) {
    settings.board.maker = board_maker::aiwa;
    settings.board.channel[1].int_switch = 4; // master IR5
    start();
    interrupts_off();
    builtin_receiving();
    usart_reset(*m, 0xBB);
    m->port_out(0xD5, 7);
    m->port_out(0xBB, mode_8n1_x16);
    m->port_out(0xBB, command_normal);
    m->port_out(0xB2, 0x01);
    m->port_out(master_imr, m->port_in(master_imr) & ~0x30);
    m->line(0).send(0x31);
    m->line(2).send(0x32);
    m->run_for(2 * char_1200_ns);
    struct step {
        const char* what;
        std::uint8_t command;
        bool read;
        std::uint8_t value; // read after the command
    };
    const step steps[] = {
        {"poll takes IR4", 0x0C, true, 0x84},
        {"IR5 held back by IR4 in service", 0x0C, true, 0x00},
        {"special mask mode on", 0x68, false, 0},
        {"poll takes IR5", 0x0C, true, 0x85},
        {"both in service", read_isr, true, 0x30},
        {"specific EOI of IR4", 0x64, false, 0},
        {"IR5 still in service", read_isr, true, 0x20},
        {"special mask mode off", 0x48, false, 0},
        {"non-specific EOI", eoi, false, 0},
        {"none in service", read_isr, true, 0x00},
    };
    for (const step& s : steps) {
        m->port_out(master_cmd, s.command);
        if (s.read) {
            EXPECT_EQ(m->port_in(master_cmd), s.value) << s.what;
        }
    }
    EXPECT_TRUE(rec.events.empty());
}

// Reprogramming through ICW1 to ICW4 moves the vectors; ICW1 clears the mask.
TEST_F(PicTest, InitialisationWordsSetTheVectorBase) {
    start();
    m->port_out(master_cmd, 0x11);
    m->port_out(master_imr, 0x40); // ICW2: vectors 0x40 to 0x47
    m->port_out(master_imr, 0x80);
    m->port_out(master_imr, 0x1D);
    EXPECT_EQ(m->port_in(master_imr), 0x00);
    m->port_out(master_imr, 0xEF); // only IR4 open
    open_builtin(*m);
    m->port_out(0x37, 0x01);
    set_vector(0x44, builtin_rx_handler);
    m->line(0).send(0x31);
    m->run_for(2 * char_1200_ns);
    EXPECT_EQ(rec.events.size(), 1U);
}

} // namespace
