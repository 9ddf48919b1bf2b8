// The built program on a real line (a pty) with a modem stand-in that answers each command
// with a result code of its choosing, verbal or numeric: the account reads the answers on
// our side of the cable and says per nickname "probably not paged" (a result other than OK
// to the dial or the message) or "keyed, not confirmed", in the summary, the trace and the
// exit status, while the console's bytes stay as they are.
#include "e2e/program_run.h"
#include "e2e/report_summary.h"
#include "e2e/session_run.h"
#include "line/pty_pair.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using e2e::banner;
using e2e::strings;

// What the stand-in answers to a command line (without its CR): the bytes it sends back.
using answer_fn = std::function<std::string(const std::string& command)>;

std::string verbal(const std::string& code) {
    return "\r\n" + code + "\r\n";
}

std::string numeric(const std::string& code) {
    return code + "\r";
}

// A modem stand-in on the master side of a pty: echoes each command line, then answers it.
class scripted_modem {
  public:
    scripted_modem(int fd, answer_fn answer)
        : fd_(fd), answer_(std::move(answer)), thread_([this] { run(); }) {}
    ~scripted_modem() {
        stop_ = true;
        thread_.join();
    }
    scripted_modem(const scripted_modem&) = delete;
    scripted_modem& operator=(const scripted_modem&) = delete;

  private:
    void run() {
        std::string line;
        while (!stop_) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 20) <= 0) {
                continue;
            }
            char buf[256];
            const ssize_t n = ::read(fd_, buf, sizeof buf);
            if (n <= 0) {
                ::usleep(5000); // the slave is not open yet, or closed between runs
                continue;
            }
            for (ssize_t i = 0; i < n; ++i) {
                if (buf[i] != '\r') {
                    line.push_back(buf[i]);
                    continue;
                }
                const std::string reply = line + "\r" + answer_(line);
                if (::write(fd_, reply.data(), reply.size()) < 0) {
                    return;
                }
                line.clear();
            }
        }
    }

    int fd_;
    answer_fn answer_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool is_dial(const std::string& command, const std::string& number) {
    return command == "atdt" + number + ";";
}

bool is_message(const std::string& command) {
    return command.starts_with("atdt") && command.ends_with("##;");
}

struct witness_case {
    const char* name;
    answer_fn answer;
    // Per nickname of two.grp (taro 123, hanako 456): outcome and why.
    strings outcomes;
    strings whys;
    int status;
    const char* trace_event; // one "=" line the trace must hold
};

// One run of the case on a pty of its own, in a directory of its own.
struct witness_run {
    e2e::scratch_dir dir;
    pty_pair device;
    std::unique_ptr<scripted_modem> modem;
    std::unique_ptr<e2e::program_run> run;
};

TEST(Witness, ResultCodesOfARealModemDecideEachNicknamesOutcome) {
    const answer_fn all_ok = [](const std::string&) { return verbal("OK"); };
    const std::vector<witness_case> cases = {
        {"every command OK",
         all_ok,
         {"keyed, not confirmed", "keyed, not confirmed"},
         {"", ""},
         0,
         "result OK to the message"},
        {"BUSY to taro's dial",
         [](const std::string& c) { return verbal(is_dial(c, "123") ? "BUSY" : "OK"); },
         {"probably not paged", "keyed, not confirmed"},
         {"the modem answered BUSY to the dial", ""},
         2,
         "result BUSY to the dial"},
        {"NO CARRIER to hanako's dial",
         [](const std::string& c) { return verbal(is_dial(c, "456") ? "NO CARRIER" : "OK"); },
         {"keyed, not confirmed", "probably not paged"},
         {"", "the modem answered NO CARRIER to the dial"},
         2,
         "result NO CARRIER to the dial"},
        {"numeric codes, 7 to taro's dial",
         [](const std::string& c) { return numeric(is_dial(c, "123") ? "7" : "0"); },
         {"probably not paged", "keyed, not confirmed"},
         {"the modem answered BUSY to the dial", ""},
         2,
         "result BUSY to the dial"},
        {"numeric OK throughout",
         [](const std::string&) { return numeric("0"); },
         {"keyed, not confirmed", "keyed, not confirmed"},
         {"", ""},
         0,
         "result OK to the hang-up"},
        {"ERROR to the message",
         [](const std::string& c) { return verbal(is_message(c) ? "ERROR" : "OK"); },
         {"probably not paged", "probably not paged"},
         {"the modem answered ERROR to the message", "the modem answered ERROR to the message"},
         2,
         "result ERROR to the message"},
        // Only the echo comes back to the dial: no result code is no OK either.
        {"no result code to the dial",
         [](const std::string& c) { return is_dial(c, "123") ? std::string() : verbal("OK"); },
         {"probably not paged", "keyed, not confirmed"},
         {"the modem gave no result code to the dial", ""},
         2,
         "result OK to the init"},
    };
    // Every case pays the delay of 5 s per nickname in real time: they run side by side.
    std::vector<std::unique_ptr<witness_run>> runs;
    for (const witness_case& c : cases) {
        auto w = std::make_unique<witness_run>();
        ASSERT_TRUE(w->device.ok());
        w->dir.write("two.grp", "taro\r\nhanako\r\n");
        w->dir.write("names.kvd", "taro,*,123,0,1122\r\nhanako,*,456,0,3344\r\n");
        w->dir.write("kvd.cfg", "delay=5\r\n");
        ASSERT_EQ(::mkdir((w->dir / "locks").c_str(), 0755), 0);
        w->modem = std::make_unique<scripted_modem>(w->device.master, c.answer);
        w->run = std::make_unique<e2e::program_run>(w->dir, strings{"two.grp"},
                                                    strings{"KVDLINE=" + w->device.slave_path,
                                                            "KVDLOCKDIR=" + w->dir / "locks",
                                                            "KVDTRACE=" + w->dir / "trace.txt"});
        runs.push_back(std::move(w));
    }
    for (std::size_t k = 0; k < cases.size(); ++k) {
        const witness_case& c = cases[k];
        witness_run& w = *runs[k];
        const e2e::run_result r = w.run->finish(90);
        // The program does what it always does: the console is the same in every case.
        EXPECT_EQ(r.out, banner + "\rAccess [ 1/ 2]\rAccess [ 2/ 2]") << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        const std::string err = e2e::read_file(w.dir / "stderr");
        const e2e::run_summary summary = e2e::read_summary(err);
        ASSERT_EQ(summary.rows.size(), 2u) << c.name << "\n" << err;
        for (std::size_t i = 0; i < 2; ++i) {
            EXPECT_EQ(summary.rows[i].outcome, c.outcomes[i]) << c.name << "\n" << err;
            EXPECT_EQ(summary.rows[i].why, c.whys[i]) << c.name << "\n" << err;
        }
        // The lines name the nickname and the number, and the trace says what each answer was.
        const std::string first = "kvdline: taro 123 " + c.outcomes[0];
        EXPECT_TRUE(err.starts_with(first)) << c.name << "\n" << err;
        const strings events = e2e::marked_texts(e2e::read_trace(w.dir / "trace.txt"), '=');
        EXPECT_NE(std::find(events.begin(), events.end(), c.trace_event), events.end())
            << c.name << ": " << c.trace_event;
    }
}

} // namespace
