// The conversion dictionary: the key and value tables of run_state that map characters and
// words of a message to pager digits, loaded from a Shift-JIS text file of KEY=VALUE entries.
#pragma once

#include "ground/run_state.h"

// Loads the file named by rs.dict_file into rs.dict_keys / rs.dict_values. Reports its own
// failures on the console. 0 when the whole file was read (an empty one holds no entries);
// 1 when it was not found, refused or broken. Its name goes to rs.loaded_dict when it was read
// to its end and when it broke, so that the nicknames that follow do not try it again.
int load_dictionary();

// The tables are released by free_dictionary (ground/run_state.h), which the run state's own
// release calls too.
