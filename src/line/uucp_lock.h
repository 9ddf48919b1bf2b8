// The UUCP locks of a serial device, as serial programs on Linux share a port: files LCK..name
// in the lock directory holding the owner's process id as ten ASCII digits and a line feed,
// one under every name the neighbouring programs give the device. A lock whose process is gone,
// or one naming no process that is older than a minute, is stale and is taken over.
#pragma once

#include <cstddef>

// Where lock files go unless the environment says otherwise.
inline constexpr const char* uucp_lock_default_dir = "/var/lock";
// The environment variable that names another lock directory (for tests, or a system that
// keeps its locks elsewhere).
inline constexpr const char* uucp_lock_dir_variable = "KVDLOCKDIR";

// The most names one device is locked under, and the room for each.
inline constexpr std::size_t uucp_lock_name_count = 4;
inline constexpr std::size_t uucp_lock_name_size = 256;
inline constexpr std::size_t uucp_lock_path_size = 512;
// A lock file naming no process (empty, or not a pid record) may be another program's lock
// while it is written; once older than this it is taken for stale, as cu takes it.
inline constexpr long uucp_lock_unnamed_stale_s = 60;

enum class uucp_lock_result {
    taken,      // every lock file is ours
    no_dir,     // the lock directory is missing or cannot be searched: nothing was written
    held,       // a live process holds the device under one of its names (another user's too), or
                // a lock file names no process and is younger than a minute, or cannot be read
    stale_kept, // a stale lock could not be removed (another user's file in a sticky directory)
    failed,     // a lock file could not be written
};

// The lock file names of a device, each "LCK.." and a name, every name once:
// - the device's resolved path below /dev with each "/" read as "_" (/dev/pts/3 gives
//   LCK..pts_3), what this program has always written;
// - the name as given, the way minicom takes it: below /dev as above, elsewhere its last part
//   (/dev/ttyKVD0 gives LCK..ttyKVD0, /home/me/modem gives LCK..modem);
// - the last part of the name as given, the way cu takes it (/dev/pts/3 gives LCK..3);
// - the last part of the resolved path, what cu writes when given the device behind a
//   symbolic link.
struct uucp_lock_names {
    char name[uucp_lock_name_count][uucp_lock_name_size] = {};
    std::size_t count = 0;
};

// Fills `names` for `device`; false when a name does not fit.
bool uucp_lock_names_of(const char* device, uucp_lock_names& names);

// The process id a lock file's `size` bytes hold, 0 when none: the ASCII form first (blanks,
// one to ten digits, then a line feed or the end of the file); else, in a file of exactly
// four bytes, the binary int of old programs. Safe in a signal handler.
long uucp_lock_read_pid(const char* bytes, std::size_t size);

struct uucp_lock {
    // The lock files while held (empty entries are not taken).
    char path[uucp_lock_name_count][uucp_lock_path_size] = {};
    // When the result is `held` or `stale_kept`: the other process's id, 0 when the file
    // names none (or cannot be read), and the lock file that refused us.
    long holder = 0;
    char refusing[uucp_lock_path_size] = {};
};

// The lock directory: the environment variable's value when set and not empty, else the
// default.
const char* uucp_lock_dir();

// Takes the locks of `device` in `dir` for this process: all of them or, when one is held or
// fails, none (those taken first are removed again). On `failed` and `stale_kept`, `error`
// holds the reason (an errno value) for the caller's message; on `held`, the reason a lock
// file could not be read, or 0.
uucp_lock_result uucp_lock_take(uucp_lock& lock, const char* device, const char* dir, int& error);

// Removes the lock files that are still ours. Safe to call from a signal handler (it only
// reads the stored paths, the files, and calls unlink), and safe to call twice.
void uucp_lock_release(uucp_lock& lock);
