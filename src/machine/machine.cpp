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

// Ports.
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
constexpr std::uint16_t port_timer_1 = 0x73;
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

// The 8253's counters sit at every other port from 0x71; counter 2 clocks the built-in
// USART.
constexpr std::uint16_t timer_port_step = 2;
constexpr int baud_counter = 2;
constexpr int timer_counter(std::uint16_t port) {
    return (port - port_timer_0) / timer_port_step;
}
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

enum class board_reg : std::uint8_t { none, enable, data, control, rate, setup };
struct board_port {
    board_reg reg = board_reg::none;
    int k = 0;
};

board_port decode_board_port(const board_settings& b, std::uint16_t port) {
    if (!b.present || (port >> board_address_shift) != b.address)
        return {};
    const std::uint16_t offset = port & board_offset_mask;
    for (int k = 0; k < rs232c_board_channels; ++k) {
        if (offset == board_enable_port(k))
            return {board_reg::enable, k};
        if (offset == board_data_port(k))
            return {board_reg::data, k};
        if (offset == board_control_port(k))
            return {board_reg::control, k};
        if (offset == board_rate_port(k))
            return {board_reg::rate, k};
        if (offset == board_setup_port(k))
            return {board_reg::setup, k};
    }
    return {};
}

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

} // namespace

machine_devices::machine_devices(machine_clock& c, const machine_settings& s, bool& intr_out)
    : clock(c), settings(s), intr(intr_out), line0(c, wire_cable(*this, 0)),
      line1(c, wire_cable(*this, 1)), line2(c, wire_cable(*this, 2)), usart0(c, line0),
      usart1(c, line1), usart2(c, line2), timer(c, timer_hz(s.timer)), sysport(s.port_c) {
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
    if (port == display_status_port)
        return display_read();
    last_read_ = no_status_read;
    machine_devices& d = *dev_;
    std::uint8_t value = unclaimed_read;
    switch (port) {
    case port_pic_master_cmd:
        value = d.master.read(false);
        break;
    case port_pic_master_imr:
        value = d.master.read(true);
        break;
    case port_pic_slave_cmd:
        value = d.slave.read(false);
        break;
    case port_pic_slave_imr:
        value = d.slave.read(true);
        break;
    case port_usart_data:
        value = d.usart0.read_data();
        break;
    case port_usart_control:
        value = d.usart0.read_status();
        break;
    case port_sys_b:
        value = d.sysport.read_b();
        break;
    case port_sys_c:
        value = d.sysport.read_c();
        break;
    case port_system_42:
        value = static_cast<std::uint8_t>(
            (settings_.port_42_other & static_cast<std::uint8_t>(~sys_42_timer_1_9968)) |
            (settings_.timer == timer_clock::mhz_1_9968 ? sys_42_timer_1_9968 : 0));
        break;
    case port_timer_0:
    case port_timer_1:
    case port_timer_2:
        value = d.timer.read_counter(timer_counter(port));
        break;
    default: {
        const board_port b = decode_board_port(settings_.board, port);
        switch (b.reg) {
        case board_reg::enable:
            value = d.board.read_switch(b.k);
            break;
        case board_reg::data:
            value = d.usart(channel_board_0 + b.k).read_data();
            break;
        case board_reg::control:
            value = d.usart(channel_board_0 + b.k).read_status();
            break;
        case board_reg::rate:
        case board_reg::setup:
        case board_reg::none:
            break; // write-only or nothing there: the bus floats
        }
        break;
    }
    }
    log_.add({clock_.now(), access_kind::port_in, port, value, nullptr});
    spend(port_access_ns);
    return value;
}

void machine::port_out(std::uint16_t port, std::uint8_t value) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::port_out, port, value, nullptr});
    machine_devices& d = *dev_;
    switch (port) {
    case port_pic_master_cmd:
        d.master.write(false, value);
        break;
    case port_pic_master_imr:
        d.master.write(true, value);
        break;
    case port_pic_slave_cmd:
        d.slave.write(false, value);
        break;
    case port_pic_slave_imr:
        d.slave.write(true, value);
        break;
    case port_usart_data:
        d.usart0.write_data(value);
        break;
    case port_usart_control:
        d.usart0.write_control(value);
        break;
    case port_sys_c:
        d.sysport.write_c(value);
        break;
    case port_sys_control:
        d.sysport.write_control(value);
        break;
    case port_timer_0:
    case port_timer_1:
    case port_timer_2:
        d.timer.write_counter(timer_counter(port), value);
        break;
    case port_timer_control:
        d.timer.write_control(value);
        break;
    case port_wait:
    case port_wait_alt:
        ++wait_writes_;
        spend(wait_port_write_ns);
        return;
    default: {
        const board_port b = decode_board_port(settings_.board, port);
        switch (b.reg) {
        case board_reg::enable:
            d.board.write_enable(b.k, value);
            break;
        case board_reg::data:
            d.usart(channel_board_0 + b.k).write_data(value);
            break;
        case board_reg::control:
            d.usart(channel_board_0 + b.k).write_control(value);
            break;
        case board_reg::rate:
            d.board.write_rate(b.k, value);
            break;
        case board_reg::setup:
            d.board.write_setup(b.k, value);
            break;
        case board_reg::none:
            break;
        }
        break;
    }
    }
    spend(port_access_ns);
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
    spend(dos_call_ns);
    return h;
}

void machine::set_vector(std::uint8_t vector, interrupt_handler handler) {
    if (if_ && intr_)
        deliver_pending();
    last_read_ = no_status_read;
    log_.add({clock_.now(), access_kind::set_vector, 0, vector, handler});
    dev_->vectors[vector] = handler;
    spend(dos_call_ns);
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
    spend(dos_call_ns);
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
    spend(dos_call_ns);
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
