// kvd-check: lists what kelvadin would key into every pager of a group, or the error it would
// print, reading the same files with the same code and opening no line.
// Usage: kvd-check GROUPFILE [MESSAGE]; kvd-check --help | --version
#include "run/check.h"

int main(int argc, char** argv) {
    return check_main(argc, argv);
}
