// Key-at-a-time mode of the host terminal: ICANON and ECHO off, VMIN and VTIME 0 so that a
// read returns what has been typed without waiting; ISIG stays on, so Ctrl-C still raises
// SIGINT, which the break handling turns into Escape.
#include "platform/terminal.h"

#include <csignal>
#include <cstdlib>
#include <termios.h>
#include <unistd.h>

namespace {

termios saved_settings{};
// Both read and written by the signal handlers.
volatile std::sig_atomic_t active = 0;
// Set while the program is stopped (Ctrl-Z), or continued in the background, with the
// terminal given back.
volatile std::sig_atomic_t suspended = 0;
bool exit_hook_registered = false;

void restore_at_exit() {
    terminal_restore();
}

// A background job changing its controlling terminal would be stopped (SIGTTOU), so the
// terminal is left alone then; a terminal that is not the controlling one has no such rule.
bool in_foreground() {
    const pid_t group = ::tcgetpgrp(STDIN_FILENO);
    return group < 0 || group == ::getpgrp();
}

bool apply_key_mode() {
    termios keys = saved_settings;
    keys.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    keys.c_cc[VMIN] = 0;
    keys.c_cc[VTIME] = 0;
    return ::tcsetattr(STDIN_FILENO, TCSANOW, &keys) == 0;
}

} // namespace

bool terminal_setup() {
    if (active || !::isatty(STDIN_FILENO)) {
        return active;
    }
    if (!in_foreground()) {
        return false;
    }
    if (::tcgetattr(STDIN_FILENO, &saved_settings) != 0) {
        return false;
    }
    if (!exit_hook_registered) {
        std::atexit(restore_at_exit);
        exit_hook_registered = true;
    }
    if (!apply_key_mode()) {
        return false;
    }
    active = 1;
    return true;
}

// The settings go back even when the program ends in the background: there a change of the
// terminal would stop it (SIGTTOU) or fail, unless SIGTTOU is blocked, as job-control shells
// block it for the same change.
void terminal_restore() {
    suspended = 0;
    if (!active) {
        return;
    }
    active = 0;
    sigset_t ttou;
    sigset_t previous;
    sigemptyset(&ttou);
    sigaddset(&ttou, SIGTTOU);
    ::sigprocmask(SIG_BLOCK, &ttou, &previous);
    ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_settings);
    ::sigprocmask(SIG_SETMASK, &previous, nullptr);
}

void terminal_suspend() {
    if (!active) {
        return;
    }
    terminal_restore();
    suspended = 1;
}

// Continued in the background (bg), the terminal is not ours to change: it is taken again
// when a later continue finds the program in the foreground (fg). A shell may also have
// set its own modes while the program was stopped by a signal it cannot catch, so an active
// terminal has the key mode set again.
void terminal_resume() {
    if ((!suspended && !active) || !in_foreground()) {
        return;
    }
    if (apply_key_mode()) {
        suspended = 0;
        active = 1;
    }
}

bool terminal_active() {
    return active != 0;
}

std::size_t terminal_read_keys(std::uint8_t* out, std::size_t max) {
    if (!active || max == 0) {
        return 0;
    }
    const ssize_t got = ::read(STDIN_FILENO, out, max);
    return got > 0 ? static_cast<std::size_t>(got) : 0;
}
