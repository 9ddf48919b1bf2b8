// The phase of the call under way, live on a terminal: when standard output and standard
// error are one terminal, the nickname, what the call is doing and a countdown of the wait
// or the delay stand beside the console's progress line ("taro: waiting for the centre,
// 7 s"), on standard error, and are taken off before the console or the report writes.
#pragma once

#include "account/account.h"
#include "report/report_stream.h"

// Shows the phases on `stream` if it shares the terminal with the console; nullptr stops.
void live_start(report_stream* stream);
// Nickname `n` sent the command `a`: its phase from now on.
void live_command(const nickname_account& n, const command_answer& a);
// The nickname's call is over: no phase until its next command.
void live_clear();

// The text of a phase: the nickname, what the call does after `role`, and the whole
// seconds left of the wait or the delay (none when negative).
std::string live_text(const std::string& nickname, command_role role, int seconds_left);
