// The trace of the line (KVDTRACE): one text line per event, the time since the line was opened,
// a mark (">" a command line the modem received, "<" a line it sent, "=" a modem or phone line
// event) and the text, with bytes outside printable ASCII written as \xHH. The command lines,
// the modem's lines and the loss of the line are also told to a listener, file or not.
#pragma once

#include "phone/phone_line.h"

#include <functional>
#include <string>
#include <string_view>

// Who else hears what crosses the cable (the account of the run).
class line_listener {
  public:
    virtual ~line_listener() = default;
    // A command line as the modem received it, without its CR.
    virtual void command_line(line_time_ns t, std::string_view command) = 0;
    // A line the modem sent (its echo of a command too), without its line ends. Returns what
    // the trace shows after it as an event of its own (what the line means), or nothing.
    virtual std::string modem_line(line_time_ns t, std::string_view line) = 0;
    // The outside line was lost (an errno value).
    virtual void line_lost(line_time_ns t, int error) = 0;
    // The far end's own word on a call it refused, as the line names it ("SIP 486 Busy
    // Here"); the modem's result code for it follows.
    virtual void call_refused(line_time_ns t, std::string_view why) = 0;
};

class line_trace {
  public:
    // Appends to the file at `path` (nullptr: no file, only the listener); times count from
    // `origin`. With a path, check `is_open` after.
    line_trace(const char* path, line_time_ns origin, line_listener* listener = nullptr);
    // Closes the file, the failure of its close told as a write's.
    ~line_trace();
    line_trace(const line_trace&) = delete;
    line_trace& operator=(const line_trace&) = delete;

    bool is_open() const { return fd_ >= 0; }

    // Whether events are written to a file (the modem's trace text is built only then); no
    // longer after a failure.
    bool writes_file() const { return fd_ >= 0; }

    // Told once, with the errno value, when a write or the close of the file fails (a full
    // disk, EIO): the trace then writes nothing more, since a trace with a gap would tell a
    // wrong story. The lines written until then stay in the file, and in a regular file the
    // line that failed is taken off again, so that the trace ends on a whole line.
    using failure_sink = std::function<void(int error)>;
    void on_failure(failure_sink sink) { failure_sink_ = std::move(sink); }

    void received(line_time_ns t, std::string_view command);
    void sent(line_time_ns t, std::string_view line);
    void event(line_time_ns t, std::string_view text) { write(t, '=', text); }
    void lost(line_time_ns t, int error);
    // Told to the listener only: the trace has the far end's own line already.
    void call_refused(line_time_ns t, std::string_view why);

  private:
    void write(line_time_ns t, char mark, std::string_view text);
    // Closes the file after a failure (`error`) and tells it.
    void fail(int error);

    int fd_;
    failure_sink failure_sink_;
    line_time_ns origin_;
    line_listener* listener_;
};
