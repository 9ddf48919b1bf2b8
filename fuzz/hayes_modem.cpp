// Fuzzes the simulated modem's command parser and dialler with an arbitrary byte stream from
// the program (see modem_stream.h for its form). The phone line it dials must see a sound
// sequence of events, and left alone the modem always settles back in command state.
#include "modem_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz::checked_line line;
    hayes_modem modem(fuzz::modem_settings_from(data[0]), line, nullptr);
    fuzz::drive_modem(modem, line, data, size);
    return 0;
}
