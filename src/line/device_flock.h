// The flock of an open serial device, the lock picocom and tio take (they write no lock file):
// exclusive and non-blocking, held until the descriptor is closed; and who holds it.
#pragma once

enum class device_flock_result {
    taken,
    held,   // another open of the device holds it
    failed, // errno says why
};

// Takes the exclusive flock of the open device `fd`.
device_flock_result device_flock_take(int fd);

// The process holding the flock of the device file at `path`, as the kernel lists it in
// /proc/locks; 0 when none is listed or the list cannot be read.
long device_flock_holder(const char* path);
