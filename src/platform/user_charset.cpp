// The user's character set from the environment's locale (newlocale, so the program's own
// byte-wise text handling stays under the C locale), and Shift-JIS text converted into it.
#include "platform/user_charset.h"

#include "platform/shift_jis_bytes.h"
#include "platform/text_conversion.h"

#include <clocale>
#include <langinfo.h>
#include <locale.h>
#include <strings.h>

namespace {

// glibc's SHIFT_JIS reads 0x5C as the yen sign and 0x7E as the overline, as JIS X 0201 does;
// its CP932 would read them as backslash and tilde.
constexpr const char from_display[] = "SHIFT_JIS";
constexpr const char from_cp932[] = "CP932";
constexpr char unshowable = '?';

// The Shift-JIS character at the start of `rest`: one byte, or a lead byte and the next.
std::string_view first_character(std::string_view rest) {
    const bool pair = shift_jis_lead_byte(static_cast<unsigned char>(rest[0])) && rest.size() > 1;
    return rest.substr(0, pair ? 2 : 1);
}

std::string convert_text(std::string_view sjis, const std::string& codeset, const char* from) {
    const std::string to = codeset + "//TRANSLIT";
    text_conversion conversion(to.c_str(), from);
    if (!conversion.is_open()) {
        return std::string(sjis);
    }
    std::string out;
    for (std::string_view rest = sjis; !rest.empty();) {
        const std::string_view c = first_character(rest);
        rest.remove_prefix(c.size());
        if (conversion.append_whole(c, out)) {
            continue;
        }
        // A byte JIS X 0201 lacks (0x80, 0xA0, 0xFD-0xFF) may still be code page 932's.
        text_conversion fallback(to.c_str(), from_cp932);
        if (!fallback.append_whole(c, out)) {
            out.push_back(unshowable);
        }
    }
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
    return codeset.empty() || codeset == "ANSI_X3.4-1968" ||
           ::strcasecmp(codeset.c_str(), "ASCII") == 0;
}

bool codeset_is_shift_jis(std::string_view codeset) {
    static constexpr std::string_view names[] = {"SHIFT_JIS", "SHIFT-JIS",   "SJIS",      "CP932",
                                                 "MS_KANJI",  "WINDOWS-31J", "CSSHIFTJIS"};
    for (const std::string_view name : names) {
        if (name.size() == codeset.size() &&
            ::strncasecmp(codeset.data(), name.data(), name.size()) == 0) {
            return true;
        }
    }
    return false;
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
