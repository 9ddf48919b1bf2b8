// The run's page as headless Chromium lays it out (read back over the DevTools protocol, not
// from the HTML text): every nickname's section and display is a visible box, the kana are
// drawn with the Japanese font, and the page asks for nothing outside itself. The checker is
// first shown to catch a hidden section and an outside request.
#include "e2e/outside_tools.h"
#include "e2e/page_browser.h"
#include "e2e/program_run.h"
#include "report/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <string>

namespace {

#define REQUIRE_BROWSER() REQUIRE_TOOLS(e2e::have_browser(), "chromium, node or puppeteer-core")

// Where screenshots are kept for a person to look at (a CI artefact).
std::string screenshot_path(const std::string& name) {
    const std::string dir = std::string(KVD_BUILD_DIR) + "/page";
    std::filesystem::create_directories(dir);
    return dir + "/" + name + ".png";
}

TEST(PageBrowser, CheckerSeesHiddenBoxesAndOutsideRequests) {
    REQUIRE_BROWSER();
    e2e::scratch_dir dir;
    dir.write("p.html",
              "<!DOCTYPE html><html><head><meta charset=\"utf-8\"></head><body>"
              "<section class=\"nickname\" id=\"n1\" data-nickname=\"shown\"><div "
              "class=\"display\"><div class=\"shown\"><span class=\"cell\">A</span></div></div>"
              "</section>"
              "<section class=\"nickname\" id=\"n2\" data-nickname=\"none\" "
              "style=\"display:none\"></section>"
              "<section class=\"nickname\" id=\"n3\" data-nickname=\"hidden\"><div "
              "class=\"display\"><div class=\"shown\" style=\"visibility:hidden\"><span "
              "class=\"cell\">B</span></div></div></section>"
              "<img src=\"http://127.0.0.1:9/x.png\"></body></html>");
    const e2e::rendered_page page = e2e::render_page(dir / "p.html", dir / "p.png");
    ASSERT_TRUE(page.ok) << page.failure;
    ASSERT_EQ(page.sections.size(), 3u);
    EXPECT_TRUE(page.sections[0].visible);
    EXPECT_TRUE(page.sections[0].display_visible);
    EXPECT_FALSE(page.sections[1].visible);
    EXPECT_TRUE(page.sections[2].visible);
    EXPECT_FALSE(page.sections[2].display_visible);
    ASSERT_EQ(page.requests.size(), 1u);
    EXPECT_EQ(page.requests[0], "http://127.0.0.1:9/x.png");
}

TEST(PageBrowser, DisplaysAreVisibleInTheJapaneseFontAndNothingIsFetched) {
    REQUIRE_BROWSER();
    page_run run;
    run.title = "staff.grp";
    for (int i = 1; i <= 2; ++i) {
        page_nickname n;
        n.index = i;
        n.nickname = i == 1 ? "taro" : "\x8e\x52\x93\x63";
        n.outcome = "paged";
        n.display.cells = 16;
        n.display.shown = "\xb5\xca\xd6\xb3 \xba\xde\xbb\xde\xb2\xcf\xbd"; // ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ
        n.display.cut = i == 2 ? "\xde" : "";
        n.from = 0;
        n.until = 20 * sim_s;
        n.marks.push_back({mark_kind::tone_heard, 11 * sim_s, 95 * sim_ms, '1', "", ""});
        n.marks.push_back({mark_kind::tone_lost, 12 * sim_s, 95 * sim_ms, '2', "", "too short"});
        run.nicknames.push_back(n);
    }
    e2e::scratch_dir dir;
    std::string error;
    ASSERT_TRUE(write_page(dir / "p.html", run, error)) << error;
    const e2e::rendered_page page = e2e::render_page(dir / "p.html", screenshot_path("hand-made"));
    ASSERT_TRUE(page.ok) << page.failure;
    EXPECT_TRUE(page.requests.empty());
    EXPECT_EQ(page.summary_rows, 2);
    ASSERT_EQ(page.sections.size(), 2u);
    for (const e2e::rendered_section& s : page.sections) {
        EXPECT_TRUE(s.visible) << s.id;
        EXPECT_TRUE(s.display_visible) << s.id;
        EXPECT_EQ(s.display, "\xef\xbd\xb5\xef\xbe\x8a\xef\xbe\x96\xef\xbd\xb3 "
                             "\xef\xbd\xba\xef\xbe\x9e\xef\xbd\xbb\xef\xbe\x9e\xef\xbd\xb2\xef\xbe"
                             "\x8f\xef\xbd\xbd");
        // Every glyph of the display from the Japanese font: none from a fallback.
        EXPECT_EQ(s.fonts.size(), 1u) << s.id;
        EXPECT_GT(s.fonts.count("IPAGothic"), 0u) << s.id;
        ASSERT_EQ(s.tones.size(), 2u);
        EXPECT_TRUE(s.tones[0].visible);
        EXPECT_TRUE(s.tones[1].lost);
        EXPECT_EQ(s.tones[1].reason, "too short");
    }
    EXPECT_EQ(page.sections[1].nickname, "\xe5\xb1\xb1\xe7\x94\xb0");
    EXPECT_EQ(page.sections[1].cut, "\xef\xbe\x9e");
    EXPECT_TRUE(page.sections[1].cut_visible);
}

// The example group paged on the simulated line with KVDREPORT (and `extra` settings, and
// names.kvd replaced when `names` is given); the page rendered.
struct example_page {
    e2e::scratch_dir dir;
    e2e::program_result run;
    e2e::rendered_page page;
    std::time_t before = 0; // the run started between these
    std::time_t after = 0;
};

// The heading's time of the run in a zone of +0900 (as the run is given it, by a POSIX TZ
// that needs no zone files).
constexpr const char run_zone[] = "TZ=JST-9";
constexpr std::time_t run_zone_offset_s = 9 * 60 * 60;
std::string time_in_run_zone(std::time_t at) {
    const std::time_t shifted = at + run_zone_offset_s;
    std::tm utc{};
    gmtime_r(&shifted, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M +0900", &utc);
    return text;
}

// The heading names the run's start, its group file, the simulated line and `status`; the
// Needs-attention block comes first.
void expect_heading(const example_page& p, const std::string& status) {
    ASSERT_EQ(p.page.heading.size(), 4u);
    EXPECT_TRUE(p.page.heading[0] == time_in_run_zone(p.before) ||
                p.page.heading[0] == time_in_run_zone(p.after))
        << p.page.heading[0];
    EXPECT_EQ(p.page.heading[1], "staff.grp");
    EXPECT_EQ(p.page.heading[2], "simulated");
    EXPECT_EQ(p.page.heading[3], status);
    EXPECT_EQ(p.run.status, std::stoi(status));
    EXPECT_EQ(p.page.first, "attention");
}

void render_examples(example_page& p, const std::string& shot, const std::string& names = "") {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples/";
    for (const char* file : {"staff.grp", "kvd.cfg", "names.kvd", "freeword.dic", "greeting.msg"}) {
        p.dir.write(file, e2e::read_file(examples + file));
    }
    if (!names.empty()) {
        p.dir.write("names.kvd", names);
    }
    p.before = std::time(nullptr);
    p.run = e2e::run_program(
        KVD_PROGRAM,
        {{"staff.grp"}, {"KVDREPORT=" + (p.dir / "page.html"), run_zone}, p.dir.path(), "", 120});
    p.after = std::time(nullptr);
    p.page = e2e::render_page(p.dir / "page.html", screenshot_path(shot));
}

TEST(Page, ExampleGroupsPageHoldsFiveSectionsWithTheRightDisplays) {
    REQUIRE_BROWSER();
    example_page p;
    render_examples(p, "example");
    ASSERT_TRUE(p.page.ok) << p.page.failure;
    EXPECT_TRUE(p.page.requests.empty());
    EXPECT_EQ(p.page.summary_rows, 5);
    expect_heading(p, "0");
    EXPECT_TRUE(p.page.attention.empty());
    EXPECT_TRUE(p.page.run_fixes.empty());
    ASSERT_EQ(p.page.sections.size(), 5u);
    const struct {
        const char* nickname;
        const char* display; // UTF-8
    } expected[] = {
        {"taro", "\xef\xbd\xb5\xef\xbe\x8a\xef\xbe\x96\xef\xbd\xb3 \xef\xbd\xba\xef\xbe\x9e\xef\xbd"
                 "\xbb\xef\xbe\x9e\xef\xbd\xb2\xef\xbe\x8f\xef\xbd\xbd"}, // ｵﾊﾖｳ ｺﾞｻﾞｲﾏｽ
        {"hanako", "\xef\xbd\xba\xef\xbe\x9e\xef\xbd\xba\xef\xbe\x9e"
                   "3\xef\xbd\xbc\xef\xbe\x9e "
                   "\xef\xbd\xb6\xef\xbd\xb2\xef\xbd\xb7\xef\xbe\x9e\xef\xbd\xbc\xef\xbe\x82\xef"
                   "\xbe\x8d"}, // ｺﾞｺﾞ3ｼﾞ ｶｲｷﾞｼﾂﾍ
        {"\xe5\xb1\xb1\xe7\x94\xb0", "TEL PLEASE"},
        {"jiro", "TEL 1234"},
        {"yuki", nullptr}, // a greeting drawn at random
    };
    for (std::size_t i = 0; i < 5; ++i) {
        const e2e::rendered_section& s = p.page.sections[i];
        EXPECT_EQ(s.nickname, expected[i].nickname);
        EXPECT_TRUE(s.visible) << s.id;
        EXPECT_TRUE(s.display_visible) << s.id;
        if (expected[i].display != nullptr) {
            EXPECT_EQ(s.display, expected[i].display) << s.id;
        } else {
            EXPECT_FALSE(s.display.empty());
        }
        EXPECT_TRUE(s.cut.empty()) << s.id;
        // The kana and letters all drawn with the Japanese font.
        EXPECT_EQ(s.fonts.size(), 1u) << s.id;
        EXPECT_GT(s.fonts.count("IPAGothic"), 0u) << s.id;
        // Every tone of the message heard and laid out.
        ASSERT_FALSE(s.tones.empty()) << s.id;
        for (const e2e::rendered_tone& t : s.tones) {
            EXPECT_FALSE(t.lost) << s.id << " " << t.digit;
            EXPECT_TRUE(t.visible) << s.id << " " << t.digit;
        }
    }
    // taro's tones are the digits of the message command.
    std::string taro;
    for (const e2e::rendered_tone& t : p.page.sections[0].tones) {
        taro += t.digit;
    }
    EXPECT_EQ(taro, "*2*2156185138825043104127133##");
}

TEST(Page, LossesShowWhereTheyHappened) {
    // taro's wait of 7 s keys the head of the message before the centre is ready; hanako's
    // display of 16 cuts her long page.
    REQUIRE_BROWSER();
    const std::string names = e2e::read_file(std::string(KVD_SOURCE_DIR) + "/examples/names.kvd");
    std::string shorter = names;
    const std::size_t taro = shorter.find("0312345678,10,");
    ASSERT_NE(taro, std::string::npos);
    shorter.replace(taro, 14, "0312345678,7,");
    // hanako's message twice over: 30 cells for a display of 16.
    const std::size_t hanako = shorter.find("hanako,");
    const std::size_t hanako_end = shorter.find("\r\n", hanako);
    const std::size_t message = shorter.rfind(',', hanako_end) + 1;
    shorter.insert(hanako_end, shorter.substr(message, hanako_end - message));
    example_page p;
    render_examples(p, "losses", shorter);
    ASSERT_TRUE(p.page.ok) << p.page.failure;
    ASSERT_EQ(p.page.sections.size(), 5u);
    // Both not paged whole, first on the page, each with what mends it.
    expect_heading(p, "2");
    ASSERT_EQ(p.page.attention.size(), 2u);
    EXPECT_EQ(p.page.attention[0].nickname, "taro");
    EXPECT_EQ(p.page.attention[1].nickname, "hanako");
    for (const e2e::rendered_attention& a : p.page.attention) {
        EXPECT_TRUE(a.visible) << a.nickname;
        EXPECT_FALSE(a.fix.empty()) << a.nickname;
    }
    EXPECT_EQ(p.page.attention[0].fix, "wait 9 in names.kvd");
    // hanako's longer delay is a change for the whole run: said once, above, naming her.
    ASSERT_EQ(p.page.run_fixes.size(), 1u);
    EXPECT_EQ(p.page.run_fixes[0].rfind("fix for hanako: delay=", 0), 0u) << p.page.run_fixes[0];
    EXPECT_NE(p.page.attention[1].fix.find("the change for the whole run above"), std::string::npos)
        << p.page.attention[1].fix;

    const e2e::rendered_section& t = p.page.sections[0];
    ASSERT_FALSE(t.tones.empty());
    // The lost tones come first, each with its reason, then the heard ones.
    std::size_t lost = 0;
    while (lost < t.tones.size() && t.tones[lost].lost) {
        EXPECT_EQ(t.tones[lost].reason, "keyed before the centre was ready");
        EXPECT_TRUE(t.tones[lost].visible);
        ++lost;
    }
    EXPECT_GE(lost, 4u);
    for (std::size_t i = lost; i < t.tones.size(); ++i) {
        EXPECT_FALSE(t.tones[i].lost) << i;
    }
    // On the axis: the lost tones before the moment the centre became ready, the heard ones
    // from it on.
    ASSERT_EQ(t.ready.size(), 1u);
    for (const e2e::rendered_tone& tone : t.tones) {
        if (tone.lost) {
            EXPECT_LT(tone.x, t.ready[0]) << tone.digit;
        } else {
            EXPECT_GE(tone.x + 1, t.ready[0]) << tone.digit;
        }
    }
    // What survived shows as numbers.
    EXPECT_FALSE(t.display.empty());
    EXPECT_EQ(t.display.find_first_not_of("0123456789*#"), std::string::npos) << t.display;

    const e2e::rendered_section& h = p.page.sections[1];
    // A full display of 16 characters and the rest greyed beside it.
    const auto characters = std::count_if(h.display.begin(), h.display.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    });
    EXPECT_EQ(characters, 16) << h.display;
    EXPECT_FALSE(h.cut.empty());
    EXPECT_TRUE(h.cut_visible);
    // Her message is cut by the hang-up: the last tone keyed sits at the end of the delay,
    // which the hang-up ended while the modem was still keying.
    const e2e::rendered_span* delay = h.span("delay");
    ASSERT_NE(delay, nullptr);
    EXPECT_TRUE(delay->visible);
    ASSERT_FALSE(h.tones.empty());
    EXPECT_NEAR(h.tones.back().x, delay->x + delay->width, 4.0);
}

TEST(Page, UnwritablePageIsToldWithStatusTwoAndTheCheckerWritesNone) {
    const std::string examples = std::string(KVD_SOURCE_DIR) + "/examples";
    e2e::scratch_dir dir;
    const e2e::program_result r = e2e::run_program(
        KVD_PROGRAM,
        {{"staff.grp"}, {"KVDREPORT=" + (dir / "no/such/page.html")}, examples, "", 120});
    // Every nickname was paged, but the run's page is lost: the run must not look fine.
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("Cannot write the page `" + (dir / "no/such/page.html") + "': "),
              std::string::npos)
        << r.err;
    // The console is the program's own: the page changes none of its bytes.
    const e2e::program_result plain =
        e2e::run_program(KVD_PROGRAM, {{"staff.grp"}, {}, examples, "", 120});
    EXPECT_EQ(r.out, plain.out);

    const e2e::program_result check = e2e::run_program(
        KVD_CHECKER, {{"staff.grp"}, {"KVDREPORT=" + (dir / "check.html")}, examples, "", 120});
    EXPECT_FALSE(std::filesystem::exists(dir / "check.html")) << check.out;
}

} // namespace
