// Host keys into the machine's DOS key queue, and the program's console set-up. A break
// request that finds the queue full waits for room, so it is never lost the way a typed key
// beyond the buffer is.
#include "platform/host_console.h"

#include "machine/machine.h"
#include "platform/break_signals.h"
#include "platform/console_charset.h"
#include "platform/terminal.h"

bool host_console_setup() {
    if (!console_charset_setup()) {
        return false;
    }
    terminal_setup();
    break_signals_install();
    return true;
}

void host_keys_pump(machine& m) {
    // The Escape poll comes after every millisecond of a wait: most often there is nothing.
    if (!break_request_pending() && !terminal_active()) {
        return;
    }
    std::size_t room = key_queue_capacity - m.keys_queued();
    if (room == 0) {
        return;
    }
    if (break_request_take()) {
        m.push_key(break_key);
        --room;
    }
    std::uint8_t keys[key_queue_capacity];
    const std::size_t n = terminal_read_keys(keys, room);
    for (std::size_t i = 0; i < n; ++i) {
        m.push_key(keys[i]);
    }
}
