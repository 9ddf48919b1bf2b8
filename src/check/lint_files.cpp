// kvd-check's warnings about how the data files are written: the character set of every
// file, kvd.cfg line by line, the group file's lines, and each nickname's directory entry.
// Lines are read with the program's own line reader and split as its readers split them.
#include "check/lint_files.h"

#include "check/lint_bytes.h"

#include "ground/data_file.h"
#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "platform/console.h"
#include "platform/shift_jis_bytes.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace {

unsigned warnings = 0;

constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
constexpr std::string_view blanks = " \t";
constexpr std::string_view line_end = "\r\n";
constexpr const char* directory_name = "names.kvd";
constexpr const char* config_name = "kvd.cfg";
// Characters from U+3000 up (kana, kanji, full-width forms) mark Japanese text in UTF-8.
constexpr unsigned japanese_first = 0x3000;
constexpr unsigned char ascii_last = 0x7F;
constexpr int directory_fields = 5;
// DOS text ends at a Ctrl-Z: no reader reads past it.
constexpr char end_of_text = '\x1A';

// The files read from another path than the name the run gives them (lint_read_from).
std::map<std::string, std::string> read_paths;

// Every line of a data file as the readers read it (254 bytes at most, CR LF read as LF),
// with its line end; empty when the file is not found.
std::vector<std::string> file_lines_as_read(const char* name) {
    std::vector<std::string> lines;
    char into[line_capacity];
    std::FILE* f = lint_open(name, into);
    if (f == nullptr) {
        return lines;
    }
    char line[line_capacity];
    while (text_read_line(line, line_read_limit, f) != nullptr) {
        lines.emplace_back(line);
    }
    text_close(f);
    return lines;
}

std::string without_line_end(std::string text) {
    while (!text.empty() && line_end.find(text.back()) != std::string_view::npos) {
        text.pop_back();
    }
    return text;
}

// Every line of a data file as the readers read it, without its line end.
std::vector<std::string> file_lines(const char* name) {
    std::vector<std::string> lines = file_lines_as_read(name);
    for (std::string& line : lines) {
        line = without_line_end(line);
    }
    return lines;
}

// The bytes of a file found by the search rule, as they stand on the disk (not converted
// from KVDCHARSET).
std::string file_bytes(const char* name) {
    char into[line_capacity];
    std::FILE* found = lint_open(name, into);
    std::string bytes;
    if (found == nullptr) {
        return bytes;
    }
    text_close(found);
    std::FILE* f = std::fopen(into, "rb");
    if (f == nullptr) {
        return bytes;
    }
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) {
        bytes.append(buffer, n);
    }
    std::fclose(f);
    return bytes;
}

const char* declared_charset() {
    const char* declared = std::getenv("KVDCHARSET");
    return declared != nullptr && declared[0] != '\0' ? declared : nullptr;
}

// UTF-8's lead bytes: their range, the length of the sequence they begin and the bits of the
// code point they carry; each continuation byte is 10xxxxxx and carries six more.
struct utf8_lead {
    unsigned char first;
    unsigned char last;
    std::size_t length;
    unsigned char payload;
};
constexpr utf8_lead utf8_leads[] = {
    {0xC2, 0xDF, 2, 0x1F}, {0xE0, 0xEF, 3, 0x0F}, {0xF0, 0xF4, 4, 0x07}};
constexpr unsigned char continuation_mask = 0xC0;
constexpr unsigned char continuation_tag = 0x80;
constexpr unsigned char continuation_payload = 0x3F;
constexpr unsigned continuation_bits = 6;

// The length of the UTF-8 sequence at s[i] and its code point; 0 when there is none.
std::size_t utf8_sequence(std::string_view s, std::size_t i, unsigned& cp) {
    const auto b = static_cast<unsigned char>(s[i]);
    const auto* lead =
        std::find_if(std::begin(utf8_leads), std::end(utf8_leads),
                     [b](const utf8_lead& l) { return b >= l.first && b <= l.last; });
    if (lead == std::end(utf8_leads) || i + lead->length > s.size()) {
        return 0;
    }
    cp = b & lead->payload;
    for (std::size_t k = 1; k < lead->length; ++k) {
        const auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & continuation_mask) != continuation_tag) {
            return 0;
        }
        cp = (cp << continuation_bits) | (c & continuation_payload);
    }
    return lead->length;
}

// The line (from 1) of the first Japanese character when every byte of `bytes` is UTF-8
// and some character is Japanese; 0 otherwise. Shift-JIS text is almost never valid UTF-8:
// its lead bytes 0x81-0x9F are UTF-8 continuation bytes.
int utf8_japanese_line(std::string_view bytes) {
    int line = 1;
    int first = 0;
    for (std::size_t i = 0; i < bytes.size();) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b <= ascii_last) {
            line += b == '\n' ? 1 : 0;
            ++i;
            continue;
        }
        unsigned cp = 0;
        const std::size_t n = utf8_sequence(bytes, i, cp);
        if (n == 0) {
            return 0;
        }
        if (first == 0 && cp >= japanese_first) {
            first = line;
        }
        i += n;
    }
    return first;
}

std::string charset_fix(const char* name) {
    return std::string("declare the files' character set: KVDCHARSET=UTF-8 kelvadin ...; or "
                       "convert the file: iconv -f UTF-8 -t CP932 ") +
           name + " > " + name + ".sjis && mv " + name + ".sjis " + name;
}

// True for a whole byte string of decimal digits.
bool all_digits(std::string_view s) {
    if (s.empty()) {
        return false;
    }
    for (const char c : s) {
        if (!is_digit_byte(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// "FILE[ line N][ (NICKNAME)]", the head of a warning or a note.
std::string warning_head(const lint_warning& w) {
    std::string head = w.file;
    if (w.line > 0) {
        head += " line " + std::to_string(w.line);
    }
    if (!w.nickname.empty()) {
        head += " (" + w.nickname + ")";
    }
    return head;
}

// The longest head of `s` of at most `bytes` bytes that ends between two characters.
std::string cut_to_bytes(std::string_view s, std::size_t bytes) {
    std::size_t end = 0;
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n =
            sj_is_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
        if (i + n > bytes) {
            break;
        }
        i += n;
        end = i;
    }
    return std::string(s.substr(0, end));
}

std::string quoted(std::string_view s) {
    return "\"" + std::string(s) + "\"";
}

// Splits at single-byte characters of `set` (a double-byte character is never split),
// keeping empty pieces when `keep_empty`.
std::vector<std::string> split(std::string_view s, std::string_view set, bool keep_empty) {
    std::vector<std::string> out;
    std::string piece;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (sj_is_lead(b) && i + 1 < s.size()) {
            piece += s.substr(i, 2);
            ++i;
            continue;
        }
        if (set.find(s[i]) == std::string_view::npos) {
            piece += s[i];
            continue;
        }
        if (keep_empty || !piece.empty()) {
            out.push_back(piece);
        }
        piece.clear();
    }
    if (keep_empty || !piece.empty()) {
        out.push_back(piece);
    }
    return out;
}

std::string without_blanks(std::string_view s) {
    std::string out;
    for (const char c : s) {
        if (blanks.find(c) == std::string_view::npos) {
            out += c;
        }
    }
    return out;
}

std::string trim_left(std::string_view s) {
    const std::size_t from = s.find_first_not_of(blanks);
    return from == std::string_view::npos ? std::string() : std::string(s.substr(from));
}

// A field as the directory reader takes fields 2 to 4: cut at its first blank.
std::string cut_at_blank(std::string_view s) {
    return std::string(s.substr(0, s.find_first_of(" \t\r\n")));
}

// ---- NUL bytes

// Part of a line of the file in Shift-JIS, as the listing shows text: as it stands, or
// converted from the files' declared set (KVDCHARSET).
std::string in_sjis(std::string_view part, const char* declared) {
    if (declared == nullptr) {
        return std::string(part);
    }
    const std::vector<std::string> lines = sjis_lines(part, declared);
    return lines.empty() ? std::string() : lines.front();
}

std::string without_nuls(std::string_view s) {
    std::string out;
    std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](char c) { return c != '\0'; });
    return out;
}

// Each line of `bytes` (up to a Ctrl-Z) that holds a NUL byte. Every reader takes a line as a
// C string, so for the run the line ends at its first NUL and the rest of it is never read.
void lint_nul_bytes(const char* name, std::string_view bytes) {
    const std::string_view text = bytes.substr(0, bytes.find(end_of_text));
    const char* declared = declared_charset();
    int line_no = 1;
    for (std::size_t from = 0; from < text.size(); ++line_no) {
        const std::size_t end = std::min(text.find('\n', from), text.size());
        std::string_view line = text.substr(from, end - from);
        from = end + 1;
        while (line.ends_with('\r')) {
            line.remove_suffix(1);
        }
        const std::size_t nul = line.find('\0');
        if (nul == std::string_view::npos) {
            continue;
        }
        const bool several = line.find('\0', nul + 1) != std::string_view::npos;
        lint_report({name, line_no, "",
                     "byte " + std::to_string(nul + 1) +
                         " of the line is a NUL (0x00), where the run's reading of the line "
                         "ends: it takes " +
                         quoted(in_sjis(line.substr(0, nul), declared)) +
                         " and the rest of the line after the NUL is not read",
                     "line " + std::to_string(line_no) + " without " +
                         (several ? "its NUL bytes" : "the NUL") + ": " +
                         in_sjis(without_nuls(line), declared)});
    }
}

// ---- kvd.cfg

struct config_key {
    const char* key;
    bool number;
};
constexpr config_key config_keys[] = {
    {"init", false}, {"type", false},   {"header", false}, {"footer", false}, {"auto", false},
    {"delay", true}, {"channel", true}, {"vendor", false}, {"address", true},
};

const config_key* known_key(std::string_view key) {
    for (const config_key& k : config_keys) {
        if (casecmp_blind(std::string(key).c_str(), k.key) == 0) {
            return &k;
        }
    }
    return nullptr;
}

// Edit distance with the exchange of two neighbours counting as one edit, case-blind.
std::size_t distance(std::string_view a, std::string_view b) {
    auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
    for (std::size_t i = 0; i <= a.size(); ++i) {
        d[i][0] = i;
    }
    for (std::size_t j = 0; j <= b.size(); ++j) {
        d[0][j] = j;
    }
    for (std::size_t i = 1; i <= a.size(); ++i) {
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t cost = fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            if (i > 1 && j > 1 && fold(a[i - 1]) == fold(b[j - 2]) &&
                fold(a[i - 2]) == fold(b[j - 1])) {
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
            }
        }
    }
    return d[a.size()][b.size()];
}

constexpr std::size_t nearest_key_distance = 2;

std::string key_list() {
    std::string list;
    for (const config_key& k : config_keys) {
        list += list.empty() ? "" : ", ";
        list += k.key;
    }
    return list;
}

void lint_unknown_key(int line, std::string_view key, std::string_view value) {
    const config_key* nearest = nullptr;
    std::size_t best = nearest_key_distance + 1;
    for (const config_key& k : config_keys) {
        const std::size_t d = distance(key, k.key);
        if (d < best) {
            best = d;
            nearest = &k;
        }
    }
    const std::string fix =
        nearest != nullptr
            ? std::string(nearest->key) + "=" + std::string(value) + " (the key " +
                  quoted(nearest->key) + ")"
            : "one of the keys " + key_list() + ", or make the line a comment with \";\"";
    lint_report({config_name, line, "",
                 quoted(key) + " is no key of kvd.cfg: the run stops at start-up with the "
                               "error above",
                 fix});
}

// A kvd.cfg that is there but cannot be read, for which the run stops with its broken-file
// error (open_data_file_checked): where it is, why, and how to mend it.
void lint_unreadable_config(const std::string& path, int error) {
    std::string fix = "make " + path + " a file the run's user can read, or remove it";
    if (error == EACCES) {
        fix = "let the run's user read it: chmod a+r " + path + " (or remove it for the defaults)";
    } else if (error == EISDIR) {
        fix = "kvd.cfg is a file of settings: move the directory away, mv " + path + " " + path +
              ".dir (with no kvd.cfg the defaults apply)";
    } else if (error == ELOOP) {
        fix = "point the link at the file of settings: ln -sfn FILE " + path + " (or rm " + path +
              " for the defaults)";
    }
    lint_report({path, 0, "",
                 "the file is there but cannot be read (" + std::string(std::strerror(error)) +
                     "): the run stops at start-up with \"kvd.cfg\" broken., not with the "
                     "defaults",
                 fix});
}

// A line with one word: a key and its value run together, or a key without a value.
void lint_lone_word(int line, std::string_view word) {
    const std::size_t mark = word.find_first_of(":;,-");
    if (mark != std::string_view::npos && known_key(word.substr(0, mark)) != nullptr) {
        const std::string key(word.substr(0, mark));
        const std::string value(word.substr(mark + 1));
        lint_report({config_name, line, "",
                     quoted(word) +
                         " has no \"=\" or blank after the key: the line is "
                         "skipped and " +
                         key + " keeps its earlier value",
                     key + "=" + value});
        return;
    }
    if (known_key(word) != nullptr) {
        lint_report({config_name, line, "", quoted(word) + " has no value: the line is skipped",
                     std::string(word) + "=VALUE"});
        return;
    }
    lint_report({config_name, line, "", quoted(word) + " is no setting: the line is skipped",
                 "make it a comment with \";\", or write KEY=VALUE with one of " + key_list()});
}

void lint_value(int line, const config_key& k, std::string_view value) {
    const std::string key = k.key;
    if (k.number && !all_digits(value)) {
        const long read = std::strtol(std::string(value).c_str(), nullptr, 10);
        std::string example = key == "delay" ? "10" : "0";
        lint_report({config_name, line, "",
                     key + " " + quoted(value) + " is no decimal number: the run reads it as " +
                         std::to_string(read),
                     "digits only, for example " + key + "=" + example});
        return;
    }
    if (key == "type" && casecmp_blind(std::string(value).c_str(), "p") != 0 &&
        casecmp_blind(std::string(value).c_str(), "t") != 0) {
        lint_report({config_name, line, "",
                     "type " + quoted(value) + " is neither p nor t: the dialling stays " +
                         (std::strcmp(rs.dial_type, "p") == 0 ? "pulse" : "tone"),
                     "type=p for pulse dialling, type=t (or no type line) for tone"});
    }
}

// ---- the group file and the directory

std::vector<int> group_lines;
int entry_line = 0;
// The first fault of each data file's bytes, as lint_charset found it.
std::map<std::string, byte_fault> byte_faults;
std::vector<std::string> entry_written; // the current entry's fields as written
std::string group_file;

// The directory's first field as the lookup compares it: cut at the first blank.
std::string entry_nickname(std::string_view line) {
    const std::vector<std::string> fields = split(line, ",", false);
    if (fields.empty()) {
        return "";
    }
    const std::string& f = fields.front();
    const std::vector<std::string> words = split(f, " \t", true);
    return words.empty() ? std::string() : words.front();
}

// ASCII letters folded and full-width letters and digits (Shift-JIS 0x8260-0x829A,
// 0x824F-0x8258) read as their ASCII forms: how a user reads a nickname.
std::string loose_form(std::string_view s) {
    constexpr unsigned char row_lead = 0x82;
    constexpr unsigned char digit_first = 0x4F;
    constexpr unsigned char digit_last = 0x58;
    constexpr unsigned char upper_first = 0x60;
    constexpr unsigned char upper_last = 0x79;
    constexpr unsigned char lower_first = 0x81;
    constexpr unsigned char lower_last = 0x9A;
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (sj_is_lead(b) && i + 1 < s.size()) {
            const auto t = static_cast<unsigned char>(s[i + 1]);
            if (b == row_lead && t >= digit_first && t <= digit_last) {
                out += static_cast<char>('0' + (t - digit_first));
            } else if (b == row_lead && t >= upper_first && t <= upper_last) {
                out += static_cast<char>('a' + (t - upper_first));
            } else if (b == row_lead && t >= lower_first && t <= lower_last) {
                out += static_cast<char>('a' + (t - lower_first));
            } else {
                out += s.substr(i, 2);
            }
            ++i;
            continue;
        }
        out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return out;
}

// The fields of the entry as written (empty ones kept) and as the lookup takes them.
struct entry_fields {
    std::vector<std::string> written;
    std::vector<std::string> taken;
};

entry_fields fields_of(const std::string& line) {
    entry_fields f;
    f.written = split(line, ",", true);
    f.taken = split(line, ",", false);
    return f;
}

// The entry written as the run would read it right: the empty fields given "*" or a wait,
// blanks out of fields 2 to 4 and from the head of the message.
std::string mended_entry(const entry_fields& f, int wait) {
    std::vector<std::string> fields;
    for (const std::string& w : f.written) {
        fields.push_back(w);
    }
    while (!fields.empty() && fields.front().empty()) {
        fields.erase(fields.begin());
    }
    // An empty field between two others is the one the user left out: the dictionary "*".
    for (std::size_t k = 1; k < fields.size() && k < 4; ++k) {
        if (fields[k].empty()) {
            fields[k] = k == 1 ? "*" : (k == 3 ? std::to_string(wait) : "NUMBER");
        }
    }
    std::string out;
    for (std::size_t k = 0; k < fields.size(); ++k) {
        std::string field = fields[k];
        if (k >= 1 && k <= 3) {
            field = without_blanks(field);
        }
        if (k == 3 && !all_digits(field)) {
            field = std::to_string(wait);
        }
        if (k == 4) {
            field = trim_left(field);
        }
        out += (k == 0 ? "" : ",") + field;
    }
    return out;
}

std::string replaced_all(std::string s, const std::string& from, const std::string& to) {
    for (std::size_t at = s.find(from); at != std::string::npos;
         at = s.find(from, at + to.size())) {
        s.replace(at, from.size(), to);
    }
    return s;
}

std::string field_name(std::size_t k) {
    constexpr const char* names[] = {"nickname", "dictionary", "number", "wait", "message"};
    return k < std::size(names) ? names[k] : "field";
}

// Separators a user may write between fields instead of commas: ";", ":", a tab, and the
// Shift-JIS "、", "，", "；".
const std::vector<std::string>& other_separators() {
    static const std::vector<std::string> seps = {";",        ":",        "\t",
                                                  "\x81\x41", "\x81\x43", "\x81\x47"};
    return seps;
}

std::string separator_name(const std::string& sep) {
    return sep == "\t" ? "tabs" : quoted(sep);
}

std::size_t char_bytes(std::string_view s, std::size_t i) {
    return sj_is_lead(static_cast<unsigned char>(s[i])) && i + 1 < s.size() ? 2 : 1;
}

// Where `needle` begins in `s` at a character boundary; npos when it does not.
std::size_t find_at_boundary(std::string_view s, std::string_view needle) {
    for (std::size_t i = 0; i < s.size(); i += char_bytes(s, i)) {
        if (s.substr(i).starts_with(needle)) {
            return i;
        }
    }
    return std::string_view::npos;
}

// The line with its first four runs of `sep` (and the blanks beside them) made commas: the
// fields a user meant; the message keeps what it holds.
std::string with_commas(std::string_view line, std::string_view sep) {
    std::string out;
    int made = 0;
    for (std::size_t i = 0; i < line.size();) {
        if (made < directory_fields - 1 && line.substr(i).starts_with(sep)) {
            while (!out.empty() && blanks.find(out.back()) != std::string_view::npos) {
                out.pop_back();
            }
            while (i < line.size() && (line.substr(i).starts_with(sep) ||
                                       blanks.find(line[i]) != std::string_view::npos)) {
                i += line.substr(i).starts_with(sep) ? sep.size() : 1;
            }
            out += ',';
            ++made;
            continue;
        }
        const std::size_t n = char_bytes(line, i);
        out.append(line.substr(i, n));
        i += n;
    }
    return out;
}

// An entry written as the run reads it right, with a placeholder for each field it lacks; no
// message is needed when the command line gives one.
std::string completed_entry(const std::string& line) {
    const entry_fields f = fields_of(line);
    const int wait =
        f.taken.size() > 3
            ? static_cast<int>(std::strtol(cut_at_blank(f.taken[3]).c_str(), nullptr, 10))
            : 0;
    std::string out = mended_entry(f, wait);
    out += f.taken.size() < 3 ? ",NUMBER" : "";
    out += f.taken.size() < 4 ? ",WAIT" : "";
    out += f.taken.size() < directory_fields && rs.cmd_message == nullptr ? ",MESSAGE" : "";
    return out;
}

// A directory line of `nickname` whose fields are separated by other marks than commas; true
// when it warned.
bool lint_separators(int line_no, const std::string& line, const std::string& nickname) {
    const std::vector<std::string> fields = split(line, ",", false);
    const std::string first = fields.empty() ? std::string() : fields.front();
    for (const std::string& sep : other_separators()) {
        const std::size_t at = find_at_boundary(first, sep);
        if (at == std::string::npos || without_blanks(first.substr(0, at)) != nickname) {
            continue;
        }
        std::string effect = "the lookup takes fields at commas only, so " + quoted(first) +
                             " is one field and the fields after it move up";
        if (fields.size() == 1) {
            effect = entry_nickname(line) == nickname
                         ? "the lookup takes fields at commas only, so the whole line is the "
                           "nickname field; cut at its first blank or tab it finds " +
                               nickname + ", which then has no number: \"Bell number not defined.\""
                         : "the lookup takes fields at commas only, so the whole line is one "
                           "field and " +
                               nickname + " is not defined";
        }
        lint_report(
            {directory_name, line_no, nickname,
             "the fields are separated by " + separator_name(sep) + ", not by commas: " + effect,
             completed_entry(with_commas(line, sep))});
        return true;
    }
    return false;
}

// The first byte of `s` that is no Shift-JIS text (the listing writes it as \xHH); empty when
// every byte is text.
std::string first_stray_byte(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t n = shift_jis_text_bytes(s.substr(i));
        if (n == 0) {
            return std::string(1, s[i]);
        }
        i += n;
    }
    return "";
}

// For a nickname the run does not find because names.kvd reads as broken before its entry
// (KVDCHARSET): true when it warned.
bool lint_broken_directory(const std::string& nickname) {
    const auto fault = byte_faults.find(directory_name);
    if (fault == byte_faults.end() || !fault->second.breaks) {
        return false;
    }
    const byte_fault& f = fault->second;
    const std::vector<std::string> lines =
        sjis_lines(file_bytes(directory_name), declared_charset());
    for (std::size_t n = static_cast<std::size_t>(f.line) - 1; n < lines.size(); ++n) {
        if (entry_nickname(lines[n]) != nickname) {
            continue;
        }
        const int line_no = static_cast<int>(n) + 1;
        lint_report({directory_name, line_no, nickname,
                     "names.kvd reads as broken from line " + std::to_string(f.line) + " (" +
                         f.cause + "), so " + nickname +
                         (line_no == f.line ? ", on that line,"
                                            : ", on line " + std::to_string(line_no) + ",") +
                         " is not defined",
                     f.fix});
        return true;
    }
    return false;
}

// A later line of the directory that defines the nickname of line n again: the lookup takes
// the first, so the later one is never read. Told once for each nickname.
void lint_defined_again(const std::vector<std::string>& lines, std::size_t n,
                        const std::string& nickname) {
    static std::set<std::string> told;
    for (std::size_t m = n + 1; m < lines.size(); ++m) {
        if (entry_nickname(lines[m]) != nickname || !told.insert(nickname).second) {
            continue;
        }
        const std::string first = std::to_string(n + 1);
        lint_report({directory_name, static_cast<int>(m) + 1, nickname,
                     nickname + " is defined again: the lookup takes the first matching line, " +
                         "line " + first + ", and never reads this one",
                     "delete line " + std::to_string(m + 1) + " of names.kvd (or line " + first +
                         ", if this one is the right entry)"});
        return;
    }
}

// The message field as the lookup takes it (its line end too, when it is the last field), too
// long for the message: "Message is too long." and the nickname skipped.
void lint_message_length(const std::string& line_as_read, const std::string& nickname) {
    const std::string line = without_line_end(line_as_read);
    const entry_fields f = fields_of(line);
    if (f.taken.size() < directory_fields) {
        return;
    }
    const bool last = f.taken.size() == directory_fields;
    const std::size_t end_bytes = last ? line_as_read.size() - line.size() : 0;
    const std::size_t bytes = f.taken[4].size() + end_bytes;
    if (bytes < message_capacity) {
        return;
    }
    const std::size_t fit = message_capacity - 1 - end_bytes;
    entry_fields cut = f;
    cut.written = f.taken;
    cut.written.resize(directory_fields);
    cut.written[4] = cut_to_bytes(f.taken[4], fit);
    const int wait = static_cast<int>(std::strtol(cut_at_blank(f.taken[3]).c_str(), nullptr, 10));
    lint_report(
        {directory_name, entry_line, nickname,
         "\"Message is too long.\": the message is " + std::to_string(bytes) + " bytes" +
             (end_bytes > 0 ? " with its line end" : "") + "; at most " +
             std::to_string(message_capacity - 1) + " fit, so the run skips " + nickname,
         "a message of at most " + std::to_string(fit) + " bytes: " + mended_entry(cut, wait)});
}

// For a nickname the directory does not define: the line that was meant, if any.
void lint_missing(int i, const std::string& nickname) {
    if (const std::string stray = first_stray_byte(nickname); !stray.empty()) {
        const auto fault = byte_faults.find(group_file);
        lint_report({group_file, lint_group_line(i), nickname,
                     "the nickname holds the byte " + stray +
                         ", which is no Shift-JIS text, so it matches no line of names.kvd as "
                         "written: the run says it is not defined",
                     fault != byte_faults.end()
                         ? fault->second.fix
                         : "write the nickname in Shift-JIS in " + group_file + " and names.kvd"});
        return;
    }
    if (lint_broken_directory(nickname)) {
        return;
    }
    const std::vector<std::string> lines = file_lines(directory_name);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        std::string line = lines[n];
        const int line_no = static_cast<int>(n) + 1;
        if (n == 0 && line.starts_with(byte_order_mark)) {
            line.erase(0, byte_order_mark.size());
            if (entry_nickname(line) == nickname) {
                lint_report({directory_name, line_no, nickname,
                             "the line begins with an invisible UTF-8 byte order mark, so "
                             "its nickname is not " +
                                 quoted(nickname) + ": the run says it is not defined",
                             charset_fix(directory_name)});
                return;
            }
        }
        if (lint_separators(line_no, line, nickname)) {
            return;
        }
        const std::string written = entry_nickname(line);
        if (!written.empty() && loose_form(written) == loose_form(nickname)) {
            lint_report({directory_name, line_no, nickname,
                         "the directory writes " + quoted(written) +
                             ": case and width "
                             "count, so " +
                             nickname + " is not defined",
                         "spell the nickname the same in " + group_file + " and names.kvd"});
            return;
        }
    }
    lint_report(
        {group_file, lint_group_line(i), nickname,
         nickname + " is not in names.kvd: the run skips it",
         "add " + nickname + " to names.kvd: " + nickname + ",DICTIONARY,NUMBER,WAIT,MESSAGE"});
}

} // namespace

void lint_read_from(const char* name, const char* path) {
    read_paths[name] = path;
}

std::FILE* lint_open(const char* name, char* into) {
    if (const auto copy = read_paths.find(name); copy != read_paths.end()) {
        return open_data_file(copy->second.c_str(), into);
    }
    if (std::strcmp(name, config_name) != 0) {
        return open_data_file(name, into);
    }
    int error = 0;
    return open_data_file_checked(name, into, error);
}

void lint_report(const lint_warning& w) {
    ++warnings;
    con_printf("  warning: %s: %s\n", warning_head(w).c_str(), w.what.c_str());
    con_printf("    fix: %s\n", w.fix.c_str());
}

unsigned lint_warning_count() {
    return warnings;
}

void lint_charset(const char* name) {
    static std::set<std::string> seen;
    if (!seen.insert(name).second) {
        return;
    }
    const char* declared = declared_charset();
    const std::string bytes = file_bytes(name);
    lint_nul_bytes(name, bytes);
    if (declared == nullptr && bytes.starts_with(byte_order_mark)) {
        lint_report({name, 1, "",
                     "the file is UTF-8 and begins with a byte order mark, which the run reads "
                     "as part of the first line",
                     charset_fix(name)});
        return;
    }
    if (const int line = declared == nullptr ? utf8_japanese_line(bytes) : 0; line > 0) {
        lint_report({name, line, "",
                     "the file is UTF-8, not Shift-JIS: its kana and kanji match nothing and "
                     "translate to nothing",
                     charset_fix(name)});
        return;
    }
    byte_fault fault = first_byte_fault(name, bytes, declared);
    if (fault.line == 0) {
        return;
    }
    if (fault.breaks && std::strcmp(name, directory_name) == 0) {
        fault.what += " (every nickname from that line on is not defined)";
    }
    lint_report({name, fault.line, "", fault.what, fault.fix});
    byte_faults[name] = fault;
}

void lint_config() {
    char into[line_capacity];
    int error = 0;
    if (std::FILE* f = open_data_file_checked(config_name, into, error); f != nullptr) {
        text_close(f);
    }
    if (error != 0 && error != ENOENT) {
        lint_unreadable_config(into, error);
        return;
    }
    lint_charset(config_name);
    const std::vector<std::string> lines = file_lines(config_name);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const int line = static_cast<int>(n) + 1;
        const std::string& text = lines[n];
        if (text.empty() || text.front() == ';') {
            continue;
        }
        const std::vector<std::string> tokens = split(text, "= \t", false);
        if (tokens.empty()) {
            continue;
        }
        const config_key* key = known_key(tokens[0]);
        if (tokens.size() == 1) {
            lint_lone_word(line, tokens[0]);
            continue;
        }
        if (key == nullptr) {
            lint_unknown_key(line, tokens[0], tokens[1]);
            return; // the run reads no further line
        }
        if (tokens.size() > 2) {
            std::string whole;
            for (std::size_t k = 1; k < tokens.size(); ++k) {
                whole += tokens[k];
            }
            lint_report({config_name, line, "",
                         "the value is cut at the blank: " + std::string(key->key) + " is " +
                             quoted(tokens[1]) + " and the rest of the line is ignored",
                         std::string(key->key) + "=" + whole + " (a value holds no blank)"});
            continue;
        }
        lint_value(line, *key, tokens[1]);
    }
}

void lint_group(const char* path) {
    group_file = path;
    group_lines.clear();
    lint_charset(path);
    const std::vector<std::string> lines = file_lines(path);
    std::map<std::string, int> first_line;
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& text = lines[n];
        if (text.starts_with(";")) {
            continue;
        }
        const std::vector<std::string> words = split(text, " \t", false);
        if (words.empty()) {
            continue;
        }
        const int line = static_cast<int>(n) + 1;
        group_lines.push_back(line);
        if (const auto [at, fresh] = first_line.emplace(words[0], line); !fresh) {
            lint_report({path, line, words[0],
                         words[0] + " is listed again (first on line " +
                             std::to_string(at->second) + "): the run pages it twice",
                         "delete line " + std::to_string(line) + " of " + path});
        }
        if (words.size() > 1) {
            lint_report({path, static_cast<int>(n) + 1, words[0],
                         "only the first word of a line is a nickname: " + quoted(words[1]) +
                             " is not paged",
                         "one nickname a line; a note after a \";\" on a line of its own"});
        }
        if (words[0].starts_with(";")) {
            lint_report({path, static_cast<int>(n) + 1, words[0],
                         "a comment begins with \";\" as the first byte of the line: this "
                         "one is paged as the nickname " +
                             quoted(words[0]),
                         "remove the blanks before the \";\""});
        }
    }
}

int lint_group_line(int i) {
    return i >= 1 && static_cast<std::size_t>(i) <= group_lines.size() ? group_lines[i - 1] : 0;
}

void lint_empty_group(const char* path) {
    if (!group_lines.empty()) {
        return;
    }
    const std::vector<std::string> lines = file_lines(path);
    const bool commented = std::any_of(lines.begin(), lines.end(),
                                       [](const std::string& l) { return l.starts_with(";"); });
    std::string example = "one nickname a line: NICKNAME";
    for (const std::string& line : file_lines(directory_name)) {
        if (const std::string nickname = entry_nickname(line); !nickname.empty()) {
            example = "one nickname a line, such as the first of names.kvd: " + nickname;
            break;
        }
    }
    lint_report(
        {path, 0, "",
         std::string(commented ? "the group holds only comments" : "the group holds no nickname") +
             ": the run pages nobody, and its summary says \"0 nicknames: nobody was "
             "paged\" with the exit status 2",
         example});
}

void lint_note(const lint_warning& w) {
    con_printf("  note: %s: %s\n", warning_head(w).c_str(), w.what.c_str());
}

void lint_command_message(const char* message) {
    const std::size_t bytes = std::strlen(message);
    if (bytes < message_capacity) {
        return;
    }
    lint_report({"command-line", 0, "",
                 "\"Message is too long.\": the message is " + std::to_string(bytes) +
                     " bytes in Shift-JIS; at most " + std::to_string(message_capacity - 1) +
                     " fit, so the run stops at start-up",
                 "a message of at most " + std::to_string(message_capacity - 1) +
                     " bytes: " + cut_to_bytes(message, message_capacity - 1)});
}

void lint_message_lines(const char* name, const std::string& nickname) {
    static std::set<std::string> seen;
    if (!seen.insert(name).second) {
        return;
    }
    const std::vector<std::string> lines = file_lines_as_read(name);
    for (std::size_t n = 0; n < lines.size(); ++n) {
        const std::string& line = lines[n];
        if (text_line_is_empty(line.c_str()) || line.size() < message_capacity) {
            continue;
        }
        const std::size_t fit =
            message_capacity - 1 - (line.size() - without_line_end(line).size());
        lint_report({name, static_cast<int>(n) + 1, nickname,
                     "\"Message is too long.\": the line is " + std::to_string(line.size()) +
                         " bytes with its line end; at most " +
                         std::to_string(message_capacity - 1) +
                         " fit, so a draw of it pages with the header and footer only",
                     "at most " + std::to_string(fit) +
                         " bytes: " + cut_to_bytes(without_line_end(line), fit)});
    }
}

int lint_entry_line() {
    return entry_line;
}

std::string lint_entry_with_wait(int wait) {
    entry_fields f;
    f.written = entry_written;
    while (f.written.size() < 3) {
        f.written.push_back("NUMBER");
    }
    if (f.written.size() < 4) {
        f.written.push_back("");
    }
    f.written[3] = std::to_string(wait);
    if (f.written.size() < directory_fields && rs.cmd_message == nullptr) {
        f.written.push_back("MESSAGE");
    }
    return mended_entry(f, wait);
}

bool lint_entry(int i, bool found, int wait_needed) {
    entry_line = 0;
    entry_written.clear();
    lint_charset(directory_name);
    const std::string nickname = rs.group_names[i - 1];
    if (!found && rs.group_count == 0) {
        return false; // no directory at all
    }
    // The entry, also when its lookup failed on a field (a number missing or too long).
    const std::vector<std::string> as_read = file_lines_as_read(directory_name);
    std::vector<std::string> lines;
    std::transform(as_read.begin(), as_read.end(), std::back_inserter(lines), without_line_end);
    std::size_t n = 0;
    while (n < lines.size() && entry_nickname(lines[n]) != nickname) {
        ++n;
    }
    if (n == lines.size()) {
        lint_missing(i, nickname);
        return false;
    }
    entry_line = static_cast<int>(n) + 1;
    lint_defined_again(lines, n, nickname);
    if (lint_separators(entry_line, lines[n], nickname)) {
        return found;
    }
    const entry_fields f = fields_of(lines[n]);
    entry_written = f.written;
    lint_message_length(as_read[n], nickname);
    // The wait as the lookup reads it: the digits of the fourth field cut at its blank.
    const int wait =
        f.taken.size() > 3
            ? static_cast<int>(std::strtol(cut_at_blank(f.taken[3]).c_str(), nullptr, 10))
            : 0;
    auto warn = [&](const std::string& what, const std::string& fix) {
        lint_report({directory_name, entry_line, nickname, what, fix});
    };
    // An empty field between two written ones: the fields after it move up.
    for (std::size_t k = 1; k + 1 < f.written.size(); ++k) {
        if (f.written[k].empty() && !f.written[k - 1].empty()) {
            warn("an empty " + field_name(k) +
                     " field between two commas: runs of commas "
                     "count as one, so the fields after it move up (the " +
                     field_name(k) + " reads " + quoted(k < f.taken.size() ? f.taken[k] : "") + ")",
                 mended_entry(f, wait));
            break;
        }
    }
    for (std::size_t k = 1; k < f.taken.size() && k <= 3; ++k) {
        const std::string& field = f.taken[k];
        if (field.find_first_of(blanks) == std::string::npos) {
            continue;
        }
        const std::string read = cut_at_blank(field);
        std::string effect = "the " + field_name(k) + " reads " + quoted(read);
        if (k == 1 && read.empty()) {
            effect = "the dictionary reads as none";
        } else if (k == 3) {
            effect =
                "the run waits " + std::to_string(std::strtol(read.c_str(), nullptr, 10)) + " s";
        }
        warn("the " + field_name(k) + " field " + quoted(field) +
                 " holds a blank: the field "
                 "ends at it, so " +
                 effect,
             mended_entry(f, wait));
    }
    if (f.taken.size() > 3 && f.taken[3].find_first_of(blanks) == std::string::npos &&
        !all_digits(f.taken[3])) {
        warn("the wait " + quoted(f.taken[3]) +
                 " is no whole number of seconds: the run "
                 "waits " +
                 std::to_string(wait) + " s",
             mended_entry(f, wait));
    }
    if (f.taken.size() > 4 && f.taken[4].starts_with(" ")) {
        warn("the message begins with a blank, which with a dictionary starts a word and "
             "without one is dropped",
             mended_entry(f, wait));
    }
    if (f.taken.size() > directory_fields) {
        std::string rest;
        for (std::size_t k = directory_fields; k < f.taken.size(); ++k) {
            rest += "," + f.taken[k];
        }
        warn("the message " + quoted(f.taken[4]) + " ends at a comma: " + quoted(rest) +
                 " is not sent",
             "no comma inside a message: " + replaced_all(f.taken[4] + rest, ",", " "));
    }
    if (f.taken.size() < 4) {
        warn("the entry has no wait (fourth field): the run waits 0 s after dialling, and the "
             "message reaches the modem while it dials",
             mended_entry(f, wait) + (f.taken.size() < 3 ? ",NUMBER" : "") + "," +
                 (found ? std::to_string(std::max(wait, wait_needed)) : "WAIT") +
                 (rs.cmd_message == nullptr ? ",MESSAGE" : ""));
    } else if (f.taken.size() < directory_fields && rs.cmd_message == nullptr) {
        const std::string before = i > 1 && rs.message[0] != '\0'
                                       ? "the message of the nickname paged before it, " +
                                             std::string(rs.group_names[i - 2]) + " (" +
                                             quoted(rs.message) + ")"
                                       : "an empty page";
        warn("the entry has no message (fifth field): the run sends " + before,
             mended_entry(f, wait) + ",MESSAGE");
    }
    return found;
}

message_source lint_message_source(int /*i*/) {
    if (rs.cmd_message != nullptr) {
        return {"command-line", 0};
    }
    return {directory_name, entry_line};
}
