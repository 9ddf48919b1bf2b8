// The settings of the SIP phone line: the KVDLINE value "sip:[USER@]HOST[:PORT][;transport=
// udp|tcp|tls]", the KVDSIP items (dtmf=auto|events|inband, cafile=PATH, proxy=HOST[:PORT],
// silence=SECONDS, uri=PATTERN) and the password file KVDSIPAUTH, which only its owner may read.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class sip_transport : std::uint8_t { udp, tcp, tls };

// How keyed digits travel: as RFC 4733 telephone-events when the far end takes them (auto),
// always so, or always as tones in the audio.
enum class dtmf_mode : std::uint8_t { automatic, events, inband };

inline constexpr char sip_line_prefix[] = "sip:";
inline constexpr std::uint16_t sip_default_port = 5060;
inline constexpr std::uint16_t sips_default_port = 5061;
// The place of the dialled number in a request URI pattern.
inline constexpr char sip_number_place[] = "NUMBER";
// How long a far end that sends neither RTP nor RTCP from its answer on keeps the call
// (silence suppression still sends RTCP), and the range KVDSIP's silence= takes.
inline constexpr std::uint32_t sip_default_silence_s = 5;
inline constexpr std::uint32_t sip_longest_silence_s = 3600;

struct sip_settings {
    std::string user;       // the account; empty: no registration
    std::string host;       // the server (registrar, PBX or provider), name or address
    std::uint16_t port = 0; // 0: the transport's default
    sip_transport transport = sip_transport::udp;
    dtmf_mode dtmf = dtmf_mode::automatic;
    std::string ca_file;    // TLS: the CAs to trust; empty: the system's store
    std::string proxy_host; // an outbound proxy; empty: none
    std::uint16_t proxy_port = 0;
    std::uint32_t silence_s = sip_default_silence_s; // the far end's silence that loses the call
    // The request URI of a call, NUMBER standing for the dialled number (once); empty:
    // sip:NUMBER@HOST[:PORT].
    std::string uri_pattern;
    std::string auth_user; // for the digest; defaults to `user`
    std::string password;  // never written anywhere
};

// The port the server is reached on.
std::uint16_t sip_server_port(const sip_settings& s);
const char* sip_transport_name(sip_transport t);

// The request URI for `number` by a checked pattern.
std::string sip_request_uri(const std::string& pattern, std::string_view number);

// True when a KVDLINE value names a SIP line.
bool is_sip_line(const char* value);

// Each reader returns false with `error` set to the console message (ending in "\a\n") when
// its input is not valid; `into` may then be partly changed.
bool parse_sip_line(const char* value, sip_settings& into, std::string& error);
// KVDSIP: comma-separated key=value items; null or empty changes nothing.
bool read_sip_options(const char* text, sip_settings& into, std::string& error);
// KVDSIPAUTH: a regular file of the user running the program that nobody else may read or
// write, whose first line is "password" or "authuser:password".
bool read_sip_auth(const char* path, sip_settings& into, std::string& error);
