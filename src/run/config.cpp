// The configuration file "kvd.cfg": KEY VALUE or KEY=VALUE lines, keys compared case-blind,
// applied in file order; over-long values and unknown vendors are warnings, unknown keys,
// read errors and a file that is there but cannot be read stop the run.
#include "run/config.h"

#include "ground/data_file.h"
#include "ground/run_state.h"
#include "ground/sj.h"
#include "ground/text_file.h"
#include "platform/console.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* config_name = "kvd.cfg";
constexpr const char* config_delimiters = "= \t\n\r";
constexpr std::int16_t min_delay_s = default_delay_s;
constexpr std::uint8_t max_channel = 2;

// Decimal as the standard conversion reads it: optional sign, digits up to the first other
// byte, 0 when there are none. Settings keep only their low bits.
long number(const char* value) {
    return std::strtol(value, nullptr, 10);
}

void set_text(char* field, std::size_t capacity, const char* value, const char* key) {
    if (std::strlen(value) >= capacity) {
        con_printf("`%s' command is too long.\a\n", key);
        return;
    }
    std::strcpy(field, value);
}

void set_init(const char* v) {
    set_text(rs.init_cmd, init_cmd_capacity, v, "init");
}
void set_header(const char* v) {
    set_text(rs.header, header_capacity, v, "header");
}
void set_footer(const char* v) {
    set_text(rs.footer, footer_capacity, v, "footer");
}
void set_auto(const char*) {}

void set_type(const char* v) {
    if (casecmp_blind(v, "p") == 0) {
        std::strcpy(rs.dial_type, "p");
    }
}

void set_delay(const char* v) {
    const auto delay = static_cast<std::int16_t>(number(v));
    rs.delay_s = delay <= min_delay_s ? min_delay_s : delay;
}

void set_channel(const char* v) {
    const auto channel = static_cast<std::uint8_t>(number(v));
    rs.channel = (channel > max_channel || rs.vendor == vendor_unsupported) ? 0 : channel;
}

void set_vendor(const char* v) {
    if (casecmp_blind(v, "aiwa") == 0) {
        rs.vendor = vendor_aiwa;
    } else if (casecmp_blind(v, "nec") == 0) {
        rs.vendor = vendor_nec;
    } else {
        con_printf("Unsupport vendor \"%s\".\a\n", v);
        rs.channel = 0;
        rs.vendor = vendor_unsupported;
    }
}

void set_address(const char* v) {
    rs.address = static_cast<std::uint8_t>(number(v));
}

struct setting {
    const char* key;
    void (*apply)(const char* value);
};

constexpr setting settings[] = {
    {"init", set_init},       {"type", set_type},     {"header", set_header},
    {"footer", set_footer},   {"auto", set_auto},     {"delay", set_delay},
    {"channel", set_channel}, {"vendor", set_vendor}, {"address", set_address},
};

// 0 when the key is known (its setting applied), 1 when not.
int apply(const char* key, const char* value) {
    for (const setting& s : settings) {
        if (casecmp_blind(key, s.key) == 0) {
            s.apply(value);
            return 0;
        }
    }
    return 1;
}

// A file that cannot be read to its end.
int broken() {
    con_printf("\"%s\" broken.\a\n", config_name);
    return 1;
}

int read_settings(std::FILE* f) {
    int line_no = 0;
    while (text_read_line(rs.line_a, line_read_limit, f) != nullptr) {
        ++line_no;
        if (text_line_is_empty(rs.line_a)) {
            continue;
        }
        const char* key = plain_tokenize(rs.line_a, config_delimiters);
        const char* value = plain_tokenize(nullptr, config_delimiters);
        if (key == nullptr || value == nullptr) {
            continue;
        }
        if (apply(key, value) != 0) {
            con_printf("\"%s\" error in line %d.\a\n", config_name, line_no);
            return 1;
        }
    }
    if (!text_at_end(f)) {
        return broken();
    }
    return 0;
}

} // namespace

int load_config() {
    // Only a file that is at neither place keeps the defaults: one that is there and cannot be
    // read (no read permission, a directory, a loop of links) is broken, as one whose reading
    // fails, lest its settings (pulse dialling, say) be dropped without a word.
    int error = 0;
    std::FILE* f = open_data_file_checked(config_name, rs.line_a, error);
    if (f == nullptr) {
        return error == ENOENT ? 0 : broken();
    }
    const int result = read_settings(f);
    text_close(f);
    return result;
}
