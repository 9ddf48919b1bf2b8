// The machine's virtual clock: integer nanoseconds since power-on, a time-ordered queue of
// events, and the pacing that holds virtual time to the host's monotonic clock in real-time
// mode (sleeping while ahead, waking early when a watched descriptor has input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// Virtual time in nanoseconds since the machine was created. The same unit as the line
// models' line_time_ns, so times pass between them unconverted.
using machine_time_ns = std::uint64_t;

inline constexpr machine_time_ns ns_per_us = 1'000;
inline constexpr machine_time_ns ns_per_ms = 1'000'000;
inline constexpr machine_time_ns ns_per_s = 1'000'000'000;
// No event is due.
inline constexpr machine_time_ns machine_time_never = ~machine_time_ns{0};

enum class clock_pacing : std::uint8_t {
    // As fast as the host can: the default for the simulated line and for tests.
    virtual_time,
    // Virtual time never runs ahead of the host's monotonic clock by more than
    // `real_time_lead_ns`; the machine sleeps meanwhile (or until a watched descriptor
    // becomes readable or a signal arrives).
    real_time,
};

// How far virtual time may run ahead of the wall clock before the machine sleeps. While the
// program only waits nothing of it can be seen outside, so the machine runs this far ahead
// and then sleeps until the wall clock has caught up: one wake-up per this much wall time.
// Input (a byte on a watched descriptor, a signal) wakes it at once, and takes effect at
// the machine's time of that moment, at most this much later than it came; whatever leaves
// the machine first waits for the wall clock (hold_to_wall), so it is never early.
inline constexpr machine_time_ns real_time_lead_ns = 18 * ns_per_ms;
// Lagging further than this behind the wall clock (the process was stopped or starved),
// the pacing drops the lost time instead of racing through it.
inline constexpr machine_time_ns real_time_max_lag_ns = 1 * ns_per_s;

class machine_clock {
  public:
    using event_id = std::uint64_t;
    using event_fn = std::function<void()>;

    machine_clock();
    machine_clock(const machine_clock&) = delete;
    machine_clock& operator=(const machine_clock&) = delete;

    machine_time_ns now() const { return now_; }

    // Queues `fn` to run when the clock reaches `t` (a time already past runs at the next
    // chance, at the current time). Events due at the same time run in the order queued.
    // An event may queue and cancel others, itself included. Returns an id for cancel().
    event_id schedule_at(machine_time_ns t, event_fn fn);
    event_id schedule_in(machine_time_ns delay, event_fn fn) {
        return schedule_at(now_ + delay, std::move(fn));
    }
    // Removes a queued event; false when it has run already or was never queued.
    bool cancel(event_id id);

    // The time of the earliest queued event, or machine_time_never.
    machine_time_ns next_event_time() const { return next_due_; }
    bool has_events() const { return next_due_ != machine_time_never; }

    // Runs the earliest event if it is due at or before `limit`, first moving the clock to
    // its time (paced in real-time mode). Returns false (and runs nothing) otherwise. The
    // machine's run loop calls this; devices and far ends only schedule.
    bool run_next(machine_time_ns limit);
    // Moves the clock forward to `t` (never back) without running events: the caller has
    // made sure none is due before `t`. In real-time mode this is where the machine sleeps;
    // false when a watched descriptor's input came first (the clock then stands at the
    // moment it came, and the caller looks at the queue again).
    bool advance_to(machine_time_ns t);
    // The common step, inline: true when the clock could move to `t` (not before now) at
    // once (nothing due before it, no pacing check due).
    bool advance_fast(machine_time_ns t) {
        if (t >= fast_limit_)
            return false;
        now_ = t;
        return true;
    }

    // Real-time mode: sleeps until the wall clock reaches the current virtual time, which
    // may have run ahead while the program only waited. Whatever leaves the machine (a byte
    // or a pin on an outside line, console output) calls this first, so it leaves at its
    // machine time. Runs no event and looks at no descriptor; nothing in virtual mode.
    void hold_to_wall();
    // Real-time mode: how far virtual time stands ahead of the wall clock now; 0 when it
    // does not, and in virtual mode. Input that has just come arrived this much earlier.
    machine_time_ns lead() const;

    void set_pacing(clock_pacing pacing);
    clock_pacing pacing() const { return pacing_; }

    // Real-time mode: while the machine sleeps it also waits on these descriptors, and
    // calls `on_readable` when one has input (a far end then takes its bytes and hands them
    // to the cable, which may queue events before the time slept for). In virtual mode
    // the descriptors are not looked at. One callback per descriptor; watching it again
    // replaces the callback.
    void watch_fd(int fd, std::function<void()> on_readable);
    void unwatch_fd(int fd);

    // Real-time mode: how many times the machine slept.
    std::uint64_t sleeps() const { return sleeps_; }

  private:
    struct queued {
        machine_time_ns at;
        event_id id;
        event_fn fn;
    };
    struct watched {
        int fd;
        std::function<void()> on_readable;
    };

    bool pace(machine_time_ns target);
    machine_time_ns wall_ns() const;
    // The wall clock in virtual time, through the anchor.
    machine_time_ns wall_virtual() const { return anchor_virtual_ + (wall_ns() - anchor_wall_); }
    bool wait_fds(machine_time_ns timeout_ns);
    void refresh_next_due();
    void set_pace_check(machine_time_ns at);

    machine_time_ns now_ = 0;
    machine_time_ns next_due_ = machine_time_never;
    // Virtual time past which advance_to must look at the wall clock again; never in
    // virtual mode, so the common step costs one comparison.
    machine_time_ns pace_check_at_ = machine_time_never;
    // The first time advance_fast may not move to: the earlier of next_due_ and just past
    // pace_check_at_, kept so that the common step is one comparison.
    machine_time_ns fast_limit_ = machine_time_never;
    std::vector<queued> heap_;
    event_id next_id_ = 1;
    clock_pacing pacing_ = clock_pacing::virtual_time;
    // Real-time anchor: virtual time `anchor_virtual_` was the host's monotonic time
    // `anchor_wall_`.
    machine_time_ns anchor_virtual_ = 0;
    machine_time_ns anchor_wall_ = 0;
    std::vector<watched> fds_;
    std::uint64_t sleeps_ = 0;
};
