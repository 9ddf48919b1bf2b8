// Fuzzes the Shift-JIS text operations against the reading rule they share: a lead byte
// (0x81-0x9F, 0xE0-0xFC) forms one character with the next byte unless that is NUL, and a
// lone lead byte before the NUL ends the string. The input holds two strings split at its
// first NUL; lengths, positions, comparisons and token splits must all follow that rule.
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "ground/sj.h"

namespace {

bool lead(unsigned char b) {
    return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
}

// The characters of s by the reading rule: value and offset of each.
struct chars {
    std::vector<unsigned> value;
    std::vector<std::size_t> at;
};

chars read_chars(const char* s) {
    chars c;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    for (std::size_t i = 0; p[i] != 0;) {
        if (lead(p[i])) {
            if (p[i + 1] == 0) {
                break; // a lone lead byte ends the string
            }
            c.value.push_back(p[i] * 256u + p[i + 1]);
            c.at.push_back(i);
            i += 2;
        } else {
            c.value.push_back(p[i]);
            c.at.push_back(i);
            i += 1;
        }
    }
    return c;
}

int compare_model(const chars& a, const chars& b, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) {
        const unsigned va = k < a.value.size() ? a.value[k] : 0;
        const unsigned vb = k < b.value.size() ? b.value[k] : 0;
        if (va != vb) {
            return va < vb ? -1 : 1;
        }
        if (va == 0) {
            return 0;
        }
    }
    return 0;
}

void check_positions(const std::string& a, const chars& ca) {
    fuzz::check(sj_length(a.c_str()) == ca.value.size(), "sj_length");
    const std::size_t end = std::strlen(a.c_str());
    for (std::int16_t n = 0; n <= static_cast<std::int16_t>(ca.value.size()) + 2; ++n) {
        const char* p = sj_advance(a.c_str(), n);
        fuzz::check(p != nullptr && p >= a.c_str() && p <= a.c_str() + end,
                    "sj_advance outside the string");
        if (static_cast<std::size_t>(n) < ca.at.size()) {
            fuzz::check(p == a.c_str() + ca.at[static_cast<std::size_t>(n)],
                        "sj_advance off a character boundary");
        }
    }
    fuzz::check(sj_advance(a.c_str(), -1) == nullptr, "sj_advance by a negative count");
    for (std::size_t k = 0; k < ca.value.size() && k < 8; ++k) {
        const auto c = static_cast<std::uint16_t>(ca.value[k]);
        const char* found = sj_find_char(a.c_str(), c);
        std::size_t first = 0;
        while (ca.value[first] != c) {
            ++first;
        }
        fuzz::check(found == a.c_str() + ca.at[first], "sj_find_char not at the first match");
    }
    fuzz::check(sj_find_char(a.c_str(), 0) == nullptr, "sj_find_char found the terminator");
}

void check_tokens(const std::string& a, const chars& ca) {
    std::string buffer = a;
    std::vector<std::string> want;
    std::string token;
    for (const unsigned v : ca.value) {
        if (v == ' ' || v == ',') {
            if (!token.empty()) {
                want.push_back(token);
            }
            token.clear();
        } else if (v > 0xFF) {
            token += static_cast<char>(v >> 8);
            token += static_cast<char>(v & 0xFF);
        } else {
            token += static_cast<char>(v);
        }
    }
    const std::size_t read = ca.at.empty() ? 0 : ca.at.back() + (ca.value.back() > 0xFF ? 2 : 1);
    if (std::strlen(a.c_str()) > read) {
        token += a.back(); // the lone lead byte belongs to the last token
    }
    if (!token.empty()) {
        want.push_back(token);
    }
    std::vector<std::string> got;
    for (char* t = sj_tokenize(buffer.data(), " ,"); t != nullptr; t = sj_tokenize(nullptr, " ,")) {
        fuzz::check(t >= buffer.data() && t < buffer.data() + buffer.size(), "token outside");
        got.emplace_back(t);
    }
    fuzz::check(got == want, "sj_tokenize split differs from the reading rule");
    fuzz::check(sj_tokenize(nullptr, " ,") == nullptr, "sj_tokenize went on after its end");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input = fuzz::bytes_of(data, size);
    const std::size_t nul = input.find('\0');
    const std::string a(input.substr(0, nul));
    const std::string b =
        nul == std::string_view::npos ? std::string() : std::string(input.substr(nul + 1)).c_str();
    const chars ca = read_chars(a.c_str());
    const chars cb = read_chars(b.c_str());

    const std::size_t all = ca.value.size() + cb.value.size() + 1;
    fuzz::check(sj_compare(a.c_str(), b.c_str()) == compare_model(ca, cb, all), "sj_compare");
    fuzz::check(sj_compare(a.c_str(), b.c_str()) == -sj_compare(b.c_str(), a.c_str()),
                "sj_compare not antisymmetric");
    for (std::uint16_t n = 0; n < 6; ++n) {
        fuzz::check(sj_ncompare(a.c_str(), b.c_str(), n) == compare_model(ca, cb, n),
                    "sj_ncompare");
    }
    check_positions(a, ca);
    check_tokens(a, ca);
    fuzz::check(casecmp_blind(a.c_str(), a.c_str()) == 0, "casecmp_blind of a string with itself");
    return 0;
}
