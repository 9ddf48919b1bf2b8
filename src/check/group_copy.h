// kvd-check's group read once, as the run reads it: a group that is no regular file (a pipe
// such as <(printf ...), a FIFO, a device) gives its bytes only once, so they are copied into
// a private file in memory, which the listing, its warnings and the dry run all read.
#pragma once

#include <string>

// What became of the group `name`: `path` names the copy to read instead (empty: the group
// is a regular file, or not there, and is read where it is); `fault` says why a group that
// needed a copy could not be copied (empty when nothing failed).
struct group_copy {
    std::string path;
    std::string fault;
};

// Copies the group `name`, as the run's search finds it first (the name as given), when it is
// there and no regular file or directory; reading it waits for a FIFO's writer as the run
// does. The copy stays until group_copy_close.
group_copy group_copy_open(const char* name);
void group_copy_close();
