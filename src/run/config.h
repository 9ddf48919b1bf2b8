// The configuration file "kvd.cfg": the modem and line settings of run_state, read once at
// start-up after the group file and before the modem line opens.
#pragma once

// Applies the settings of "kvd.cfg" to rs in file order. 0 on success, also when there is no
// such file (the defaults stay); 1 after printing why the file cannot be used.
int load_config();
