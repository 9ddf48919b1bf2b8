// A host serial device behind the cable: UUCP locks, flock, exclusive non-blocking open
// (TIOCEXCL), raw termios with break and error marking (PARMRK), modem lines through
// TIOCMGET/TIOCMBIS/ TIOCMBIC, break through TIOCSBRK/TIOCCBRK, and the saved settings put back on
// close.
#include "line/serial_device.h"

#include "line/device_flock.h"

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace {

// The marks of the PARMRK stream.
constexpr std::uint8_t mark_byte = 0xFF;
constexpr std::uint8_t mark_error = 0x00;

// How long close waits for bytes still in the driver's output queue before it drops them.
constexpr int drain_limit_ms = 500;
constexpr int drain_step_ms = 10;

struct speed_entry {
    std::uint32_t rate;
    speed_t code;
};

constexpr std::array<speed_entry, 18> standard_speeds{{
    {50, B50},
    {75, B75},
    {110, B110},
    {134, B134},
    {150, B150},
    {200, B200},
    {300, B300},
    {600, B600},
    {1200, B1200},
    {1800, B1800},
    {2400, B2400},
    {4800, B4800},
    {9600, B9600},
    {19200, B19200},
    {38400, B38400},
    {57600, B57600},
    {115200, B115200},
    {230400, B230400},
}};

// What a signal handler needs to close the device: copies, so that it reads nothing that
// the main line is changing.
struct emergency_slot {
    volatile int fd = -1;
    termios saved{};
    uucp_lock lock{};
};
emergency_slot emergency;

void sleep_ms(int ms) {
    const timespec ts{0, static_cast<long>(ms) * 1'000'000L};
    ::nanosleep(&ts, nullptr);
}

// Puts a device back: DTR and RTS dropped so that the modem hangs up, pending output
// discarded, the saved settings restored and the exclusive mode lifted. Signal-safe.
void put_back(int fd, const termios& saved) {
    const int lines = TIOCM_DTR | TIOCM_RTS;
    ::ioctl(fd, TIOCMBIC, &lines);
    ::tcflush(fd, TCIOFLUSH);
    ::tcsetattr(fd, TCSANOW, &saved);
    ::ioctl(fd, TIOCNXCL);
    ::close(fd);
}

// A device held by a process, or by a lock file that names none or cannot be read (which is
// never taken: a program may be writing it, or its holder is unknown).
void in_use_message(const serial_open_error& err, const char* device, char* out,
                    std::size_t out_size) {
    if (err.holder != 0) {
        std::snprintf(out, out_size, "Serial device %s is in use by process %ld.\a\n", device,
                      err.holder);
    } else if (err.lock_file[0] == '\0') {
        std::snprintf(out, out_size, "Serial device %s is in use.\a\n", device);
    } else if (err.error != 0) {
        std::snprintf(out, out_size,
                      "Serial device %s is in use: lock file %s cannot be read: %s.\a\n", device,
                      err.lock_file, std::strerror(err.error));
    } else {
        std::snprintf(out, out_size,
                      "Serial device %s is in use: lock file %s names no process (taken for "
                      "stale when a minute old).\a\n",
                      device, err.lock_file);
    }
}

// A stale lock in a directory where only its owner may remove it (a sticky /var/lock).
void stale_kept_message(const serial_open_error& err, char* out, std::size_t out_size) {
    if (err.holder != 0) {
        std::snprintf(out, out_size,
                      "Cannot remove stale lock %s of ended process %ld: %s. Remove it as its "
                      "owner or as root.\a\n",
                      err.lock_file, err.holder, std::strerror(err.error));
    } else {
        std::snprintf(out, out_size,
                      "Cannot remove stale lock %s, which names no process: %s. Remove it as "
                      "its owner or as root.\a\n",
                      err.lock_file, std::strerror(err.error));
    }
}

} // namespace

void serial_open_message(const serial_open_error& err, const char* device, const char* lock_dir,
                         char* out, std::size_t out_size) {
    switch (err.result) {
    case serial_open_result::ok:
        std::snprintf(out, out_size, "%s", "");
        return;
    case serial_open_result::missing:
        std::snprintf(out, out_size, "Serial device %s not found.\a\n", device);
        return;
    case serial_open_result::not_terminal:
        std::snprintf(out, out_size, "%s is not a serial device.\a\n", device);
        return;
    case serial_open_result::in_use:
        in_use_message(err, device, out, out_size);
        return;
    case serial_open_result::failed:
        if (err.lock_file[0] != '\0') {
            stale_kept_message(err, out, out_size);
        } else if (err.lock) {
            std::snprintf(out, out_size, "Cannot lock serial device %s in %s: %s.\a\n", device,
                          lock_dir, std::strerror(err.error));
        } else {
            std::snprintf(out, out_size, "Cannot open serial device %s: %s.\a\n", device,
                          std::strerror(err.error));
        }
        return;
    }
}

void serial_lock_dir_warning(const char* device, const char* lock_dir, char* out,
                             std::size_t out_size) {
    std::snprintf(out, out_size,
                  "kelvadin: warning: lock directory %s is missing or cannot be searched: %s has "
                  "no lock file (its flock and the exclusive open still hold)\n",
                  lock_dir, device);
}

std::size_t parmrk_decoder::decode(const std::uint8_t* raw, std::size_t count, line_input* out,
                                   std::size_t max) {
    std::size_t n = 0;
    auto emit = [&](bool is_break, std::uint8_t byte) {
        if (n < max) {
            out[n++] = line_input{is_break, byte};
        }
    };
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t c = raw[i];
        switch (state_) {
        case state::plain:
            if (c == mark_byte) {
                state_ = state::marked;
            } else {
                emit(false, c);
            }
            break;
        case state::marked:
            if (c == mark_error) {
                state_ = state::marked_zero;
            } else {
                // 0xFF 0xFF is a received 0xFF; anything else after a lone 0xFF is taken as
                // the plain bytes it is.
                emit(false, mark_byte);
                if (c != mark_byte) {
                    emit(false, c);
                }
                state_ = state::plain;
            }
            break;
        case state::marked_zero:
            if (c == 0) {
                emit(true, 0);
            } else {
                emit(false, c);
            }
            state_ = state::plain;
            break;
        }
    }
    return n;
}

speed_t serial_device::speed_for(std::uint32_t bit_rate) {
    const speed_entry* best = &standard_speeds[0];
    double best_ratio = 0;
    for (const speed_entry& entry : standard_speeds) {
        const double hi = entry.rate > bit_rate ? entry.rate : bit_rate;
        const double lo = entry.rate > bit_rate ? bit_rate : entry.rate;
        const double ratio = lo / hi;
        if (ratio > best_ratio) {
            best_ratio = ratio;
            best = &entry;
        }
    }
    return best->code;
}

namespace {

// The device must exist and be a character device before its lock is taken.
bool check_device(const char* device, serial_open_error& err) {
    struct stat st {};
    if (::stat(device, &st) != 0) {
        err.result = errno == ENOENT ? serial_open_result::missing : serial_open_result::failed;
        err.error = errno;
        return false;
    }
    if (!S_ISCHR(st.st_mode)) {
        err.result = serial_open_result::not_terminal;
        return false;
    }
    return true;
}

bool take_lock(uucp_lock& lock, const char* device, const char* lock_dir, serial_open_error& err) {
    int lock_error = 0;
    switch (uucp_lock_take(lock, device, lock_dir, lock_error)) {
    case uucp_lock_result::taken:
        return true;
    case uucp_lock_result::no_dir:
        err.no_lock_dir = true;
        return true;
    case uucp_lock_result::held:
        err.result = serial_open_result::in_use;
        err.error = lock_error;
        err.holder = lock.holder;
        std::memcpy(err.lock_file, lock.refusing, sizeof err.lock_file);
        return false;
    case uucp_lock_result::stale_kept:
        std::memcpy(err.lock_file, lock.refusing, sizeof err.lock_file);
        err.holder = lock.holder;
        [[fallthrough]];
    case uucp_lock_result::failed:
        err.result = serial_open_result::failed;
        err.error = lock_error;
        err.lock = true;
        return false;
    }
    return false;
}

// Opens the device for this program alone and reads its settings; -1 with `err` filled.
int open_exclusive(const char* device, termios& saved, serial_open_error& err) {
    // O_NONBLOCK: the open must not wait for a carrier; O_NOCTTY: the modem's hang-up must
    // not become this program's controlling-terminal hang-up.
    const int fd = ::open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        err.error = errno;
        // TIOCEXCL of another program makes our open fail with EBUSY.
        err.result = err.error == ENOENT  ? serial_open_result::missing
                     : err.error == EBUSY ? serial_open_result::in_use
                                          : serial_open_result::failed;
        return -1;
    }
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0) {
        ::close(fd);
        err.result = serial_open_result::not_terminal;
        err.error = ENOTTY;
        return -1;
    }
    // Before anything is changed: the device may be another program's.
    const device_flock_result flocked = device_flock_take(fd);
    if (flocked != device_flock_result::taken) {
        err.error = errno;
        ::close(fd);
        err.result = flocked == device_flock_result::held ? serial_open_result::in_use
                                                          : serial_open_result::failed;
        if (flocked == device_flock_result::held) {
            err.holder = device_flock_holder(device);
        }
        return -1;
    }
    if (::ioctl(fd, TIOCEXCL) != 0) {
        err.result = serial_open_result::failed;
        err.error = errno;
        ::close(fd);
        return -1;
    }
    return fd;
}

// The settings while the program has the device: raw, 1200 bit/s 8N1 until the driver
// programs the emulated USART.
termios raw_settings(const termios& saved) {
    termios raw = saved;
    ::cfmakeraw(&raw);
    // Breaks and bad characters are delivered in the marked stream, never as signals; the
    // carrier is read through the modem lines, not obeyed (CLOCAL), and the last close hangs
    // up (HUPCL). Flow control belongs to the emulated driver, which works RTS itself.
    raw.c_iflag &=
        ~static_cast<tcflag_t>(IGNBRK | BRKINT | IGNPAR | INPCK | ISTRIP | IXON | IXOFF | IXANY);
    raw.c_iflag |= PARMRK;
    raw.c_cflag &= ~static_cast<tcflag_t>(CRTSCTS);
    raw.c_cflag |= CLOCAL | CREAD | HUPCL;
    // With O_NONBLOCK, VMIN 1 makes an empty read EAGAIN, so that 0 means the line hung up.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    ::cfsetispeed(&raw, B1200);
    ::cfsetospeed(&raw, B1200);
    return raw;
}

} // namespace

std::unique_ptr<serial_device> serial_device::open(const char* device, const char* lock_dir,
                                                   serial_open_error& err) {
    err = serial_open_error{};
    if (!check_device(device, err)) {
        return nullptr;
    }
    std::unique_ptr<serial_device> dev(new serial_device());
    if (!take_lock(dev->lock_, device, lock_dir, err)) {
        return nullptr;
    }
    termios saved{};
    const int fd = open_exclusive(device, saved, err);
    if (fd < 0) {
        uucp_lock_release(dev->lock_);
        return nullptr;
    }
    const termios raw = raw_settings(saved);
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        err.result = serial_open_result::failed;
        err.error = errno;
        ::tcsetattr(fd, TCSANOW, &saved);
        ::ioctl(fd, TIOCNXCL);
        ::close(fd);
        uucp_lock_release(dev->lock_);
        return nullptr;
    }
    int lines = 0;
    dev->reports_lines_ = ::ioctl(fd, TIOCMGET, &lines) == 0;
    dev->fd_ = fd;
    dev->saved_ = saved;
    dev->current_ = raw;

    emergency.saved = saved;
    emergency.lock = dev->lock_;
    emergency.fd = fd;
    return dev;
}

serial_device::~serial_device() {
    close();
}

void serial_device::emergency_close() {
    const int fd = emergency.fd;
    emergency.fd = -1;
    if (fd >= 0) {
        put_back(fd, emergency.saved);
    }
    uucp_lock_release(emergency.lock);
}

void serial_device::mark_lost(int error) {
    if (lost_ == 0) {
        lost_ = error != 0 ? error : EIO;
    }
}

void serial_device::apply_format(termios& t, const line_format& format) {
    t.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CSTOPB);
    switch (format.data_bits) {
    case 5:
        t.c_cflag |= CS5;
        break;
    case 6:
        t.c_cflag |= CS6;
        break;
    case 7:
        t.c_cflag |= CS7;
        break;
    default:
        t.c_cflag |= CS8;
        break;
    }
    if (format.parity != line_parity::none) {
        t.c_cflag |= PARENB;
        // Parity errors are marked in the stream, as breaks are.
        t.c_iflag |= INPCK;
    } else {
        t.c_iflag &= ~static_cast<tcflag_t>(INPCK);
    }
    if (format.parity == line_parity::odd) {
        t.c_cflag |= PARODD;
    }
    // The host UART gives 1.5 stop bits for CSTOPB with 5-bit characters, 2 otherwise.
    if (format.stop_bits != line_stop_bits::one) {
        t.c_cflag |= CSTOPB;
    }
    const speed_t speed = speed_for(format.bit_rate);
    ::cfsetispeed(&t, speed);
    ::cfsetospeed(&t, speed);
}

void serial_device::set_format(const line_format& format) {
    if (fd_ < 0 || lost_ != 0) {
        return;
    }
    termios t = current_;
    apply_format(t, format);
    if (::tcsetattr(fd_, TCSANOW, &t) == 0) {
        current_ = t;
    }
}

void serial_device::set_outputs(bool dtr, bool rts) {
    if (fd_ < 0 || lost_ != 0 || !reports_lines_) {
        return;
    }
    const int up = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
    const int down = (dtr ? 0 : TIOCM_DTR) | (rts ? 0 : TIOCM_RTS);
    if (up != 0) {
        ::ioctl(fd_, TIOCMBIS, &up);
    }
    if (down != 0) {
        ::ioctl(fd_, TIOCMBIC, &down);
    }
}

void serial_device::set_break(bool on) {
    if (fd_ < 0 || lost_ != 0) {
        return;
    }
    // A pty has no break; the request then fails harmlessly.
    ::ioctl(fd_, on ? TIOCSBRK : TIOCCBRK);
}

modem_inputs serial_device::inputs() {
    // A lost device is a dead modem: nothing asserted.
    if (fd_ < 0 || lost_ != 0) {
        return modem_inputs{};
    }
    // A device without modem lines (a pty) stands for a modem that is always ready.
    if (!reports_lines_) {
        return modem_inputs{true, true, true, false};
    }
    int lines = 0;
    if (::ioctl(fd_, TIOCMGET, &lines) != 0) {
        if (errno == EIO || errno == ENXIO || errno == ENODEV) {
            mark_lost(errno);
        }
        return modem_inputs{};
    }
    return modem_inputs{(lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_CD) != 0,
                        (lines & TIOCM_RI) != 0};
}

std::size_t serial_device::write(const std::uint8_t* bytes, std::size_t count) {
    if (fd_ < 0 || lost_ != 0 || count == 0) {
        return 0;
    }
    const ssize_t sent = ::write(fd_, bytes, count);
    if (sent >= 0) {
        return static_cast<std::size_t>(sent);
    }
    if (errno != EAGAIN && errno != EINTR) {
        mark_lost(errno);
    }
    return 0;
}

std::size_t serial_device::read(line_input* into, std::size_t max) {
    if (fd_ < 0 || lost_ != 0 || max == 0) {
        return 0;
    }
    // Each marked input takes up to three raw bytes, so this many raw bytes always fit.
    std::uint8_t raw[256];
    const std::size_t want = max < sizeof raw ? max : sizeof raw;
    const ssize_t got = ::read(fd_, raw, want);
    if (got > 0) {
        return decoder_.decode(raw, static_cast<std::size_t>(got), into, max);
    }
    if (got == 0) {
        mark_lost(EIO); // hung up: the adapter is gone or the pty's other side closed
    } else if (errno != EAGAIN && errno != EINTR) {
        mark_lost(errno);
    }
    return 0;
}

void serial_device::close() {
    if (fd_ < 0) {
        return;
    }
    emergency.fd = -1;
    if (lost_ == 0) {
        // Let the last command leave before the hang-up, within a bound.
        for (int waited = 0; waited < drain_limit_ms; waited += drain_step_ms) {
            int queued = 0;
            if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued == 0) {
                break;
            }
            sleep_ms(drain_step_ms);
        }
    }
    put_back(fd_, saved_);
    fd_ = -1;
    uucp_lock_release(lock_);
    for (char* path : emergency.lock.path) {
        path[0] = '\0';
    }
}
