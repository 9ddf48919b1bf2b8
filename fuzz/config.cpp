// Fuzzes the configuration file reader: whatever "kvd.cfg" holds, every setting stays within
// its buffer and its range (delay at least 5 s, channel 0 to 2 and 0 with an unsupported
// board maker, tone or pulse dialling).
#include <cstring>

#include "fuzz_support.h"
#include "run/config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::session session;
    fuzz::write_file("kvd.cfg", fuzz::bytes_of(data, size));

    load_config();
    // Also after a failure: the settings read so far must still be sound.
    fuzz::check_text(rs.init_cmd, init_cmd_capacity, "init_cmd");
    fuzz::check_text(rs.header, header_capacity, "header");
    fuzz::check_text(rs.footer, footer_capacity, "footer");
    fuzz::check(std::strcmp(rs.dial_type, "t") == 0 || std::strcmp(rs.dial_type, "p") == 0,
                "dial_type is neither tone nor pulse");
    fuzz::check(rs.delay_s >= 5, "delay below 5 s");
    fuzz::check(rs.channel <= 2, "channel above 2");
    fuzz::check(rs.vendor == vendor_aiwa || rs.vendor == vendor_nec ||
                    rs.vendor == vendor_unsupported,
                "vendor out of range");
    fuzz::check(rs.vendor != vendor_unsupported || rs.channel == 0,
                "a board channel with an unsupported maker");
    return 0;
}
