// The character set of the user's locale, for what is ours to write (the report, kvd-check)
// and for what the user types (the command-line message). The C or POSIX locale names plain
// ASCII: it is taken as UTF-8 there, as terminals and log viewers today show text.
#pragma once

#include <string>
#include <string_view>

// The locale's character set as nl_langinfo names it for LC_ALL / LC_CTYPE / LANG, or ""
// when the locale cannot be had.
std::string locale_codeset();

// True for the C locale's ASCII (and for no locale at all).
bool codeset_is_plain_ascii(const std::string& codeset);
// True for the names a locale gives Shift-JIS and its code page 932 form.
bool codeset_is_shift_jis(std::string_view codeset);

// The character set our own output is written in: the locale's, or UTF-8 where it is ASCII.
std::string user_codeset();

// Shift-JIS text in the user's character set. 0x5C is the yen sign, as on the pager and the
// PC-9800's screen; a character the set cannot show is transliterated or shown as "?". The
// text as it stands when the set is Shift-JIS.
std::string text_for_user(std::string_view sjis);
