// The names of outcomes, result codes and command roles, the reading of a modem's result
// codes, and the reasons for a loss.
#include "account/account_words.h"

#include <cctype>

namespace {

struct code_form {
    result_code code;
    std::string_view verbal;
    std::string_view numeric;
};

// Verbal and numeric forms; "CONNECT 1200" (numeric 5) is a CONNECT too.
constexpr code_form code_forms[] = {
    {result_code::ok, "OK", "0"},
    {result_code::connect, "CONNECT", "1"},
    {result_code::ring, "RING", "2"},
    {result_code::no_carrier, "NO CARRIER", "3"},
    {result_code::error, "ERROR", "4"},
    {result_code::connect, "CONNECT 1200", "5"},
    {result_code::no_dialtone, "NO DIALTONE", "6"},
    {result_code::busy, "BUSY", "7"},
    {result_code::no_answer, "NO ANSWER", "8"},
};

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) {
        s.remove_prefix(1);
    }
    while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) {
        s.remove_suffix(1);
    }
    return s;
}

bool same_letters(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i]))) {
            return false;
        }
    }
    return true;
}

} // namespace

const char* outcome_name(outcome o) {
    switch (o) {
    case outcome::paged:
        return "paged";
    case outcome::paged_part_lost:
        return "paged, part lost";
    case outcome::paged_message_lost:
        return "paged, message lost";
    case outcome::not_paged:
        return "not paged";
    case outcome::not_called:
        return "not called";
    case outcome::probably_not_paged:
        return "probably not paged";
    case outcome::keyed_not_confirmed:
        return "keyed, not confirmed";
    }
    return "not called";
}

bool outcome_leaves_status_zero(outcome o) {
    return o == outcome::paged || o == outcome::keyed_not_confirmed;
}

const char* result_code_name(result_code code) {
    switch (code) {
    case result_code::none:
        return "none";
    case result_code::ok:
        return "OK";
    case result_code::connect:
        return "CONNECT";
    case result_code::ring:
        return "RING";
    case result_code::no_carrier:
        return "NO CARRIER";
    case result_code::error:
        return "ERROR";
    case result_code::no_dialtone:
        return "NO DIALTONE";
    case result_code::busy:
        return "BUSY";
    case result_code::no_answer:
        return "NO ANSWER";
    }
    return "none";
}

result_code read_result_code(std::string_view line) {
    const std::string_view s = trimmed(line);
    for (const code_form& f : code_forms) {
        if (s == f.numeric || same_letters(s, f.verbal)) {
            return f.code;
        }
    }
    // CONNECT with any speed after it.
    if (s.size() > 8 && same_letters(s.substr(0, 8), "CONNECT ")) {
        return result_code::connect;
    }
    return result_code::none;
}

const char* command_role_name(command_role role) {
    switch (role) {
    case command_role::init:
        return "init";
    case command_role::dial:
        return "dial";
    case command_role::message:
        return "message";
    case command_role::hang_up:
        return "hang-up";
    }
    return "init";
}

const char* loss_text(loss_reason reason) {
    switch (reason) {
    case loss_reason::dial_aborted:
        return "dial aborted by the next command";
    case loss_reason::number_not_heard:
        return "number not heard whole (tones too short or too close)";
    case loss_reason::hung_up_dialling:
        return "hung up while dialling";
    case loss_reason::busy:
        return "busy";
    case loss_reason::no_answer:
        return "no answer";
    case loss_reason::unknown_number:
        return "no subscriber at this number";
    case loss_reason::before_ready:
        return "keyed before the centre was ready";
    case loss_reason::tone_too_short:
        return "tone too short to be heard";
    case loss_reason::gap_too_short:
        return "gap before the tone too short to be heard";
    case loss_reason::pulse_digits:
        return "pulse digits are not heard by the centre";
    case loss_reason::after_message:
        return "keyed after the message was closed";
    case loss_reason::cut_by_hang_up:
        return "message cut by the hang-up";
    case loss_reason::cut_on_display:
        return "cut on the display";
    case loss_reason::modem_refused:
        return "the modem refused the dial command";
    case loss_reason::hung_up_before_ready:
        return "hung up before the centre was ready";
    case loss_reason::nothing_received:
        return "no digit of a message reached the centre";
    }
    return "lost";
}
