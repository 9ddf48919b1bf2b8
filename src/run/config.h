// The configuration file "kvd.cfg": modem and line settings of run_state.
#pragma once

// Applies the settings of "kvd.cfg" to rs in file order. 0 on success, also when there is no
// such file (the defaults stay); 1 after printing why the file cannot be used.
int load_config();
