// The iconv loop behind every conversion of text: output through a fixed buffer, taken in
// pieces until the input is used up or a byte does not convert.
#include "platform/text_conversion.h"

#include <cerrno>

namespace {

constexpr std::size_t output_piece_bytes = 16384;

} // namespace

text_conversion::~text_conversion() {
    if (is_open()) {
        ::iconv_close(cd_);
    }
}

std::size_t text_conversion::append(std::string_view in, std::string& out) {
    if (!is_open()) {
        return 0;
    }
    // iconv's input is not const in its signature, but it only reads it.
    char* from = const_cast<char*>(in.data());
    std::size_t from_left = in.size();
    // glibc converts between two sets through its own intermediate form, and converts a
    // whole intermediate piece again for every buffer it fills: a large buffer keeps a long
    // text (a whole data file) from costing time in proportion to its square.
    char buffer[output_piece_bytes];
    while (from_left > 0) {
        char* to = buffer;
        std::size_t to_left = sizeof buffer;
        const bool done =
            ::iconv(cd_, &from, &from_left, &to, &to_left) != static_cast<std::size_t>(-1);
        const bool full = !done && errno == E2BIG;
        out.append(buffer, sizeof buffer - to_left);
        if (done || (full && to != buffer)) {
            continue;
        }
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        break;
    }
    return in.size() - from_left;
}

bool text_conversion::append_whole(std::string_view in, std::string& out) {
    std::string converted;
    if (append(in, converted) != in.size() || !is_open()) {
        return false;
    }
    out += converted;
    return true;
}

void text_conversion::append_replacing(std::string_view in, std::string_view replacement,
                                       std::string& out) {
    while (!in.empty()) {
        in.remove_prefix(append(in, out));
        if (!in.empty()) {
            out += replacement;
            in.remove_prefix(1);
        }
    }
}
