// Text from one character set into another through the host's iconv, for every place that
// converts: the console, the data files, our own output, the run's page and the sound files.
#pragma once

#include <cstddef>
#include <iconv.h>
#include <string>
#include <string_view>

// An iconv conversion, open from construction to destruction.
class text_conversion {
  public:
    text_conversion(const char* to, const char* from) : cd_(::iconv_open(to, from)) {}
    ~text_conversion();
    text_conversion(const text_conversion&) = delete;
    text_conversion& operator=(const text_conversion&) = delete;

    // False when the host's iconv has no conversion between the two sets.
    bool is_open() const { return cd_ != invalid; }

    // Appends the converted form of `in` to `out` as far as it converts. Returns how many
    // bytes of `in` that took: all of them, or those before the first byte that starts no
    // character (or an incomplete one at the end), after which the conversion starts afresh.
    std::size_t append(std::string_view in, std::string& out);
    // Appends the converted form of `in` only when all of it converts; false, with `out` as it
    // was, when some byte does not.
    bool append_whole(std::string_view in, std::string& out);
    // Appends the converted form of `in`, each byte that starts no character as `replacement`.
    void append_replacing(std::string_view in, std::string_view replacement, std::string& out);

  private:
    static inline const iconv_t invalid = reinterpret_cast<iconv_t>(-1);
    iconv_t cd_;
};
