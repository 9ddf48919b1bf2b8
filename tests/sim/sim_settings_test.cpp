// The KVDSIM reader: every key reaching its setting, per-number behaviour, order of items, and
// the exact message for bad items.
#include "sim/sim_settings.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

sim_settings read_ok(const char* text) {
    sim_settings s;
    std::string error;
    EXPECT_TRUE(read_sim_settings(text, s, error)) << text << ": " << error;
    return s;
}

TEST(SimSettings, NothingSetKeepsTheDefaults) {
    for (const char* text : {static_cast<const char*>(nullptr), "", " , ,"}) {
        const sim_settings s = read_ok(text);
        EXPECT_EQ(s.network.defaults.ring, 4 * sim_s);
        EXPECT_EQ(s.network.defaults.announcement, 2 * sim_s);
        EXPECT_EQ(s.network.defaults.display_length, 16u);
        EXPECT_EQ(s.network.defaults.kind, subscriber_kind::pager);
        EXPECT_TRUE(s.network.numbers.empty());
        EXPECT_TRUE(s.modem.powered);
        EXPECT_EQ(s.modem.dead_after_commands, -1);
        EXPECT_EQ(s.modem.s11_dtmf_ms, 95);
        EXPECT_EQ(s.dos_call_ns, default_dos_call_ns);
    }
}

struct good_case {
    const char* text;
    std::function<bool(const sim_settings&)> holds;
};

TEST(SimSettings, EveryKeyReachesItsSetting) {
    const std::vector<good_case> cases{
        {"ring=8", [](auto& s) { return s.network.defaults.ring == 8 * sim_s; }},
        {"ring=0.25", [](auto& s) { return s.network.defaults.ring == 250 * sim_ms; }},
        {"announce=2.125",
         [](auto& s) { return s.network.defaults.announcement == 2125 * sim_ms; }},
        {"announce=0", [](auto& s) { return s.network.defaults.announcement == 0; }},
        {"display=12", [](auto& s) { return s.network.defaults.display_length == 12; }},
        {"numbers=busy", [](auto& s) { return s.network.defaults.kind == subscriber_kind::busy; }},
        {"s6=0", [](auto& s) { return s.modem.s6_blind_wait_s == 0; }},
        {"s7=30", [](auto& s) { return s.modem.s7_carrier_wait_s == 30; }},
        {"s8=4", [](auto& s) { return s.modem.s8_comma_pause_s == 4; }},
        {"S11=40", [](auto& s) { return s.modem.s11_dtmf_ms == 40; }},
        {"cmdline=40", [](auto& s) { return s.modem.command_limit == 40; }},
        {"dtr=2", [](auto& s) { return s.modem.dtr_mode == 2; }},
        {"flow=0", [](auto& s) { return s.modem.flow_mode == 0; }},
        {"modem=off", [](auto& s) { return !s.modem.powered; }},
        {"modem=dead", [](auto& s) { return s.modem.powered && s.modem.dead_after_commands == 0; }},
        {"MODEM=Error", [](auto& s) { return s.modem.answers_error; }},
        {"stop=3", [](auto& s) { return s.modem.dead_after_commands == 3; }},
        {"noise=50", [](auto& s) { return s.modem.noise_every == 50; }},
        // The value is a path: its case is kept.
        {"Audio=" KVD_SOURCE_DIR "/examples",
         [](auto& s) { return s.audio_dir == KVD_SOURCE_DIR "/examples"; }},
        {"doscall=40", [](auto& s) { return s.dos_call_ns == 40 * ns_per_us; }},
        {"DOSCALL=1", [](auto& s) { return s.dos_call_ns == ns_per_us; }},
        {"doscall=1000", [](auto& s) { return s.dos_call_ns == ns_per_ms; }},
        {" ring = 3 ,", [](auto& s) { return s.network.defaults.ring == 3 * sim_s; }},
        // A later item overrides an earlier one.
        {"ring=3,ring=5", [](auto& s) { return s.network.defaults.ring == 5 * sim_s; }},
        {"stop=2,modem=on", [](auto& s) { return s.modem.dead_after_commands == -1; }},
    };
    for (const good_case& c : cases) {
        EXPECT_TRUE(c.holds(read_ok(c.text))) << c.text;
    }
}

TEST(SimSettings, NumbersGetTheirOwnBehaviourAndKeepTheRestFromTheDefaults) {
    const sim_settings s =
        read_ok("0311112222=busy,0322223333=NoAnswer,0333334444=unknown,"
                "0344445555.ring=10,0344445555.display=8,ring=6,0355556666.announce=0.5,"
                "*2#=pager");
    const network_settings& n = s.network;
    EXPECT_EQ(n.at("0311112222").kind, subscriber_kind::busy);
    EXPECT_EQ(n.at("0322223333").kind, subscriber_kind::no_answer);
    EXPECT_EQ(n.at("0333334444").kind, subscriber_kind::unknown);
    EXPECT_EQ(n.at("*2#").kind, subscriber_kind::pager);
    const subscriber own = n.at("0344445555");
    EXPECT_EQ(own.kind, subscriber_kind::pager);
    EXPECT_EQ(own.ring, 10 * sim_s);
    EXPECT_EQ(own.announcement, 2 * sim_s);
    EXPECT_EQ(own.display_length, 8u);
    EXPECT_EQ(n.at("0355556666").ring, 6 * sim_s);
    EXPECT_EQ(n.at("0355556666").announcement, 500 * sim_ms);
    EXPECT_EQ(n.at("0399999999").ring, 6 * sim_s);
    EXPECT_EQ(n.at("0399999999").kind, subscriber_kind::pager);
}

TEST(SimSettings, BadItemsAreRefusedWithAClearMessage) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"ring", "Bad KVDSIM setting `ring': key=value expected.\a\n"},
        {"ring=", "Bad KVDSIM setting `ring=': seconds expected (at most 600, up to three "
                  "decimals).\a\n"},
        {"ring=abc", "Bad KVDSIM setting `ring=abc': seconds expected (at most 600, up to "
                     "three decimals).\a\n"},
        {"ring=-1", "Bad KVDSIM setting `ring=-1': seconds expected (at most 600, up to three "
                    "decimals).\a\n"},
        {"ring=601", "Bad KVDSIM setting `ring=601': seconds expected (at most 600, up to "
                     "three decimals).\a\n"},
        {"ring=600.001", "Bad KVDSIM setting `ring=600.001': seconds expected (at most 600, up "
                         "to three decimals).\a\n"},
        {"announce=1.2345", "Bad KVDSIM setting `announce=1.2345': seconds expected (at most "
                            "600, up to three decimals).\a\n"},
        {"announce=1.", "Bad KVDSIM setting `announce=1.': seconds expected (at most 600, up "
                        "to three decimals).\a\n"},
        {"display=0", "Bad KVDSIM setting `display=0': a number from 1 to 255 expected.\a\n"},
        {"s11=0", "Bad KVDSIM setting `s11=0': a number from 1 to 255 expected.\a\n"},
        {"s11=256", "Bad KVDSIM setting `s11=256': a number from 1 to 255 expected.\a\n"},
        {"s11=9x", "Bad KVDSIM setting `s11=9x': a number from 1 to 255 expected.\a\n"},
        {"dtr=3", "Bad KVDSIM setting `dtr=3': a number from 0 to 2 expected.\a\n"},
        {"flow=1", "Bad KVDSIM setting `flow=1': 0 or 3 expected.\a\n"},
        {"modem=maybe", "Bad KVDSIM setting `modem=maybe': on, off, dead or error expected.\a\n"},
        {"stop=-1", "Bad KVDSIM setting `stop=-1': a number from 0 to 1000000 expected.\a\n"},
        {"numbers=pagers", "Bad KVDSIM setting `numbers=pagers': pager, busy, noanswer or "
                           "unknown expected.\a\n"},
        {"0312=engaged", "Bad KVDSIM setting `0312=engaged': pager, busy, noanswer or unknown "
                         "expected.\a\n"},
        {"0312.speed=3", "Bad KVDSIM setting `0312.speed=3': a number takes busy, noanswer, "
                         "unknown or pager, or .ring, .announce or .display.\a\n"},
        {"volume=3", "Bad KVDSIM setting `volume=3': no such setting.\a\n"},
        {"audio=", "Bad KVDSIM setting `audio=': an existing directory expected.\a\n"},
        {"audio=/nonexistent/sound",
         "Bad KVDSIM setting `audio=/nonexistent/sound': an existing directory expected.\a\n"},
        {"audio=" KVD_SOURCE_DIR "/README.md",
         "Bad KVDSIM setting `audio=" KVD_SOURCE_DIR "/README.md': an existing directory "
         "expected.\a\n"},
        {"doscall=0", "Bad KVDSIM setting `doscall=0': a number from 1 to 1000 expected.\a\n"},
        {"doscall=1001",
         "Bad KVDSIM setting `doscall=1001': a number from 1 to 1000 expected.\a\n"},
        {"doscall=2.5", "Bad KVDSIM setting `doscall=2.5': a number from 1 to 1000 expected.\a\n"},
        // The first bad item is named, whatever follows it.
        {"ring=5,s11=999,bogus=1",
         "Bad KVDSIM setting `s11=999': a number from 1 to 255 expected.\a\n"},
    };
    for (const auto& [text, message] : cases) {
        sim_settings s;
        std::string error;
        EXPECT_FALSE(read_sim_settings(text, s, error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}

} // namespace
