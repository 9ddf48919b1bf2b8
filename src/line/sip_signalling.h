// The SIP user agent of the SIP line (libre, its loop on a thread of its own): the transport
// (TLS with the server's certificate checked), registration of the account, and the dialogue
// of each call (INVITE and its answer, ACK, BYE or CANCEL, a redirect, a re-INVITE) with what
// it came to.
#pragma once

#include "line/sip_media.h"
#include "line/sip_settings.h"
#include "phone/phone_line.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

struct sa;
struct sdp_session;

// What one call came to, for the account of the run.
struct sip_call_outcome {
    std::string number;
    call_progress result = call_progress::none; // answered, busy or no_carrier
    bool no_answer = false;                     // hung up (CANCEL) while it still rang
    std::uint16_t status = 0;                   // the final SIP status; 0: none came
    std::string reason;                         // its reason phrase, or why none came
    bool lost = false;                          // the far end went away once the call was up
};

// libre's lock, which its loop holds while a handler runs: every call into the user agent or
// the call's media from another thread holds it.
class sip_lock {
  public:
    sip_lock();
    ~sip_lock();
    sip_lock(const sip_lock&) = delete;
    sip_lock& operator=(const sip_lock&) = delete;
};

// What the user agent tells the line, from libre's handlers under its lock.
class sip_dialogue_events {
  public:
    virtual ~sip_dialogue_events() = default;
    // A line for the trace: a request or status line, or what went wrong.
    virtual void note(std::string_view text) = 0;
    // The far end's own word on a call it refused or ended ("SIP 486 Busy Here"), or what
    // the line made of it, printable ASCII only.
    virtual void refused(std::string_view why) = 0;
    // The far end's session description (its answer, or a re-INVITE's offer) is decoded into
    // the offer's session: what the call's audio makes of it.
    virtual sip_media_terms answer_received() = 0;
    // The far end took the call.
    virtual void call_up() = 0;
    // The call ended from the far end's side, or failed: nothing more goes to it.
    virtual void call_over() = 0;
};

class sip_signalling {
  public:
    // Sets up the transport toward the server (or the outbound proxy) and the SDP session of
    // the offers; null, with the console message in `error` (ending in "\a\n"), when it
    // cannot. `events` must outlive the user agent.
    static std::unique_ptr<sip_signalling> start(const sip_settings& settings,
                                                 sip_dialogue_events& events, std::string& error);
    // Stops the loop first when it still runs.
    virtual ~sip_signalling() = default;

    // The local address offered in SIP and SDP, and the session each INVITE offers.
    virtual const sa& local() const = 0;
    virtual sdp_session* offer() = 0;

    // Starts libre's loop; from then on every call below holds a sip_lock, but for the two
    // that take it themselves.
    virtual void run() = 0;
    // Registers the account and waits for the registrar (takes the lock itself).
    virtual bool register_account(std::string& error) = 0;
    // Hangs up what is still up (BYE, or CANCEL while ringing) and unregisters, then stops the
    // loop once the last requests are answered or the wait is over (takes the lock itself).
    virtual void stop() = 0;

    // Sends the INVITE for `number`, after hanging up any call still up.
    virtual void place_call(const char* number) = 0;
    // BYE once the call is up, CANCEL while it rings.
    virtual void hang_up() = 0;
    // The call is lost for `reason`: BYE, and the call ends without carrier; the account is
    // told the reason.
    virtual void drop_call(const std::string& reason) = 0;

    virtual call_progress state() const = 0;
    // The calls so far, the last one perhaps still going.
    virtual const std::vector<sip_call_outcome>& calls() const = 0;
};
