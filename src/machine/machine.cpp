// The machine's wiring (which pin drives which input, which port reaches which device) and
// its processor side: access costs, interrupt delivery, the vector table with the BIOS's
// handlers, the BIOS work area and the DOS key queue.
#include "machine/machine.h"

#include "machine/board.h"
#include "machine/display.h"
#include "machine/i8251.h"
#include "machine/i8253.h"
#include "machine/i8255.h"
#include "machine/pic8259.h"

#include <array>

static_assert(channel_count - channel_board_0 == rs232c_board_channels);

namespace {

// Ports. The system board's devices sit on one byte lane, so that a chip's registers lie
// at every other port: the 8259A's A0 is address bit 1, the 8253's counters are 0x71, 0x73
// and 0x75.
constexpr std::uint16_t byte_lane_step = 2;
constexpr std::uint16_t port_pic_master_cmd = 0x00;
constexpr std::uint16_t port_pic_master_imr = 0x02;
constexpr std::uint16_t port_pic_slave_cmd = 0x08;
constexpr std::uint16_t port_pic_slave_imr = 0x0A;
constexpr std::uint16_t port_usart_data = 0x30;
constexpr std::uint16_t port_usart_control = 0x32;
constexpr std::uint16_t port_sys_b = 0x33;
constexpr std::uint16_t port_sys_c = 0x35;
constexpr std::uint16_t port_sys_control = 0x37;
constexpr std::uint16_t port_system_42 = 0x42;
constexpr std::uint16_t port_wait = 0x5F;
constexpr std::uint16_t port_wait_alt = 0xBFDB;
constexpr std::uint16_t port_timer_0 = 0x71;
constexpr std::uint16_t port_timer_2 = 0x75;
constexpr std::uint16_t port_timer_control = 0x77;
constexpr std::uint8_t unclaimed_read = 0xFF;

// Port B: RS-232C inputs, high while not asserted.
constexpr std::uint8_t sys_b_ci = 0x80;
constexpr std::uint8_t sys_b_cs = 0x40;
constexpr std::uint8_t sys_b_cd = 0x20;
constexpr std::uint8_t sys_b_rs232c = sys_b_ci | sys_b_cs | sys_b_cd;
// Port C: the built-in port's interrupt enables.
constexpr std::uint8_t sys_c_rxre = 0x01;
constexpr std::uint8_t sys_c_txee = 0x02;
constexpr std::uint8_t sys_c_txre = 0x04;
// Port 0x42 bit 5: set on a machine whose timer runs at 1.9968 MHz.
constexpr std::uint8_t sys_42_timer_1_9968 = 0x20;

// The 8253's counter 2 clocks the built-in USART.
constexpr int baud_counter = 2;
// The processor's interrupt vector table.
constexpr std::size_t vector_count = 256;

// Interrupt lines.
constexpr int master_line_rs232c = 4;
constexpr int master_line_slave = 7;

// The BIOS's programming of the pair: edge-triggered, cascaded with ICW4; the master has
// the slave on IR7 and runs in special fully nested mode; vectors 0x08 and 0x10.
constexpr std::uint8_t bios_icw1 = 0x11;
constexpr std::uint8_t bios_master_icw2 = 0x08;
constexpr std::uint8_t bios_master_icw3 = 0x80;
constexpr std::uint8_t bios_master_icw4 = 0x1D;
constexpr std::uint8_t bios_slave_icw2 = 0x10;
constexpr std::uint8_t bios_slave_icw3 = 0x07;
constexpr std::uint8_t bios_slave_icw4 = 0x09;
constexpr std::uint8_t nonspecific_eoi = 0x20;
constexpr int master_vector_base = 0x08;
constexpr int slave_vector_base = 0x10;
constexpr int vectors_per_pic = 8;

// The BIOS work area: segment 0, offsets 0x400 to 0x5FF.
constexpr std::uint16_t bios_off_0459 = 0x459;
constexpr std::uint16_t bios_off_0500 = 0x500;
constexpr std::uint16_t bios_off_0501 = 0x501;
constexpr std::uint16_t bios_off_053c = 0x53C;
constexpr std::uint16_t bios_off_054c = 0x54C;

// The board answers at address * 256 plus the offsets of its registers.
constexpr unsigned board_address_shift = 8;
constexpr std::uint16_t board_offset_mask = 0xFF;

constexpr std::uint8_t switch_bits_nec = 0x03;
constexpr std::uint8_t switch_bits_aiwa = 0x07;

constexpr std::uint8_t key_waiting_yes = 0xFF;
// read_key in real-time mode with nothing queued: how long each wait for input lasts.
constexpr machine_time_ns key_wait_step_ns = 1 * ns_per_ms;

// The BIOS's handlers for the lines nobody has claimed: they end the interrupt.
void bios_master_handler() {
    if (machine* m = installed_machine())
        m->port_out(port_pic_master_cmd, nonspecific_eoi);
}
void bios_slave_handler() {
    if (machine* m = installed_machine()) {
        m->port_out(port_pic_slave_cmd, nonspecific_eoi);
        m->port_out(port_pic_master_cmd, nonspecific_eoi);
    }
}

} // namespace

void machine_install(machine* m) {
    installed_machine_ptr = m;
}

machine* fallback_machine() {
    static machine m;
    return &m;
}

struct machine_devices {
    machine_devices(machine_clock& clock, const machine_settings& s, bool& intr);

    cable& line(int channel) { return *lines[channel]; }
    i8251& usart(int channel) { return *usarts[channel]; }
    void route_irqs();
    void builtin_irq_changed();
    void pins_in_changed(int channel, const usart_pins_in& p);
    void builtin_pins_in(const usart_pins_in& p);
    void reset(const machine_settings& s);

    machine_clock& clock;
    const machine_settings& settings;
    bool& intr;

    cable line0, line1, line2;
    i8251 usart0, usart1, usart2;
    std::array<cable*, channel_count> lines{&line0, &line1, &line2};
    std::array<i8251*, channel_count> usarts{&usart0, &usart1, &usart2};
    i8253 timer;
    i8255 sysport;
    pic8259 master;
    pic8259 slave;
    rs232c_board board;

    bool builtin_irq = false;
    bool board_irq[rs232c_board_channels] = {};

    std::array<interrupt_handler, vector_count> vectors{};
    std::array<std::uint8_t, key_queue_capacity> keys{};
    std::size_t key_head = 0;
    std::size_t key_count = 0;
};

namespace {

cable::wiring wire_cable(machine_devices& d, int channel) {
    cable::wiring w;
    w.char_received = [&d, channel](std::uint8_t data, usart_rx_flags flags) {
        d.usart(channel).receive(data, flags);
    };
    w.pins_in_changed = [&d, channel](usart_pins_in p) { d.pins_in_changed(channel, p); };
    w.format = [&d, channel] { return d.usart(channel).format(); };
    w.pins_out = [&d, channel] { return d.usart(channel).pins_out(); };
    return w;
}

// The USART's serial side onto its channel's cable.
void wire_usart(i8251& u, cable& line) {
    u.on_char_sent = [&line](std::uint8_t data, machine_time_ns start, machine_time_ns end) {
        line.notify_char_sent(data, start, end);
    };
    u.on_pins_out = [&line](usart_pins_out p) { line.notify_pins_out(p); };
    u.on_format = [&line](const usart_format& f) { line.notify_format(f); };
}

} // namespace

machine_devices::machine_devices(machine_clock& c, const machine_settings& s, bool& intr_out)
    : clock(c), settings(s), intr(intr_out), line0(c, wire_cable(*this, 0)),
      line1(c, wire_cable(*this, 1)), line2(c, wire_cable(*this, 2)), usart0(c), usart1(c),
      usart2(c), timer(c, timer_hz(s.timer)), sysport(s.port_c) {
    for (int ch = 0; ch < channel_count; ++ch)
        wire_usart(*usarts[ch], *lines[ch]);
    // TxC and RxC of the built-in USART.
    timer.on_rate[baud_counter] = [this](std::uint64_t hz, std::uint64_t divisor, bool running) {
        usart0.set_clock(hz, divisor, running);
    };
    usart0.on_lines = [this](i8251_lines) { builtin_irq_changed(); };
    sysport.on_port_c = [this](std::uint8_t) { builtin_irq_changed(); };
    for (int k = 0; k < rs232c_board_channels; ++k) {
        usarts[channel_board_0 + k]->on_lines = [this, k](i8251_lines l) {
            board.set_usart_lines(k, l.rxrdy, l.txempty, l.txrdy);
        };
    }
    board.on_rate = [this](int k, std::uint64_t hz, std::uint64_t divisor) {
        usarts[channel_board_0 + k]->set_clock(hz, divisor, true);
    };
    board.on_irq = [this](int k, bool level) {
        board_irq[k] = level;
        route_irqs();
    };
    master.set_master(true);
    slave.on_intr = [this](bool level) { master.set_ir(master_line_slave, level); };
    master.on_intr = [this](bool level) { intr = level; };
}

// The built-in port's IR4: RxRDY, TxEMPTY and TxRDY, each through its port C enable.
void machine_devices::builtin_irq_changed() {
    const i8251_lines l = usart0.lines();
    const std::uint8_t c = sysport.read_c();
    builtin_irq = (l.rxrdy && (c & sys_c_rxre)) || (l.txempty && (c & sys_c_txee)) ||
                  (l.txrdy && (c & sys_c_txre));
    route_irqs();
}

// Each controller input is the OR of the requests wired to it.
void machine_devices::route_irqs() {
    bool master_in[vectors_per_pic] = {};
    bool slave_in[vectors_per_pic] = {};
    master_in[master_line_rs232c] = builtin_irq;
    if (settings.board.present) {
        for (int k = 0; k < rs232c_board_channels; ++k) {
            const board_irq_target t = board.target(k);
            if (!t.connected || !board_irq[k])
                continue;
            (t.on_slave ? slave_in : master_in)[t.line] = true;
        }
    }
    for (int line = 0; line < vectors_per_pic; ++line) {
        if (line != master_line_slave)
            master.set_ir(line, master_in[line]);
        slave.set_ir(line, slave_in[line]);
    }
}

// The cable's CTS, DSR and receive line reach the channel's 8251A; CTS, CD and RI also
// show on system port B for the built-in port, on the channel's enable port for the board.
void machine_devices::pins_in_changed(int channel, const usart_pins_in& p) {
    usart(channel).set_cts(p.cts);
    usart(channel).set_dsr(p.dsr);
    usart(channel).set_rx_break(p.brk);
    if (channel == channel_builtin)
        builtin_pins_in(p);
    else
        board.set_modem_inputs(channel - channel_board_0, p.ri, p.cts, p.cd);
}

void machine_devices::builtin_pins_in(const usart_pins_in& p) {
    std::uint8_t b = settings.port_b_other & static_cast<std::uint8_t>(~sys_b_rs232c);
    if (!p.ri)
        b |= sys_b_ci;
    if (!p.cts)
        b |= sys_b_cs;
    if (!p.cd)
        b |= sys_b_cd;
    sysport.set_b_pins(b);
}

void machine_devices::reset(const machine_settings& s) {
    for (i8251* u : usarts)
        u->reset();
    timer.reset();
    sysport.reset(s.port_c);
    master.reset({bios_icw1, bios_master_icw2, bios_master_icw3, bios_master_icw4, s.master_mask});
    slave.reset({bios_icw1, bios_slave_icw2, bios_slave_icw3, bios_slave_icw4, s.slave_mask});
    std::uint8_t switches[rs232c_board_channels] = {};
    std::uint8_t other[rs232c_board_channels] = {};
    for (int k = 0; k < rs232c_board_channels; ++k) {
        switches[k] = s.board.channel[k].int_switch;
        other[k] = s.board.channel[k].other_bits;
    }
    board.reset(s.board.maker == board_maker::nec ? switch_bits_nec : switch_bits_aiwa, switches,
                other);
    // The cables keep what the far ends set.
    for (int ch = 0; ch < channel_count; ++ch)
        pins_in_changed(ch, lines[ch]->pins_in());

    vectors.fill(nullptr);
    for (int i = 0; i < vectors_per_pic; ++i) {
        vectors[master_vector_base + i] = bios_master_handler;
        vectors[slave_vector_base + i] = bios_slave_handler;
    }
    key_head = 0;
    key_count = 0;
    builtin_irq_changed();
}

namespace {

// A port, or every stride-th port from first to last; a port's unit is its place in the run
// (the 8259A's A0, the 8253's counter, the board's channel).
struct port_range {
    std::uint16_t first;
    std::uint16_t last;
    std::uint16_t stride = 1;

    constexpr bool holds(std::uint16_t port) const {
        return port >= first && port <= last && (port - first) % stride == 0;
    }
    constexpr int unit(std::uint16_t port) const { return (port - first) / stride; }
};

constexpr port_range at(std::uint16_t port) {
    return {port, port};
}
// A chip's registers on the system board's byte lane.
constexpr port_range on_lane(std::uint16_t first, std::uint16_t last) {
    return {first, last, byte_lane_step};
}
// The run of a board register, one port per channel.
constexpr port_range per_channel(std::uint16_t (*offset)(int k)) {
    return {offset(0), offset(rs232c_board_channels - 1),
            static_cast<std::uint16_t>(offset(1) - offset(0))};
}

using port_reader = std::uint8_t (*)(machine& m, int unit);
using port_writer = void (*)(machine& m, int unit, std::uint8_t value);

// One line of a port map: the ports, the device that answers there, and what a read and a
// write do. No reader: nothing drives the bus on a read, which floats (reads 0xFF). No
// writer: the write reaches nothing.
struct port_entry {
    port_range ports;
    const char* device;
    port_reader read = nullptr;
    port_writer write = nullptr;
    // What a write costs: one access, except where the write itself is the wait.
    machine_time_ns write_ns = port_access_ns;
    // The display status read times itself: a poll lasts until the next change.
    bool read_polls = false;
};

struct port_match {
    const port_entry* entry = nullptr;
    int unit = 0;
};

template <std::size_t n>
constexpr port_match find_port(const port_entry (&map)[n], std::uint16_t port) {
    for (const port_entry& e : map) {
        if (e.ports.holds(port))
            return {&e, e.ports.unit(port)};
    }
    return {};
}

// No port of a map is decoded twice.
template <std::size_t n> constexpr bool ports_disjoint(const port_entry (&map)[n]) {
    for (std::size_t i = 0; i < n; ++i) {
        for (unsigned p = map[i].ports.first; p <= map[i].ports.last; p += map[i].ports.stride) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (map[j].ports.holds(static_cast<std::uint16_t>(p)))
                    return false;
            }
        }
    }
    return true;
}

} // namespace

// The handlers of the port maps, with the machine's devices at hand.
struct machine::port_map {
    template <pic8259 machine_devices::*chip> static std::uint8_t pic_read(machine& m, int a0) {
        return ((*m.dev_).*chip).read(a0 != 0);
    }
    template <pic8259 machine_devices::*chip>
    static void pic_write(machine& m, int a0, std::uint8_t v) {
        ((*m.dev_).*chip).write(a0 != 0, v);
    }
    // The USART of channel first + unit.
    template <int first> static std::uint8_t usart_data_read(machine& m, int unit) {
        return m.dev_->usart(first + unit).read_data();
    }
    template <int first> static void usart_data_write(machine& m, int unit, std::uint8_t v) {
        m.dev_->usart(first + unit).write_data(v);
    }
    template <int first> static std::uint8_t usart_status_read(machine& m, int unit) {
        return m.dev_->usart(first + unit).read_status();
    }
    template <int first> static void usart_control_write(machine& m, int unit, std::uint8_t v) {
        m.dev_->usart(first + unit).write_control(v);
    }
    static std::uint8_t port_b_read(machine& m, int) { return m.dev_->sysport.read_b(); }
    static std::uint8_t port_c_read(machine& m, int) { return m.dev_->sysport.read_c(); }
    static void port_c_write(machine& m, int, std::uint8_t v) { m.dev_->sysport.write_c(v); }
    static void sysport_control_write(machine& m, int, std::uint8_t v) {
        m.dev_->sysport.write_control(v);
    }
    // Bit 5 tells the timer clock; the other bits are as set.
    static std::uint8_t port_42_read(machine& m, int) {
        const machine_settings& s = m.settings_;
        return static_cast<std::uint8_t>(
            (s.port_42_other & static_cast<std::uint8_t>(~sys_42_timer_1_9968)) |
            (s.timer == timer_clock::mhz_1_9968 ? sys_42_timer_1_9968 : 0));
    }
    static void wait_write(machine& m, int, std::uint8_t) { ++m.wait_writes_; }
    static std::uint8_t display_status_read(machine& m, int) { return m.display_read(); }
    static std::uint8_t counter_read(machine& m, int n) { return m.dev_->timer.read_counter(n); }
    static void counter_write(machine& m, int n, std::uint8_t v) {
        m.dev_->timer.write_counter(n, v);
    }
    static void timer_control_write(machine& m, int, std::uint8_t v) {
        m.dev_->timer.write_control(v);
    }
    static std::uint8_t board_switch_read(machine& m, int k) {
        return m.dev_->board.read_switch(k);
    }
    static void board_enable_write(machine& m, int k, std::uint8_t v) {
        m.dev_->board.write_enable(k, v);
    }
    static void board_rate_write(machine& m, int k, std::uint8_t v) {
        m.dev_->board.write_rate(k, v);
    }
    static void board_setup_write(machine& m, int k, std::uint8_t v) {
        m.dev_->board.write_setup(k, v);
    }

    // The system board's ports.
    static constexpr port_entry system[] = {
        {.ports = on_lane(port_pic_master_cmd, port_pic_master_imr),
         .device = "8259A master",
         .read = pic_read<&machine_devices::master>,
         .write = pic_write<&machine_devices::master>},
        {.ports = on_lane(port_pic_slave_cmd, port_pic_slave_imr),
         .device = "8259A slave",
         .read = pic_read<&machine_devices::slave>,
         .write = pic_write<&machine_devices::slave>},
        {.ports = at(port_usart_data),
         .device = "8251A data, built-in port",
         .read = usart_data_read<channel_builtin>,
         .write = usart_data_write<channel_builtin>},
        {.ports = at(port_usart_control),
         .device = "8251A status and control, built-in port",
         .read = usart_status_read<channel_builtin>,
         .write = usart_control_write<channel_builtin>},
        {.ports = at(port_sys_b), .device = "8255 port B, inputs", .read = port_b_read},
        {.ports = at(port_sys_c),
         .device = "8255 port C",
         .read = port_c_read,
         .write = port_c_write},
        {.ports = at(port_sys_control), .device = "8255 control", .write = sysport_control_write},
        {.ports = at(port_system_42), .device = "port 0x42, inputs", .read = port_42_read},
        {.ports = at(port_wait),
         .device = "wait port",
         .write = wait_write,
         .write_ns = wait_port_write_ns},
        {.ports = at(display_status_port),
         .device = "display status (GDC)",
         .read = display_status_read,
         .read_polls = true},
        {.ports = on_lane(port_timer_0, port_timer_2),
         .device = "8253 counters 0 to 2",
         .read = counter_read,
         .write = counter_write},
        {.ports = at(port_timer_control), .device = "8253 control", .write = timer_control_write},
        {.ports = at(port_wait_alt),
         .device = "wait port of the later machines",
         .write = wait_write,
         .write_ns = wait_port_write_ns},
    };
    // The RS-232C board's ports, at its address * 256: one port of each per channel.
    static constexpr port_entry board[] = {
        {.ports = per_channel(board_enable_port),
         .device = "board switch and interrupt enable",
         .read = board_switch_read,
         .write = board_enable_write},
        {.ports = per_channel(board_data_port),
         .device = "board 8251A data",
         .read = usart_data_read<channel_board_0>,
         .write = usart_data_write<channel_board_0>},
        {.ports = per_channel(board_control_port),
         .device = "board 8251A status and control",
         .read = usart_status_read<channel_board_0>,
         .write = usart_control_write<channel_board_0>},
        {.ports = per_channel(board_rate_port), .device = "board rate", .write = board_rate_write},
        {.ports = per_channel(board_setup_port),
         .device = "board set-up",
         .write = board_setup_write},
    };

    // The system board's ports first; the board's only where it is and at its address.
    static port_match decode(const board_settings& b, std::uint16_t port) {
        const port_match on_system = find_port(system, port);
        if (on_system.entry != nullptr || !b.present || (port >> board_address_shift) != b.address)
            return on_system;
        return find_port(board, static_cast<std::uint16_t>(port & board_offset_mask));
    }
    static_assert(ports_disjoint(system) && ports_disjoint(board));
};

machine::machine(const machine_settings& settings)
    : settings_(settings), dev_(std::make_unique<machine_devices>(clock_, settings_, intr_)),
      display_(display_rate_from_flags(settings.bios_0459, settings.bios_0501, settings.bios_053c,
                                       settings.bios_054c)) {
    clock_.set_pacing(settings_.pacing);
    reset();
}

machine::~machine() {
    for (int ch = 0; ch < channel_count; ++ch)
        dev_->line(ch).unplug();
    if (installed_machine_ptr == this)
        installed_machine_ptr = nullptr;
}

void machine::reset() {
    dev_->reset(settings_);
    bios_.fill(0);
    bios_[bios_off_0459 - bios_area_start] = settings_.bios_0459;
    bios_[bios_off_0500 - bios_area_start] = settings_.bios_0500;
    bios_[bios_off_0501 - bios_area_start] = settings_.bios_0501;
    bios_[bios_off_053c - bios_area_start] = settings_.bios_053c;
    bios_[bios_off_054c - bios_area_start] = settings_.bios_054c;
    display_.set_rate(display_rate_from_flags(settings_.bios_0459, settings_.bios_0501,
                                              settings_.bios_053c, settings_.bios_054c));
    if_ = true;
    last_read_ = no_status_read;
}

void machine::spend(machine_time_ns cost) {
    spend_to(clock_.now() + cost);
}

void machine::spend_to(machine_time_ns t) {
    if (!(if_ && intr_) && clock_.advance_fast(t))
        return;
    run_until(t);
}

void machine::run_until(machine_time_ns t) {
    for (;;) {
        // A request that stays asserted however often it is served (a level-triggered
        // storm) still lets the clock reach `t`: each handler run costs time.
        if (if_ && intr_ && clock_.now() < t) {
            deliver_one();
            continue;
        }
        if (clock_.run_next(t))
            continue;
        if (clock_.advance_to(t))
            return;
    }
}

// As on the processor, at most one interrupt is taken between two instructions: after an
// interrupt return the next instruction always runs.
void machine::deliver_pending() {
    if (if_ && intr_)
        deliver_one();
}

void machine::deliver_one() {
    const int level = dev_->master.acknowledge();
    if (level < 0)
        return;
    std::uint8_t vector = dev_->master.vector_of(level);
    if (dev_->master.is_cascade_line(level)) {
        const int slave_level = dev_->slave.acknowledge();
        // A request gone before the acknowledge reads as the slave's IR7 (spurious).
        vector = dev_->slave.vector_of(slave_level < 0 ? vectors_per_pic - 1 : slave_level);
    }
    const interrupt_handler h = dev_->vectors[vector];
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::interrupt_enter, 0, vector, h});
    ++delivered_;
    if_ = false;
    spend(interrupt_entry_ns);
    // The handler's platform operations reach the machine it runs on.
    machine* const previous = installed_machine_ptr;
    installed_machine_ptr = this;
    if (h)
        h();
    installed_machine_ptr = previous;
    spend(interrupt_return_ns);
    log_.add({clock_.now(), access_kind::interrupt_return, 0, vector, h});
    if_ = true;
}

// Runs events in order until `t`, or until one interrupt has run (the clock then stands
// at its handler's return).
void machine::run_until_interrupt(machine_time_ns t) {
    for (;;) {
        if (if_ && intr_ && clock_.now() < t) {
            deliver_one();
            return;
        }
        if (clock_.run_next(t))
            continue;
        if (clock_.advance_to(t))
            return;
    }
}

// A poll runs the clock to the next change of a bit the port returns, serving what falls
// due on the way; after an interrupt on the way the loop's next read is the one at the
// handler's return, so the read returns the value of that moment.
std::uint8_t machine::display_read() {
    const machine_time_ns t = clock_.now();
    std::uint8_t value = display_status_at(t);
    if (value != last_read_) {
        log_.add({t, access_kind::port_in, display_status_port, value, nullptr});
        spend(port_access_ns);
        return display_read_done(value);
    }
    machine_time_ns until = t + port_access_ns;
    if (display_.segment_end() > until)
        until = display_.segment_end();
    run_until_interrupt(until);
    value = display_status_at(clock_.now());
    log_.add({clock_.now(), access_kind::port_in, display_status_port, value, nullptr});
    return display_read_done(value);
}

std::uint8_t machine::port_in_decoded(std::uint16_t port) {
    if (if_ && intr_)
        deliver_pending();
    const port_match p = port_map::decode(settings_.board, port);
    if (p.entry != nullptr && p.entry->read_polls)
        return p.entry->read(*this, p.unit);
    last_read_ = no_status_read;
    const std::uint8_t value = p.entry != nullptr && p.entry->read != nullptr
                                   ? p.entry->read(*this, p.unit)
                                   : unclaimed_read;
    log_.add({clock_.now(), access_kind::port_in, port, value, nullptr});
    spend(port_access_ns);
    return value;
}

void machine::port_out(std::uint16_t port, std::uint8_t value) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::port_out, port, value, nullptr});
    const port_match p = port_map::decode(settings_.board, port);
    if (p.entry == nullptr) {
        spend(port_access_ns);
        return;
    }
    if (p.entry->write != nullptr)
        p.entry->write(*this, p.unit, value);
    spend(p.entry->write_ns);
}

void machine::interrupts_off() {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::interrupts_off, 0, 0, nullptr});
    if_ = false;
    spend(flag_change_ns);
}

void machine::interrupts_on() {
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::interrupts_on, 0, 0, nullptr});
    if_ = true;
    spend(flag_change_ns);
    deliver_pending();
}

interrupt_handler machine::get_vector(std::uint8_t vector) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    const interrupt_handler h = dev_->vectors[vector];
    log_.add({clock_.now(), access_kind::get_vector, 0, vector, h});
    spend(settings_.dos_call_ns);
    return h;
}

void machine::set_vector(std::uint8_t vector, interrupt_handler handler) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::set_vector, 0, vector, handler});
    dev_->vectors[vector] = handler;
    spend(settings_.dos_call_ns);
}

std::uint8_t machine::bios_byte_decoded(std::uint16_t offset) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    const std::uint8_t value = bios_area_byte(offset);
    log_.add({clock_.now(), access_kind::bios_read, offset, value, nullptr});
    spend(bios_read_ns);
    return value;
}

std::uint16_t machine::bios_word(std::uint16_t offset) {
    const std::uint8_t low = bios_byte(offset);
    const std::uint8_t high = bios_byte(static_cast<std::uint16_t>(offset + 1));
    return static_cast<std::uint16_t>(low | (high << 8));
}

void machine::set_bios_byte(std::uint16_t offset, std::uint8_t value) {
    if (offset < bios_area_start || offset >= bios_area_start + bios_area_size)
        return;
    auto& b = bios_;
    b[offset - bios_area_start] = value;
    display_.set_rate(display_rate_from_flags(
        b[bios_off_0459 - bios_area_start], b[bios_off_0501 - bios_area_start],
        b[bios_off_053c - bios_area_start], b[bios_off_054c - bios_area_start]));
}

std::uint8_t machine::key_waiting() {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    const std::uint8_t value = dev_->key_count != 0 ? key_waiting_yes : 0;
    log_.add({clock_.now(), access_kind::key_waiting, 0, value, nullptr});
    spend(settings_.dos_call_ns);
    return value;
}

std::uint8_t machine::read_key() {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    machine_devices& d = *dev_;
    while (d.key_count == 0) {
        if (clock_.pacing() == clock_pacing::virtual_time && !clock_.has_events())
            break;
        run_until(clock_.has_events() ? clock_.next_event_time() : clock_.now() + key_wait_step_ns);
    }
    std::uint8_t key = 0;
    if (d.key_count != 0) {
        key = d.keys[d.key_head];
        d.key_head = (d.key_head + 1) % key_queue_capacity;
        --d.key_count;
    }
    log_.add({clock_.now(), access_kind::read_key, 0, key, nullptr});
    spend(settings_.dos_call_ns);
    return key;
}

void machine::io_pause() {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::io_pause, 0, 0, nullptr});
    spend(io_pause_ns);
}

cable& machine::line(int channel) {
    if (channel < 0 || channel >= channel_count)
        channel = channel_builtin;
    return dev_->line(channel);
}

bool machine::push_key(std::uint8_t key) {
    machine_devices& d = *dev_;
    if (d.key_count == key_queue_capacity)
        return false;
    d.keys[(d.key_head + d.key_count) % key_queue_capacity] = key;
    ++d.key_count;
    return true;
}

std::size_t machine::push_keys(const char* keys) {
    std::size_t taken = 0;
    for (const char* p = keys; *p != '\0'; ++p) {
        if (push_key(static_cast<std::uint8_t>(*p)))
            ++taken;
    }
    return taken;
}

std::size_t machine::keys_queued() const {
    return dev_->key_count;
}
