// kvd-check: reads the data files as a run of kelvadin reads them and lists, for every
// nickname of a group, what the run would key into the pager, or the error it would print.
#pragma once

// Runs the checker with its command line (the same as kelvadin's: GROUPFILE [MESSAGE], or
// --help / --version alone); returns the exit status the run would end with, as far as the
// data files decide it: 0 no error line, 1 the run could not start, 2 some error line.
int check_main(int argc, char** argv);
