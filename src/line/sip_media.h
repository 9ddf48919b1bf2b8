// The audio of a call on the SIP line: the RTP socket and the audio line of the SDP offer
// (PCMU, PCMA, telephone-event), and each 20 ms frame sent on it: silence, the in-band tone of
// a keyed digit, or that digit as an RFC 4733 telephone-event.
#pragma once

#include "line/sip_settings.h"
#include "phone/phone_line.h"

#include <cstdint>
#include <memory>
#include <string>

struct sa;
struct sdp_session;

// One frame of audio a tick; the far end that sends nothing for the silence limit is gone.
inline constexpr std::uint32_t sip_frame_ms = 20;
inline constexpr std::uint64_t sip_far_end_silence_ms = 5000;

// The clock of the frames and of the far end's silence, in milliseconds.
std::uint64_t sip_clock_ms();

enum class sip_frame : std::uint8_t {
    idle,           // no audio agreed with the far end
    sent,           // a frame went
    far_end_silent, // nothing came from the far end for the silence limit; nothing went
};

// Every call holds libre's lock, as libre's own handlers do.
class sip_media {
  public:
    // Opens the RTP socket on `local` and adds the audio line to `offer`, which must outlive
    // the media; null, with the console message in `error` (ending in "\a\n"), when it cannot.
    static std::unique_ptr<sip_media> open(const sa& local, sdp_session* offer, dtmf_mode dtmf,
                                           std::string& error);
    virtual ~sip_media() = default;

    // Takes the audio of the far end's answer, decoded into the offer: the trace line that
    // says what goes where and how the digits travel, or why nothing can.
    virtual std::string take_answer() = 0;
    // The call is up: the far end's silence counts from now.
    virtual void call_up() = 0;
    // The modem keys `d` from line time `t` for `duration`: as a telephone-event or as an
    // in-band tone.
    virtual void key(char d, line_time_ns t, line_time_ns duration) = 0;
    // The frame due at `now_ms`.
    virtual sip_frame frame(std::uint64_t now_ms) = 0;
    // The modem hangs up: the digit on the wire ends at once, then nothing more goes.
    virtual void hang_up() = 0;
    // The call is over from the far end's side: nothing more goes.
    virtual void stop() = 0;
};
