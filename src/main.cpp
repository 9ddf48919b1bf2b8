// Kelvadin: pages every person of a group on their pager through a Hayes modem.
// Usage: kelvadin GROUPFILE [MESSAGE]
#include "run/run_driver.h"

int main(int argc, char** argv) {
    return run_main(argc, argv);
}
