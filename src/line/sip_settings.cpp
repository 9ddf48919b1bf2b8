// Reading the SIP line's settings: the account and server from KVDLINE, the options from
// KVDSIP, and the password from its file, with one clear message for the first fault. The
// password's text is never part of a message.
#include "line/sip_settings.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The longest first line the password file may have.
constexpr std::size_t auth_line_capacity = 512;
constexpr std::size_t longest_name = 253;
constexpr std::string_view user_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_.!~*'()&=+$,;?/%";
constexpr std::string_view host_chars = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-.";
constexpr std::string_view ipv6_chars = "0123456789abcdefABCDEF:.";
constexpr unsigned char delete_char = 0x7F;

bool only(std::string_view text, std::string_view chars) {
    return !text.empty() && text.find_first_not_of(chars) == std::string_view::npos;
}

bool read_port(std::string_view text, std::uint16_t& port) {
    unsigned value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || p != end || value == 0 || value > UINT16_MAX) {
        return false;
    }
    port = static_cast<std::uint16_t>(value);
    return true;
}

// A whole number of seconds from 1 to `longest`.
bool read_seconds(std::string_view text, std::uint32_t longest, std::uint32_t& seconds) {
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [p, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc{} || p != end || value == 0 || value > longest) {
        return false;
    }
    seconds = value;
    return true;
}

// HOST[:PORT], HOST a name, an IPv4 address or an IPv6 address in brackets.
bool read_host_port(std::string_view text, std::string& host, std::uint16_t& port) {
    std::string_view rest;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos || !only(text.substr(1, close - 1), ipv6_chars)) {
            return false;
        }
        host = std::string(text.substr(1, close - 1));
        rest = text.substr(close + 1);
    } else {
        const std::size_t colon = text.find(':');
        const std::string_view name = text.substr(0, colon);
        if (!only(name, host_chars) || name.size() > longest_name) {
            return false;
        }
        host = std::string(name);
        rest = colon == std::string_view::npos ? std::string_view{} : text.substr(colon);
    }
    port = 0;
    if (rest.empty()) {
        return true;
    }
    return rest.front() == ':' && read_port(rest.substr(1), port);
}

// A request URI pattern: sip: or sips:, NUMBER once, nothing a header line could not carry
// (blanks, control characters).
bool valid_uri_pattern(std::string_view p) {
    if (!p.starts_with("sip:") && !p.starts_with("sips:")) {
        return false;
    }
    for (const char ch : p) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte <= ' ' || byte == delete_char) {
            return false;
        }
    }
    const std::size_t first = p.find(sip_number_place);
    return first != std::string_view::npos &&
           p.find(sip_number_place, first + 1) == std::string_view::npos;
}

bool line_error(std::string& error, const char* value, const char* why) {
    error = std::string("Bad SIP line `") + value + "' in KVDLINE: " + why + ".\a\n";
    return false;
}

bool option_error(std::string& error, std::string_view item, const std::string& why) {
    error = "Bad item `" + std::string(item) + "' in KVDSIP: " + why + ".\a\n";
    return false;
}

bool apply_option(std::string_view key, std::string_view value, sip_settings& into) {
    if (key == "dtmf") {
        if (value == "auto") {
            into.dtmf = dtmf_mode::automatic;
        } else if (value == "events") {
            into.dtmf = dtmf_mode::events;
        } else if (value == "inband") {
            into.dtmf = dtmf_mode::inband;
        } else {
            return false;
        }
        return true;
    }
    if (key == "cafile") {
        into.ca_file = std::string(value);
        return !value.empty();
    }
    if (key == "proxy") {
        return read_host_port(value, into.proxy_host, into.proxy_port);
    }
    if (key == "silence") {
        return read_seconds(value, sip_longest_silence_s, into.silence_s);
    }
    return false;
}

bool auth_error(std::string& error, const char* path, const char* why) {
    error = std::string("SIP password file `") + path + "' " + why + ".\a\n";
    return false;
}

} // namespace

std::uint16_t sip_server_port(const sip_settings& s) {
    if (s.port != 0) {
        return s.port;
    }
    return s.transport == sip_transport::tls ? sips_default_port : sip_default_port;
}

const char* sip_transport_name(sip_transport t) {
    switch (t) {
    case sip_transport::udp:
        return "udp";
    case sip_transport::tcp:
        return "tcp";
    case sip_transport::tls:
        return "tls";
    }
    return "udp";
}

std::string sip_request_uri(const std::string& pattern, std::string_view number) {
    std::string uri = pattern;
    const std::size_t place = uri.find(sip_number_place);
    if (place != std::string::npos) {
        uri.replace(place, sizeof sip_number_place - 1, number);
    }
    return uri;
}

bool is_sip_line(const char* value) {
    return value != nullptr &&
           std::strncmp(value, sip_line_prefix, sizeof sip_line_prefix - 1) == 0;
}

bool parse_sip_line(const char* value, sip_settings& into, std::string& error) {
    if (!is_sip_line(value)) {
        return line_error(error, value != nullptr ? value : "", "it starts with sip:");
    }
    std::string_view text(value + sizeof sip_line_prefix - 1);
    const std::size_t semicolon = text.find(';');
    std::string_view params =
        semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
    std::string_view address = text.substr(0, semicolon);
    const std::size_t at = address.find('@');
    if (at != std::string_view::npos) {
        const std::string_view user = address.substr(0, at);
        if (!only(user, user_chars)) {
            return line_error(error, value, "the user name is empty or holds other characters");
        }
        into.user = std::string(user);
        address.remove_prefix(at + 1);
    }
    if (!read_host_port(address, into.host, into.port)) {
        return line_error(error, value, "HOST[:PORT] expected after the user name");
    }
    while (!params.empty()) {
        const std::size_t next = params.find(';');
        const std::string_view param = params.substr(0, next);
        params = next == std::string_view::npos ? std::string_view{} : params.substr(next + 1);
        if (param == "transport=udp") {
            into.transport = sip_transport::udp;
        } else if (param == "transport=tcp") {
            into.transport = sip_transport::tcp;
        } else if (param == "transport=tls") {
            into.transport = sip_transport::tls;
        } else {
            return line_error(error, value, "the only parameter is transport=udp, tcp or tls");
        }
    }
    return true;
}

bool read_sip_options(const char* text, sip_settings& into, std::string& error) {
    if (text == nullptr) {
        return true;
    }
    std::string_view rest(text);
    while (!rest.empty()) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        const std::size_t equals = item.find('=');
        if (item.starts_with("uri=")) {
            if (!valid_uri_pattern(item.substr(equals + 1))) {
                return option_error(error, item,
                                    "a sip: or sips: URI holding NUMBER once, without blanks or "
                                    "control characters, expected");
            }
            into.uri_pattern = std::string(item.substr(equals + 1));
            continue;
        }
        if (equals == std::string_view::npos ||
            !apply_option(item.substr(0, equals), item.substr(equals + 1), into)) {
            return option_error(error, item,
                                "dtmf=auto, events or inband, cafile=PATH, proxy=HOST[:PORT], "
                                "silence=SECONDS (1 to " +
                                    std::to_string(sip_longest_silence_s) +
                                    ") or uri=PATTERN expected");
        }
    }
    return true;
}

bool read_sip_auth(const char* path, sip_settings& into, std::string& error) {
    // Opened before it is looked at, so that what is checked is what is read.
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        error = std::string("Cannot open SIP password file `") + path +
                "': " + std::strerror(errno) + ".\a\n";
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return auth_error(error, path, "is no regular file");
    }
    if (st.st_uid != geteuid() || (st.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        ::close(fd);
        return auth_error(error, path,
                          "may be read or changed by others than its owner (chmod 600 it)");
    }
    char buffer[auth_line_capacity + 1];
    std::size_t length = 0;
    while (length < auth_line_capacity) {
        const ssize_t n = ::read(fd, buffer + length, auth_line_capacity - length);
        if (n <= 0) {
            break;
        }
        length += static_cast<std::size_t>(n);
    }
    ::close(fd);
    std::string_view line(buffer, length);
    line = line.substr(0, line.find('\n'));
    if (!line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    const std::size_t colon = line.find(':');
    into.auth_user =
        colon == std::string_view::npos ? into.user : std::string(line.substr(0, colon));
    into.password = std::string(colon == std::string_view::npos ? line : line.substr(colon + 1));
    std::memset(buffer, 0, sizeof buffer);
    if (into.password.empty() || into.auth_user.empty()) {
        return auth_error(error, path, "holds no password on its first line");
    }
    return true;
}
