// The group file: the nicknames to page in this run, one per line, read into group_names
// before any other data file.
#pragma once

// Reads the group file `path` into rs.group_names and rs.group_count. 0 on success (possibly
// no names); 1 after printing why not.
int load_group(const char* path);
