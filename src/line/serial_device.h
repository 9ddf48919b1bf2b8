// A serial device of the host (a USB adapter, a built-in port, a pty) as the outside line of
// the cable: locked and opened for this program alone, set to what the emulated USART is
// programmed for, and put back as it was found on every way out, DTR dropped.
#pragma once

#include "line/line_port.h"
#include "line/uucp_lock.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <termios.h>

enum class serial_open_result {
    ok,
    missing,      // no such file
    not_terminal, // the file is not a serial device
    in_use,       // another program has it open for itself, or holds its lock
    failed,       // anything else; `error` says what
};

struct serial_open_error {
    serial_open_result result = serial_open_result::ok;
    int error = 0;     // errno value for `failed`
    long holder = 0;   // the process holding a lock or the flock, 0 when unknown
    bool lock = false; // true when `failed` came from a lock file
    // The lock file that refused the open: held, naming no process, unreadable (`in_use`), or
    // stale and not removable (`failed`, `holder` its ended process); empty when none did.
    char lock_file[uucp_lock_path_size] = {};
    // Set by a successful open too: the lock directory is missing or cannot be searched, so
    // no lock file was written (the flock and the exclusive open still hold).
    bool no_lock_dir = false;
};

// The warning for an open without lock files, ending in "\n".
void serial_lock_dir_warning(const char* device, const char* lock_dir, char* out,
                             std::size_t out_size);

// The start-up error line for a failed open, ending in "\a\n".
void serial_open_message(const serial_open_error& err, const char* device, const char* lock_dir,
                         char* out, std::size_t out_size);

// Reads the terminal driver's marked input stream (PARMRK): 0xFF 0xFF is the byte 0xFF,
// 0xFF 0x00 0x00 is a break, 0xFF 0x00 c is c received with a parity or framing error.
// Keeps its state across reads, since a mark may be split between two.
class parmrk_decoder {
  public:
    // Decodes `count` raw bytes into `out` (room for `max`, which must be at least `count`);
    // returns how many inputs were written.
    std::size_t decode(const std::uint8_t* raw, std::size_t count, line_input* out,
                       std::size_t max);

  private:
    enum class state : std::uint8_t { plain, marked, marked_zero };
    state state_ = state::plain;
};

class serial_device final : public line_port {
  public:
    // Locks `device` in `lock_dir` under every name of uucp_lock_names_of (no lock file when
    // that directory is missing or cannot be searched), opens it, takes its flock and makes
    // the open exclusive, raw, 1200 bit/s 8N1, ignoring its carrier for the open and
    // hanging up on close. On failure returns null with `err` filled, the device untouched.
    static std::unique_ptr<serial_device> open(const char* device, const char* lock_dir,
                                               serial_open_error& err);
    ~serial_device() override;

    serial_device(const serial_device&) = delete;
    serial_device& operator=(const serial_device&) = delete;

    int fd() const override { return lost_ != 0 ? -1 : fd_; }
    int lost() const override { return lost_; }
    void set_format(const line_format& format) override;
    void set_outputs(bool dtr, bool rts) override;
    void set_break(bool on) override;
    modem_inputs inputs() override;
    std::size_t write(const std::uint8_t* bytes, std::size_t count) override;
    std::size_t read(line_input* into, std::size_t max) override;
    void close() override;

    // True when the device reports its modem lines (a pty does not).
    bool reports_modem_lines() const { return reports_lines_; }
    // The lock files while held (empty entries are not held).
    const uucp_lock& locks() const { return lock_; }

    // Closes the open device at once, dropping DTR and restoring its settings (the flock goes
    // with the descriptor), and removes its lock files. Uses only calls that are safe in a signal
    // handler.
    static void emergency_close();

    // Sets speed, character size, parity and stop bits of `t` for `format`.
    static void apply_format(termios& t, const line_format& format);

    // The standard speed nearest to a bit rate (the driver may program a divisor that gives a
    // rate slightly off the standard one).
    static speed_t speed_for(std::uint32_t bit_rate);

  private:
    serial_device() = default;
    void mark_lost(int error);

    int fd_ = -1;
    int lost_ = 0;
    bool reports_lines_ = true;
    termios saved_{};
    termios current_{};
    uucp_lock lock_{};
    parmrk_decoder decoder_{};
};
