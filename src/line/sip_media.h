// The audio of a call on the SIP line: the RTP socket and the audio line of the SDP offer
// (PCMU, PCMA, telephone-event), what the far end's answer leaves of it, and each 20 ms frame
// sent on it: silence, the in-band tone of a keyed digit, or that digit as an RFC 4733
// telephone-event.
#pragma once

#include "line/sip_settings.h"
#include "phone/phone_line.h"

#include <cstdint>
#include <memory>
#include <string>

struct sa;
struct sdp_session;

// One frame of audio a tick.
inline constexpr std::uint32_t sip_frame_ms = 20;

// The clock of the frames and of the far end's silence, in milliseconds.
std::uint64_t sip_clock_ms();

enum class sip_frame : std::uint8_t {
    idle,           // no audio agreed with the far end
    sent,           // a frame went
    far_end_silent, // neither RTP nor RTCP came from the far end for the silence limit
};

// What the far end's session description (its answer, or the offer of a re-INVITE) leaves the
// call: audio we can send, the call held (its direction lets nothing go to the far end), or
// nothing the call can use.
enum class sip_terms : std::uint8_t { usable, held, unusable };

struct sip_media_terms {
    sip_terms terms = sip_terms::unusable;
    // The trace line: the audio, where it goes and how the digits travel, or why none can.
    std::string note;
};

// Every call holds libre's lock, as libre's own handlers do.
class sip_media {
  public:
    // Opens the RTP socket (and RTCP beside it) on `local` and adds the audio line to
    // `offer`, which must outlive the media; null, with the console message in `error`
    // (ending in "\a\n"), when it cannot. `settings`: how digits travel and the silence limit.
    static std::unique_ptr<sip_media> open(const sa& local, sdp_session* offer,
                                           const sip_settings& settings, std::string& error);
    virtual ~sip_media() = default;

    // Takes the far end's session description, decoded into the offer's session (RFC 3264):
    // usable, the audio follows it; held, nothing more goes until it is usable again;
    // unusable, the audio agreed before stays as it was.
    virtual sip_media_terms take_answer() = 0;
    // The call is up: the far end's silence counts from now.
    virtual void call_up() = 0;
    // The modem keys `d` from line time `t` for `duration`: as a telephone-event where the
    // far end takes that event, else as an in-band tone. False when the digit cannot go as
    // agreed (KVDSIP asks for events and the far end takes none for it, or it holds the
    // call): the call must end, `why` says why.
    virtual bool key(char d, line_time_ns t, line_time_ns duration, std::string& why) = 0;
    // The frame due at `now_ms`.
    virtual sip_frame frame(std::uint64_t now_ms) = 0;
    // The modem hangs up: the digit on the wire ends at once, then nothing more goes.
    virtual void hang_up() = 0;
    // The call is over from the far end's side: nothing more goes.
    virtual void stop() = 0;
};
