// The modem command exchange on the emulated machine: opening the line on each channel and
// its refusals, a long command going out whole as the ring empties, the give-up when the
// ring never empties, answers counted per command, and the close.
#include "call/modem.h"
#include "call_rig.h"
#include "compose/line_select.h"
#include "serial/com.h"

#include <gtest/gtest.h>

namespace {

using namespace call_test;

constexpr std::uint8_t master_mask_port = 0x02;
constexpr std::uint8_t builtin_mask_bit = 0x10;

TEST(ModemLine, OpensOnEveryChannelAndExchanges) {
    for (const int channel : {0, 1, 2}) {
        call_rig rig({}, channel);
        con_capture_begin();
        ASSERT_EQ(modem_line_open(), 0) << channel;
        modem_send("at\r");
        EXPECT_EQ(modem_await_reply(), 0) << channel;
        modem_line_close();
        EXPECT_EQ(con_capture_end(), "") << channel;
        EXPECT_EQ(rig.commands(), std::vector<std::string>{"at"}) << channel;
    }
}

TEST(ModemLine, NotReadyModemClosesTheChannelAgain) {
    modem_settings off;
    off.powered = false;
    call_rig rig(off);
    const interrupt_handler before = rig.computer.get_vector(builtin_vector);
    con_capture_begin();
    EXPECT_EQ(modem_line_open(), -1);
    EXPECT_EQ(con_capture_end(), "RS-232C or MODEM not ready (Channel 0).\a\n");
    EXPECT_EQ(rig.computer.get_vector(builtin_vector), before);
    EXPECT_NE(rig.computer.port_in(master_mask_port) & builtin_mask_bit, 0);
}

// On a board channel bit 6 of the channel's control/status port reads the modem's CS: a
// modem that is off is not ready; the message names the channel, which is closed again
// (its vector back, its line masked).
TEST(ModemLine, NotReadyOnABoardChannelNamesItAndClosesIt) {
    struct row {
        int channel;
        std::uint8_t vector;   // of the AIWA board's default switches
        std::uint8_t mask_bit; // its master line
        const char* console;
    };
    const row rows[] = {
        {1, 0x0B, 0x08, "RS-232C or MODEM not ready (Channel 1).\a\n"},
        {2, 0x0D, 0x20, "RS-232C or MODEM not ready (Channel 2).\a\n"},
    };
    for (const row& r : rows) {
        modem_settings off;
        off.powered = false;
        call_rig rig(off, r.channel);
        const interrupt_handler before = rig.computer.get_vector(r.vector);
        con_capture_begin();
        EXPECT_EQ(modem_line_open(), -1) << r.channel;
        EXPECT_EQ(con_capture_end(), r.console);
        EXPECT_EQ(rig.computer.get_vector(r.vector), before) << r.channel;
        EXPECT_NE(rig.computer.port_in(master_mask_port) & r.mask_bit, 0) << r.channel;
        EXPECT_TRUE(rig.commands().empty()) << r.channel;
    }
}

TEST(ModemLine, RefusedOpenNamesTheChannel) {
    // AIWA's switch reading 4 on the board's first channel maps to no interrupt line.
    machine_settings settings = with_board();
    settings.board.channel[0].int_switch = 4;
    call_rig rig({}, 1, settings);
    con_capture_begin();
    EXPECT_EQ(modem_line_open(), -1);
    const std::string out = con_capture_end();
    EXPECT_EQ(out, "RS-232C channel 1 cannot be opened.\a\n");
}

TEST(ModemLine, LongCommandGoesOutWholeAsTheRingEmpties) {
    call_rig rig;
    ASSERT_EQ(modem_line_open(), 0);
    // 190 bytes: three times the ring.
    const std::string cmd = "atdt" + std::string(184, '1') + ";\r";
    const machine_time_ns start = rig.computer.now();
    modem_send(cmd.c_str());
    // The line takes about 1.6 s for it; the pause of one second follows the last byte queued.
    const machine_time_ns took = rig.computer.now() - start;
    EXPECT_GT(took, 2 * s);
    EXPECT_LT(took, 2700 * ms);
    rig.computer.run_for(100 * ms);
    EXPECT_EQ(rig.tap.sent, cmd);
    modem_line_close();
}

TEST(ModemLine, EmptyCommandSendsNothingAndStillPausesOneSecond) {
    call_rig rig;
    ASSERT_EQ(modem_line_open(), 0);
    const machine_time_ns start = rig.computer.now();
    modem_send("");
    const machine_time_ns took = rig.computer.now() - start;
    // One second to the scan line (24,830 lines at 24.83 kHz, 40 us each).
    EXPECT_GT(took, 1000 * ms - 41 * ns_per_us);
    EXPECT_LT(took, 1000 * ms + 41 * ns_per_us);
    rig.computer.run_for(100 * ms);
    EXPECT_EQ(rig.tap.sent, "");
    modem_line_close();
}

TEST(ModemLine, GivesUpOnTheRestAfterThreeSecondsWithoutRoom) {
    call_rig rig;
    ASSERT_EQ(modem_line_open(), 0);
    // With clear-to-send dropped the USART sends nothing, so the ring never empties.
    rig.computer.line(0).set_cts(false);
    const std::string cmd(100, 'x');
    const machine_time_ns start = rig.computer.now();
    modem_send(cmd.c_str());
    const machine_time_ns took = rig.computer.now() - start;
    // 3000 steps of about 0.97 ms, then the one-second pause.
    EXPECT_GT(took, 3800 * ms);
    EXPECT_LT(took, 4100 * ms);
    rig.computer.line(0).set_cts(true);
    rig.computer.run_for(2 * s);
    EXPECT_GE(rig.tap.sent.size(), 63u);
    EXPECT_LT(rig.tap.sent.size(), cmd.size());
    EXPECT_EQ(cmd.compare(0, rig.tap.sent.size(), rig.tap.sent), 0);
    modem_line_close();
}

TEST(ModemLine, EachCheckAnswersForItsOwnCommand) {
    // The modem answers "atz" (echo and OK, ten bytes) and then falls silent: what is left
    // of that answer must not pass the check of the next command.
    modem_settings settings;
    settings.dead_after_commands = 1;
    call_rig rig(settings);
    ASSERT_EQ(modem_line_open(), 0);
    con_capture_begin();
    modem_send("atz\r");
    EXPECT_EQ(modem_await_reply(), 0);
    EXPECT_NE(com_rx_count(0), 0);
    modem_send("atdt123;\r");
    const machine_time_ns start = rig.computer.now();
    EXPECT_EQ(modem_await_reply(), 1);
    const machine_time_ns took = rig.computer.now() - start;
    EXPECT_EQ(con_capture_end(), "MODEM command error.\a\n");
    // 3000 steps of one display-counted millisecond (24 lines at 24.83 kHz).
    EXPECT_GT(took, 2850 * ms);
    EXPECT_LT(took, 3050 * ms);
    modem_line_close();
}

// A check that finds a byte already waiting (the rest of an earlier answer) passes at once:
// the display is not read, and no step of a millisecond goes by.
TEST(ModemLine, CheckWithAByteWaitingPassesAtOnce) {
    call_rig rig;
    ASSERT_EQ(modem_line_open(), 0);
    modem_send("atz\r");
    ASSERT_EQ(modem_await_reply(), 0);
    const std::uint16_t waiting = com_rx_count(0);
    ASSERT_GE(waiting, 2);
    rig.computer.log().enable(true);
    const machine_time_ns start = rig.computer.now();
    EXPECT_EQ(modem_await_reply(), 0);
    const machine_time_ns took = rig.computer.now() - start;
    rig.computer.log().enable(false);
    EXPECT_LT(took, 100 * ns_per_us);
    EXPECT_EQ(rig.computer.log().count(access_kind::port_in, 0x60), 0u);
    EXPECT_EQ(com_rx_count(0), waiting - 1);
    modem_line_close();
}

// The close in its order: the drain (which, with the ring throttled by a long echo, raises
// the lines again on the way), the error reset in its normal form, the channel's close, and
// then 100 ms.
TEST(ModemLine, CloseDrainsResetsClosesThenPauses) {
    call_rig rig;
    const interrupt_handler before = rig.computer.get_vector(builtin_vector);
    ASSERT_EQ(modem_line_open(), 0);
    modem_send(("at" + std::string(70, 'z') + "\r").c_str());
    ASSERT_GE(com_rx_count(0), 61);
    rig.computer.log().enable(true);
    modem_line_close();
    const machine_time_ns end = rig.computer.now();
    rig.computer.log().enable(false);
    std::vector<access_entry> main_line;
    bool in_handler = false;
    for (const access_entry& e : rig.computer.log().entries()) {
        in_handler = in_handler || e.kind == access_kind::interrupt_enter;
        const bool display = e.kind == access_kind::port_in && e.port == 0x60;
        if (!in_handler && !display && e.kind != access_kind::bios_read) {
            main_line.push_back(e);
        }
        in_handler = in_handler && e.kind != access_kind::interrupt_return;
    }
    const std::vector<std::pair<access_kind, std::uint16_t>> want = {
        {access_kind::port_out, 0x32},    {access_kind::port_out, 0x32},
        {access_kind::interrupts_off, 0}, {access_kind::port_in, 0x35},
        {access_kind::port_out, 0x5F},    {access_kind::port_out, 0x35},
        {access_kind::port_in, 0x02},     {access_kind::port_out, 0x5F},
        {access_kind::port_out, 0x02},    {access_kind::set_vector, 0},
        {access_kind::interrupts_on, 0},
    };
    ASSERT_EQ(main_line.size(), want.size());
    for (std::size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(main_line[i].kind, want[i].first) << i;
        EXPECT_EQ(main_line[i].port, want[i].second) << i;
    }
    EXPECT_EQ(main_line[0].value, 0x27); // released at 48 bytes held
    EXPECT_EQ(main_line[1].value, 0x37); // the error reset, ER (bit 4) with the lines up
    EXPECT_EQ(main_line[9].handler, before);
    const machine_time_ns closed = main_line.back().time;
    // 2483 scan lines at 24.83 kHz, the first perhaps a partial one.
    EXPECT_GE(end - closed, 99'900 * ns_per_us);
    EXPECT_LT(end - closed, 101 * ms);
    EXPECT_EQ(com_rx_count(0), 0);
}

TEST(ModemLine, CloseDropsWhatWaitsAndRestoresTheVector) {
    call_rig rig;
    const interrupt_handler before = rig.computer.get_vector(builtin_vector);
    ASSERT_EQ(modem_line_open(), 0);
    EXPECT_NE(rig.computer.get_vector(builtin_vector), before);
    modem_send("at\r");
    ASSERT_NE(com_rx_count(0), 0);
    const machine_time_ns start = rig.computer.now();
    modem_line_close();
    EXPECT_GE(rig.computer.now() - start, 100 * ms);
    EXPECT_EQ(com_rx_count(0), 0);
    EXPECT_EQ(rig.computer.get_vector(builtin_vector), before);
}

} // namespace

namespace {

// The program's own line: the board that line_start builds for the configured maker pages on
// both its channels, and a switch setting that maps to no line is refused by name.
TEST(ProgramLine, BoardOfEitherMakerOnEveryChannel) {
    struct row {
        std::uint8_t vendor;
        std::uint8_t channel;
        int switch_setting; // for the channel used; negative: the default
        int open;
        const char* console;
    };
    const std::vector<row> rows = {
        {vendor_aiwa, 0, -1, 0, ""},
        {vendor_aiwa, 1, -1, 0, ""},
        {vendor_aiwa, 2, -1, 0, ""},
        {vendor_nec, 1, -1, 0, ""},
        {vendor_nec, 2, -1, 0, ""},
        {vendor_unsupported, 2, -1, 0, ""},
        // AIWA's first channel reading 7, and NEC's second reading 1 (translated to 4).
        {vendor_aiwa, 1, 7, -1, "RS-232C channel 1 cannot be opened.\a\n"},
        {vendor_nec, 2, 1, -1, "RS-232C channel 2 cannot be opened.\a\n"},
    };
    for (const row& r : rows) {
        line_options options;
        if (r.channel > 0) {
            options.board_switch[r.channel - 1] = r.switch_setting;
        }
        ASSERT_EQ(line_start(r.channel, r.vendor, 0xA0, options), 0);
        alloc_run_state();
        rs.channel = r.channel;
        rs.vendor = r.vendor;
        rs.address = 0xA0;
        con_capture_begin();
        const int opened = modem_line_open();
        int answered = 1;
        if (opened == 0) {
            modem_send("at\r");
            answered = modem_await_reply();
            modem_line_close();
        }
        EXPECT_EQ(con_capture_end(), r.console) << int(r.vendor) << " " << int(r.channel);
        EXPECT_EQ(opened, r.open) << int(r.vendor) << " " << int(r.channel);
        EXPECT_EQ(answered, r.open == 0 ? 0 : 1);
        free_run_state();
        free_ring_buffers();
        line_stop();
    }
}

} // namespace
