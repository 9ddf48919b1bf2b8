// The one fact of Shift-JIS the host's own conversions need: which bytes begin a character of
// two bytes (code page 932: 0x81-0x9F and 0xE0-0xFC). The program's text operations have their
// own in run/; the platform stays below them.
#pragma once

constexpr bool shift_jis_lead_byte(unsigned char c) {
    constexpr unsigned char low_first = 0x81;
    constexpr unsigned char low_last = 0x9F;
    constexpr unsigned char high_first = 0xE0;
    constexpr unsigned char high_last = 0xFC;
    return (c >= low_first && c <= low_last) || (c >= high_first && c <= high_last);
}
