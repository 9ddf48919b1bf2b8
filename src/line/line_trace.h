// The trace of the line (KVDTRACE): one text line per event, the time since the line was opened,
// a mark (">" a command line the modem received, "<" a line it sent, "=" a modem or phone line
// event) and the text, with bytes outside printable ASCII written as \xHH.
#pragma once

#include "sim/phone_line.h"

#include <cstdio>
#include <string_view>

class line_trace {
  public:
    // Appends to the file at `path`; times count from `origin`. Check `is_open` after.
    line_trace(const char* path, line_time_ns origin);
    ~line_trace();
    line_trace(const line_trace&) = delete;
    line_trace& operator=(const line_trace&) = delete;

    bool is_open() const { return file_ != nullptr; }

    void received(line_time_ns t, std::string_view command) { write(t, '>', command); }
    void sent(line_time_ns t, std::string_view line) { write(t, '<', line); }
    void event(line_time_ns t, std::string_view text) { write(t, '=', text); }

  private:
    void write(line_time_ns t, char mark, std::string_view text);

    std::FILE* file_;
    line_time_ns origin_;
};
