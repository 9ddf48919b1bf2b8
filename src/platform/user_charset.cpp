// The user's character set from the environment's locale (newlocale, so the program's own
// byte-wise text handling stays under the C locale), and Shift-JIS text converted into it.
#include "platform/user_charset.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>

namespace {

const iconv_t no_conversion = reinterpret_cast<iconv_t>(-1);

// glibc's SHIFT_JIS reads 0x5C as the yen sign and 0x7E as the overline, as JIS X 0201 does;
// its CP932 would read them as backslash and tilde.
constexpr const char from_display[] = "SHIFT_JIS";
constexpr const char from_cp932[] = "CP932";
constexpr char unshowable = '?';

// Shift-JIS lead bytes: a character of two bytes begins with one of these.
constexpr unsigned char lead_low_first = 0x81;
constexpr unsigned char lead_low_last = 0x9F;
constexpr unsigned char lead_high_first = 0xE0;
constexpr unsigned char lead_high_last = 0xFC;

std::string upper(std::string_view s) {
    std::string u;
    for (const char c : s) {
        u.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - ('a' - 'A') : c));
    }
    return u;
}

// One character of `in` at `*p` (Shift-JIS: one byte, or a lead byte and the next), converted.
bool convert_one(iconv_t cd, const char*& p, const char* end, std::string& out) {
    const auto c = static_cast<unsigned char>(*p);
    const bool lead = (c >= lead_low_first && c <= lead_low_last) ||
                      (c >= lead_high_first && c <= lead_high_last);
    const std::size_t n = lead && p + 1 < end ? 2 : 1;
    char buffer[16];
    char* in = const_cast<char*>(p);
    std::size_t in_left = n;
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    const bool done = ::iconv(cd, &in, &in_left, &to, &to_left) != static_cast<std::size_t>(-1);
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    p += n;
    if (!done) {
        return false;
    }
    out.append(buffer, sizeof buffer - to_left);
    return true;
}

std::string convert_text(std::string_view sjis, const std::string& codeset, const char* from) {
    iconv_t cd = ::iconv_open((codeset + "//TRANSLIT").c_str(), from);
    if (cd == no_conversion) {
        return std::string(sjis);
    }
    std::string out;
    const char* p = sjis.data();
    const char* end = p + sjis.size();
    while (p < end) {
        const char* at = p;
        if (!convert_one(cd, p, end, out)) {
            // A byte JIS X 0201 lacks (0x80, 0xA0, 0xFD-0xFF) may still be code page 932's.
            p = at;
            iconv_t fallback = ::iconv_open((codeset + "//TRANSLIT").c_str(), from_cp932);
            const bool shown = fallback != no_conversion && convert_one(fallback, p, end, out);
            if (fallback != no_conversion) {
                ::iconv_close(fallback);
            }
            if (!shown) {
                out.push_back(unshowable);
            }
        }
    }
    ::iconv_close(cd);
    return out;
}

} // namespace

std::string locale_codeset() {
    const locale_t user = ::newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr));
    if (user == static_cast<locale_t>(nullptr)) {
        return "";
    }
    std::string codeset = ::nl_langinfo_l(CODESET, user);
    ::freelocale(user);
    return codeset;
}

bool codeset_is_plain_ascii(const std::string& codeset) {
    return codeset.empty() || codeset == "ANSI_X3.4-1968" || upper(codeset) == "ASCII";
}

bool codeset_is_shift_jis(std::string_view codeset) {
    constexpr std::array<std::string_view, 7> names{
        "SHIFT_JIS", "SHIFT-JIS", "SJIS", "CP932", "MS_KANJI", "WINDOWS-31J", "CSSHIFTJIS"};
    return std::find(names.begin(), names.end(), upper(codeset)) != names.end();
}

std::string user_codeset() {
    // The environment does not change while the program runs.
    static const std::string codeset = [] {
        const std::string named = locale_codeset();
        return codeset_is_plain_ascii(named) ? std::string("UTF-8") : named;
    }();
    return codeset;
}

std::string text_for_user(std::string_view sjis) {
    const std::string codeset = user_codeset();
    if (codeset_is_shift_jis(codeset)) {
        return std::string(sjis);
    }
    return convert_text(sjis, codeset, from_display);
}
