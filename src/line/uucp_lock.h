// The UUCP lock of a serial device, as serial programs on Linux share a port: a file
// LCK..name in the lock directory holding the owner's process id as ten ASCII digits and a
// line feed. A lock whose process is gone is stale and is taken over.
#pragma once

#include <cstddef>

// Where lock files go unless the environment says otherwise.
inline constexpr const char* uucp_lock_default_dir = "/var/lock";
// The environment variable that names another lock directory (for tests, or a system that
// keeps its locks elsewhere).
inline constexpr const char* uucp_lock_dir_variable = "KVDLOCKDIR";

enum class uucp_lock_result {
    taken,  // the lock file is ours
    no_dir, // the lock directory does not exist: nobody locks there, nothing was written
    held,   // a live process holds the device
    failed, // the lock file could not be written or read
};

struct uucp_lock {
    char path[512] = {}; // the lock file while held, empty otherwise
    long holder = 0;     // the other process's id when the result is `held`
};

// The lock file name for a device: LCK.. followed by the device's path below /dev with each
// "/" read as "_" (so /dev/ttyUSB0 gives LCK..ttyUSB0 and /dev/pts/3 gives LCK..pts_3).
// Symbolic links are followed first, so two names of one device share one lock. Returns
// false when the name does not fit `out`.
bool uucp_lock_name(const char* device, char* out, std::size_t out_size);

// The lock directory: the environment variable's value when set and not empty, else the
// default.
const char* uucp_lock_dir();

// Takes the lock of `device` in `dir` for this process. On `failed`, `error` holds the
// reason (an errno value) for the caller's message.
uucp_lock_result uucp_lock_take(uucp_lock& lock, const char* device, const char* dir, int& error);

// Removes the lock file if it is still ours. Safe to call from a signal handler (it only
// reads the stored path and calls unlink), and safe to call twice.
void uucp_lock_release(uucp_lock& lock);
