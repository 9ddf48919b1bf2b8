// Fuzzes the readers of the line's settings: KVDLINE (which line, a TCP far end's HOST:PORT, a
// SIP line's account and server), KVDSIP's items and the KVDSIPAUTH password file. The input
// holds, split at NUL bytes, the KVDLINE value, the KVDSIP text and the password file's bytes.
// Each value is taken, every field within its rules (a host of host characters, a port of
// 1 to 65535, a request URI that no header line could be forged from), or refused with one
// error line that never shows the password.
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "compose/line_select.h"
#include "fuzz_support.h"
#include "line/outside_line.h"
#include "line/sip_settings.h"
#include "line/tcp_line.h"

namespace {

constexpr std::size_t part_count = 3;
constexpr char host_chars[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.:";
constexpr std::size_t longest_host = 253;
constexpr std::size_t tcp_host_capacity = 256;
constexpr std::size_t tcp_port_capacity = 16;
constexpr std::size_t tcp_message_capacity = 300;
constexpr unsigned char delete_char = 0x7F;

std::vector<std::string> parts_of(std::string_view input) {
    std::vector<std::string> parts;
    while (parts.size() + 1 < part_count) {
        const std::size_t nul = input.find('\0');
        if (nul == std::string_view::npos) {
            break;
        }
        parts.emplace_back(input.substr(0, nul));
        input.remove_prefix(nul + 1);
    }
    parts.emplace_back(input);
    parts.resize(part_count);
    return parts;
}

void check_error_line(const std::string& error, const char* start) {
    fuzz::check(error.rfind(start, 0) == 0, "a refusal without its message");
    fuzz::check(error.size() > 2 && error.compare(error.size() - 2, 2, "\a\n") == 0,
                "a refusal that is no error line");
}

// Text that a SIP header line carries as it is: no blank, no control character.
bool header_safe(std::string_view text) {
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= ' ' || byte == delete_char) {
            return false;
        }
    }
    return true;
}

void check_host(const std::string& host, bool given) {
    fuzz::check(!given || !host.empty(), "a server without a host");
    fuzz::check(host.size() <= longest_host, "a host longer than a DNS name");
    fuzz::check(host.find_first_not_of(host_chars) == std::string::npos,
                "a host of other characters");
}

void check_tcp(const std::string& value) {
    if (value.rfind(tcp_line_prefix, 0) != 0) {
        return;
    }
    const char* address = value.c_str() + sizeof tcp_line_prefix - 1;
    char host[tcp_host_capacity];
    char port[tcp_port_capacity];
    if (tcp_split_address(address, host, sizeof host, port, sizeof port)) {
        fuzz::check_text(host, sizeof host, "the TCP host");
        fuzz::check_text(port, sizeof port, "the TCP port");
        fuzz::check(port[0] != '\0', "a TCP far end without a port");
    }
    tcp_open_error err;
    err.lookup = true;
    fuzz::set_text(err.detail, sizeof err.detail, value);
    char message[tcp_message_capacity];
    tcp_open_message(err, address, message, sizeof message);
    fuzz::check_text(message, sizeof message, "the TCP error line");
}

bool read_auth(const std::string& bytes, mode_t mode, sip_settings& s, std::string& error) {
    fuzz::write_file("auth", bytes);
    chmod("auth", mode);
    return read_sip_auth("auth", s, error);
}

// The password file with every byte of its password changed, nothing else: the first line's
// bytes after its first colon (all of them without one), but for its CR.
std::string other_password(std::string bytes) {
    const std::size_t end = std::min(bytes.find('\n'), bytes.size());
    const std::size_t colon = bytes.find(':');
    for (std::size_t i = colon < end ? colon + 1 : 0; i < end; ++i) {
        if (bytes[i] != '\r') {
            bytes[i] = bytes[i] == 'x' ? 'y' : 'x';
        }
    }
    return bytes;
}

void check_sip(const std::string& value, const std::string& options, const std::string& auth) {
    sip_settings s;
    std::string error;
    if (!parse_sip_line(value.c_str(), s, error)) {
        check_error_line(error, "Bad SIP line `");
        return;
    }
    check_host(s.host, true);
    fuzz::check(sip_server_port(s) != 0, "a server without a port");
    fuzz::check(header_safe(s.user), "a SIP user that a header could not carry");
    if (!read_sip_options(options.c_str(), s, error)) {
        check_error_line(error, "Bad item `");
        return;
    }
    fuzz::check(s.silence_s >= 1 && s.silence_s <= sip_longest_silence_s, "silence out of range");
    check_host(s.proxy_host, !s.proxy_host.empty());
    if (!s.uri_pattern.empty()) {
        fuzz::check(s.uri_pattern.rfind("sip:", 0) == 0 || s.uri_pattern.rfind("sips:", 0) == 0,
                    "a request URI pattern that is no SIP URI");
        const std::string uri = sip_request_uri(s.uri_pattern, "0312345678");
        fuzz::check(header_safe(uri), "a request URI that a header could not carry");
        fuzz::check(uri.find("0312345678") != std::string::npos,
                    "a request URI without the number");
    }
    // The owner alone may read the file: the reader refuses it otherwise.
    const mode_t mode = auth.size() % 2 == 0 ? 0600 : 0644;
    s.password.clear();
    if (!read_auth(auth, mode, s, error)) {
        check_error_line(error, "SIP password file `");
        // The refusal is the same whatever the password's bytes: it never shows them.
        sip_settings other = s;
        std::string other_error;
        read_auth(other_password(auth), mode, other, other_error);
        fuzz::check(other_error == error, "a refusal that shows the password");
        return;
    }
    fuzz::check(!s.password.empty() && !s.auth_user.empty(), "a password file taken without one");
    fuzz::check(s.password.find('\n') == std::string::npos, "a password of more than one line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::scratch();
    const std::vector<std::string> parts = parts_of(fuzz::bytes_of(data, size));
    const std::string& value = parts[0];

    line_kind kind{};
    const bool known = parse_line_kind(value.c_str(), kind);
    outside_kind outside{};
    const bool is_outside = parse_outside_line(value.c_str(), outside);
    if (!known) {
        fuzz::check(!is_outside && !is_sip_line(value.c_str()), "a line left unknown");
        return 0;
    }
    switch (kind) {
    case line_kind::simulated_modem:
        fuzz::check(value.empty() || value == "sim", "a line taken for the simulated modem");
        break;
    case line_kind::sip:
        fuzz::check(is_sip_line(value.c_str()), "a SIP line that is none");
        check_sip(value, parts[1], parts[2]);
        break;
    case line_kind::outside:
        fuzz::check(is_outside && !is_sip_line(value.c_str()), "an outside line that is none");
        check_tcp(value);
        break;
    }
    return 0;
}
