// Fuzzes the data files' character-set conversion (KVDCHARSET) against its Shift-JIS twin: the
// input is a data file in UTF-8 (or, by its first byte, EUC-JP or UTF-16), read by the readers'
// own line reader. The lines must be code page 932 text, and read exactly as the same file
// converted whole by iconv and read as Shift-JIS; where iconv stops, the read stops with a
// read error, the lines before it read alike. The command-line message's conversion must agree
// with iconv too, and come back unchanged from the file system's form of it; kvd-check's look
// at the bytes must find a fault in every file the read finds broken, and call none broken
// that the read takes whole.
#include <clocale>
#include <cstdlib>
#include <fcntl.h>
#include <iconv.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "check/lint_bytes.h"
#include "fuzz_support.h"
#include "ground/text_file.h"
#include "platform/data_charset.h"

namespace {

constexpr char dos_codeset[] = "CP932";
// The declared sets, chosen by the input's first byte: UTF-8 most often.
constexpr const char* declared_sets[] = {"UTF-8", "UTF-8", "EUC-JP", "UTF-16"};
constexpr std::size_t declared_set_count = sizeof declared_sets / sizeof declared_sets[0];
constexpr char utf8_byte_order_mark[] = "\xEF\xBB\xBF";
constexpr char code_points[] = "UTF-32LE";
constexpr std::string_view utf32_byte_order_mark{"\xFF\xFE\x00\x00", 4};
constexpr char end_of_text = 0x1A;

// `in` converted by iconv as far as it goes; `whole` false when it stopped before the end.
struct iconv_result {
    std::string text;
    bool whole = false;
};

iconv_result convert(const std::string& in, const char* to, const char* from) {
    iconv_result r;
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1)) {
        fuzz::fail("iconv has no conversion", from);
    }
    std::string out(in.size() * 4 + 16, '\0');
    char* src = const_cast<char*>(in.data());
    std::size_t src_left = in.size();
    char* dst = out.data();
    std::size_t dst_left = out.size();
    const bool done = iconv(cd, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1);
    // A character split at the end of the input (EINVAL) is no whole conversion either.
    const bool flushed = done && iconv(cd, nullptr, nullptr, &dst, &dst_left) == 0;
    iconv_close(cd);
    r.text.assign(out.data(), static_cast<std::size_t>(dst - out.data()));
    r.whole = flushed && src_left == 0;
    return r;
}

// Every line the readers' line reader gives of `path` under the current KVDCHARSET, and
// whether it ended at the file's end (true) or at a read error.
struct read_result {
    std::vector<std::string> lines;
    bool at_end = false;
};

read_result read_lines(const char* path) {
    read_result r;
    std::FILE* f = text_open(path);
    if (f == nullptr) {
        return r;
    }
    char line[data_line_read_limit];
    while (text_read_line(line, data_line_read_limit, f) != nullptr) {
        r.lines.emplace_back(line);
    }
    r.at_end = text_at_end(f);
    text_close(f);
    return r;
}

// Code page 932 text: every lead byte has a trail byte, but for a last one when the read broke
// off (a reader's line cuts a character in two, as fgets does, and the next line did not
// convert).
void check_dos_text(const std::string& text, bool whole) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto b = static_cast<unsigned char>(text[i]);
        if (!sj_is_lead(b)) {
            continue;
        }
        fuzz::check(i + 1 < text.size() || !whole, "a lead byte without its trail byte");
        if (i + 1 == text.size()) {
            return;
        }
        const auto t = static_cast<unsigned char>(text[++i]);
        fuzz::check(t >= 0x40 && t <= 0xFC && t != 0x7F, "a lead byte before no trail byte");
    }
}

// The Shift-JIS twin of a data file: its text decoded by iconv, a first code point U+FEFF
// (a byte order mark that the declared set's decoder leaves) left out, encoded in code page
// 932, up to a 0x1A, which it keeps: what follows that is not read and breaks nothing. A 0x1A
// byte is never part of a code page 932 character.
iconv_result twin_of(const std::string& file, const char* declared) {
    const iconv_result points = convert(file, code_points, declared);
    std::string text = points.text;
    if (text.rfind(utf32_byte_order_mark, 0) == 0) {
        text.erase(0, utf32_byte_order_mark.size());
    }
    iconv_result twin = convert(text, dos_codeset, code_points);
    twin.whole = twin.whole && points.whole;
    const std::size_t eot = twin.text.find(end_of_text);
    if (eot != std::string::npos) {
        twin.text.resize(eot + 1);
        twin.whole = true;
    }
    return twin;
}

// Standard error (the conversion's message about a broken file) kept out of libFuzzer's log
// while it lives.
class quiet_stderr {
  public:
    quiet_stderr() : saved_(dup(STDERR_FILENO)), quiet_(open("/dev/null", O_WRONLY)) {
        std::fflush(stderr);
        dup2(quiet_, STDERR_FILENO);
    }
    ~quiet_stderr() {
        std::fflush(stderr);
        dup2(saved_, STDERR_FILENO);
        close(saved_);
        close(quiet_);
    }
    quiet_stderr(const quiet_stderr&) = delete;
    quiet_stderr& operator=(const quiet_stderr&) = delete;

  private:
    int saved_;
    int quiet_;
};

void check_file(std::string_view file, const char* declared) {
    fuzz::write_file("converted.txt", file);
    setenv("KVDCHARSET", declared, 1);
    read_result converted;
    {
        const quiet_stderr quiet;
        converted = read_lines("converted.txt");
    }
    unsetenv("KVDCHARSET");

    std::string all;
    for (const std::string& line : converted.lines) {
        fuzz::check(line.size() < data_line_read_limit, "a line longer than the readers' limit");
        all += line;
    }
    // The readers take a line as a C string: a NUL in the converted text hides the rest of its
    // line, which may hold the trail byte of a character cut by the line limit before it.
    if (convert(std::string(file), dos_codeset, declared).text.find('\0') == std::string::npos) {
        check_dos_text(all, converted.at_end);
    }

    // kvd-check's look at the bytes (its first fault, which may be one that breaks nothing)
    // says the run reads the file as broken only when it does, and finds a fault in every file
    // the run reads as broken.
    const byte_fault fault = first_byte_fault("converted.txt", file, declared);
    fuzz::check(!fault.breaks || !converted.at_end,
                "kvd-check says a file is read as broken that the run reads whole");
    fuzz::check(fault.line != 0 || converted.at_end,
                "kvd-check finds no fault in a file that the run reads as broken");
    fuzz::check(!first_byte_fault("twin.txt", file, nullptr).breaks,
                "a Shift-JIS file that kvd-check says is read as broken");

    const iconv_result twin = twin_of(std::string(file), declared);
    fuzz::write_file("twin.txt", twin.text);
    const read_result plain = read_lines("twin.txt");
    if (twin.whole) {
        fuzz::check(converted.at_end, "a file iconv converts whole read with an error");
        fuzz::check(converted.lines == plain.lines, "a file read unlike its Shift-JIS twin");
        return;
    }
    // Where iconv stops, the conversion stops too, at the start of that reader's line.
    fuzz::check(!converted.at_end, "a file iconv cannot convert read without an error");
    fuzz::check(converted.lines.size() <= plain.lines.size() &&
                    converted.lines.size() + 1 >= plain.lines.size(),
                "a broken file read further or shorter than its twin");
    for (std::size_t i = 0; i < converted.lines.size(); ++i) {
        fuzz::check(converted.lines[i] == plain.lines[i],
                    "a line before the break read unlike its twin");
    }
}

// The command-line message in a UTF-8 locale: as iconv converts it (a leading byte order mark
// dropped), never longer, and the same again from its file-system form.
void check_command_text(std::string text) {
    const std::size_t nul = text.find('\0');
    if (nul != std::string::npos) {
        text.resize(nul);
    }
    std::string out;
    std::string bad;
    const bool ok = command_text_to_sjis(text.c_str(), out, bad);
    const std::string body = text.rfind(utf8_byte_order_mark, 0) == 0
                                 ? text.substr(sizeof utf8_byte_order_mark - 1)
                                 : text;
    const iconv_result expected = convert(body, dos_codeset, "UTF-8");
    fuzz::check(ok == expected.whole, "the message converted where iconv does not, or not");
    if (!ok) {
        fuzz::check(!bad.empty(), "a message refused without naming the character");
        return;
    }
    fuzz::check(out == expected.text, "the message converted unlike iconv");
    fuzz::check(out.size() <= text.size(), "the message grew in code page 932");
    setenv("KVDCHARSET", "UTF-8", 1);
    std::string host;
    const bool has_host_form = data_name_on_host(out.c_str(), host);
    unsetenv("KVDCHARSET");
    if (!has_host_form) {
        return;
    }
    std::string again;
    fuzz::check(command_text_to_sjis(host.c_str(), again, bad), "a file name form that fails back");
    fuzz::check(again == out, "a message not the same after its file-system form");
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("LC_ALL", "C.UTF-8", 1);
    std::setlocale(LC_ALL, "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    fuzz::scratch();
    const char* declared = declared_sets[data[0] % declared_set_count];
    const std::string_view file = fuzz::bytes_of(data + 1, size - 1);

    check_file(file, declared);
    check_command_text(std::string(file));
    return 0;
}
