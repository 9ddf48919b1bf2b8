// The platform operations on this host: each forwards to the installed emulated PC-9800,
// whose processor side behaves as the machine and DOS do.
#include "platform/platform.h"

#include "machine/machine.h"
#include "platform/host_console.h"

void port_out(std::uint16_t port, std::uint8_t value) {
    installed_machine()->port_out(port, value);
}

void interrupts_off() {
    installed_machine()->interrupts_off();
}

void interrupts_on() {
    installed_machine()->interrupts_on();
}

interrupt_handler get_vector(std::uint8_t vector) {
    return installed_machine()->get_vector(vector);
}

void set_vector(std::uint8_t vector, interrupt_handler handler) {
    installed_machine()->set_vector(vector, handler);
}

std::uint16_t bios_word(std::uint16_t offset) {
    return installed_machine()->bios_word(offset);
}

// The host's terminal keys and break requests join the DOS key queue here, where DOS too
// would notice a pending break (function 0Bh).
std::uint8_t key_waiting() {
    machine* m = installed_machine();
    host_keys_pump(*m);
    return m->key_waiting();
}

std::uint8_t read_key() {
    machine* m = installed_machine();
    host_keys_pump(*m);
    return m->read_key();
}

void io_pause() {
    installed_machine()->io_pause();
}

std::uint32_t dos_time_s() {
    return installed_machine()->dos_time_s();
}
