// The virtual clock's event queue (a binary heap ordered by time, then by queueing order)
// and the real-time pacing against the host's monotonic clock.
#include "machine/clock.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <poll.h>

namespace {

// Heap order: the earliest time first, then the earliest queued (ids grow).
struct later {
    template <class Q> bool operator()(const Q& a, const Q& b) const {
        return a.at != b.at ? a.at > b.at : a.id > b.id;
    }
};

constexpr std::size_t max_watched_fds = 16;

timespec to_timespec(machine_time_ns ns) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns / ns_per_s);
    ts.tv_nsec = static_cast<long>(ns % ns_per_s);
    return ts;
}

} // namespace

machine_clock::machine_clock() = default;

machine_clock::event_id machine_clock::schedule_at(machine_time_ns t, event_fn fn) {
    const event_id id = next_id_++;
    heap_.push_back({std::max(t, now_), id, std::move(fn)});
    std::push_heap(heap_.begin(), heap_.end(), later{});
    refresh_next_due();
    return id;
}

bool machine_clock::cancel(event_id id) {
    const auto it =
        std::find_if(heap_.begin(), heap_.end(), [id](const queued& q) { return q.id == id; });
    if (it == heap_.end())
        return false;
    heap_.erase(it);
    std::make_heap(heap_.begin(), heap_.end(), later{});
    refresh_next_due();
    return true;
}

void machine_clock::refresh_next_due() {
    next_due_ = heap_.empty() ? machine_time_never : heap_.front().at;
    set_pace_check(pace_check_at_);
}

void machine_clock::set_pace_check(machine_time_ns at) {
    pace_check_at_ = at;
    const machine_time_ns past_check = at == machine_time_never ? machine_time_never : at + 1;
    fast_limit_ = std::min(next_due_, past_check);
}

bool machine_clock::run_next(machine_time_ns limit) {
    if (next_due_ > limit)
        return false;
    const machine_time_ns at = next_due_;
    if (at > pace_check_at_ && !pace(at))
        return true; // input arrived while sleeping: the caller looks again
    std::pop_heap(heap_.begin(), heap_.end(), later{});
    queued ev = std::move(heap_.back());
    heap_.pop_back();
    refresh_next_due();
    now_ = std::max(now_, ev.at);
    ev.fn();
    return true;
}

bool machine_clock::advance_to(machine_time_ns t) {
    if (t <= now_)
        return true;
    if (t > pace_check_at_ && !pace(t))
        return false;
    now_ = t;
    return true;
}

void machine_clock::set_pacing(clock_pacing pacing) {
    pacing_ = pacing;
    if (pacing == clock_pacing::virtual_time) {
        set_pace_check(machine_time_never);
        return;
    }
    anchor_virtual_ = now_;
    anchor_wall_ = wall_ns();
    set_pace_check(now_);
}

machine_time_ns machine_clock::wall_ns() const {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<machine_time_ns>(ts.tv_sec) * ns_per_s +
           static_cast<machine_time_ns>(ts.tv_nsec);
}

void machine_clock::watch_fd(int fd, std::function<void()> on_readable) {
    for (watched& w : fds_) {
        if (w.fd == fd) {
            w.on_readable = std::move(on_readable);
            return;
        }
    }
    if (fds_.size() < max_watched_fds)
        fds_.push_back({fd, std::move(on_readable)});
}

void machine_clock::unwatch_fd(int fd) {
    std::erase_if(fds_, [fd](const watched& w) { return w.fd == fd; });
}

// Waits up to `timeout_ns` for input; true when a descriptor had some (its callback has
// taken it) or a signal came (the caller looks at the program's state again).
bool machine_clock::wait_fds(machine_time_ns timeout_ns) {
    pollfd polled[max_watched_fds];
    const std::size_t n = fds_.size();
    for (std::size_t i = 0; i < n; ++i)
        polled[i] = {fds_[i].fd, POLLIN, 0};
    const timespec ts = to_timespec(timeout_ns);
    const int ready = ppoll(polled, n, &ts, nullptr);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return false;
    // Callbacks may watch or unwatch: take the descriptors that fired first.
    int fired[max_watched_fds];
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (polled[i].revents != 0)
            fired[count++] = polled[i].fd;
    }
    for (std::size_t i = 0; i < count; ++i) {
        for (watched& w : fds_) {
            if (w.fd == fired[i] && w.on_readable) {
                const std::function<void()> cb = w.on_readable;
                cb();
                break;
            }
        }
    }
    return count != 0;
}

machine_time_ns machine_clock::lead() const {
    if (pacing_ != clock_pacing::real_time)
        return 0;
    const machine_time_ns wall = wall_virtual();
    return now_ > wall ? now_ - wall : 0;
}

void machine_clock::hold_to_wall() {
    if (pacing_ != clock_pacing::real_time)
        return;
    const machine_time_ns wall = wall_virtual();
    if (now_ <= wall)
        return;
    const timespec until = to_timespec(anchor_wall_ + (now_ - anchor_virtual_));
    // A signal ends the sleep early: sleep again for the rest.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
    ++sleeps_;
}

// Holds virtual time `target` back until the wall clock is no more than the lead behind it.
// Returns true when the clock may move to `target`; false when input came first (the clock
// then stands at the virtual time of that moment, or where it stood if that is later, and a
// descriptor's input has been handed over).
bool machine_clock::pace(machine_time_ns target) {
    if (pacing_ != clock_pacing::real_time) {
        set_pace_check(machine_time_never);
        return true;
    }
    machine_time_ns wall = wall_virtual();
    if (wall > target + real_time_max_lag_ns) {
        // Held up far behind: drop the lost time rather than race through it.
        anchor_virtual_ = target;
        anchor_wall_ = wall_ns();
        wall = target;
    }
    if (target <= wall + real_time_lead_ns) {
        set_pace_check(wall + real_time_lead_ns);
        // Behind the wall clock the machine does not sleep, so input is looked at here, once
        // per lead of virtual time; ahead of it, the sleep that comes soon looks.
        if (target <= wall && !fds_.empty() && wait_fds(0))
            return false;
        return true;
    }
    // Ahead by more than the lead: sleep until the wall clock reaches `target`, so that
    // the machine may again run a whole lead ahead before the next sleep.
    for (;;) {
        const bool input = wait_fds(target - wall);
        const machine_time_ns after = wall_ns();
        ++sleeps_;
        wall = anchor_virtual_ + (after - anchor_wall_);
        if (input) {
            now_ = std::max(now_, std::min(wall, target));
            set_pace_check(wall + real_time_lead_ns);
            return false;
        }
        if (wall >= target) {
            set_pace_check(wall + real_time_lead_ns);
            return true;
        }
    }
}
