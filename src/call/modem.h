// The command exchange with the modem: opening and closing the modem line on the configured
// channel, handing a command to the modem, and checking that the modem answered at all.
#pragma once

// 0 when the line is open; -1 when it is not (the reason is printed).
int modem_line_open();
// Drops what the modem still sent, resets the channel's errors, closes it, pauses 100 ms.
void modem_line_close();
// Drops what the modem sent before, queues the NUL-terminated command (its closing "\r"
// included), waiting for room in the ring while it is full, and pauses one second.
void modem_send(const char* cmd);
// 0 when a byte from the modem arrives within about three seconds; 1 (with a message) if not.
int modem_await_reply();
