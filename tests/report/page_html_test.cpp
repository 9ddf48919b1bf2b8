// The page's HTML as text: every text from the run arrives escaped and in UTF-8 wherever it
// goes (content, attributes, the SVG), a byte that is not text as \xHH and never raw, the
// pager's display has as many cells as its setting, a real line shows the digits keyed and
// "not confirmed", and nothing outside the page is named; the file is replaced whole, through a
// link too, what is no regular file written in place, and a failure leaves the old page.
// (What a browser makes of it: page_browser_test.)
#include "account/account_record.h"
#include "e2e/program_run.h"
#include "e2e/strict_utf8.h"
#include "report/page.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

// Markup and quotes in every text field of the run.
const std::string hostile = "<script>alert('x')</script>&\"<img src=x onerror=y>";

page_nickname called(int index, const std::string& nickname) {
    page_nickname n;
    n.index = index;
    n.nickname = nickname;
    n.number = "0312345678";
    n.outcome = "paged";
    n.display.cells = 16;
    n.from = 0;
    n.until = 20 * sim_s;
    n.spans.push_back({span_kind::wait, sim_s, 10 * sim_s, "wait 10 s"});
    n.marks.push_back({mark_kind::command, sim_s, 0, 0, "atdt0312345678;", "OK"});
    n.marks.push_back({mark_kind::ready, 9 * sim_s, 0, 0, "", ""});
    n.marks.push_back({mark_kind::tone_heard, 11 * sim_s, 95 * sim_ms, '1', "", ""});
    return n;
}

std::size_t count(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        ++n;
    }
    return n;
}

TEST(PageHtml, EveryTextFromTheRunIsEscaped) {
    page_run run;
    run.title = hostile;
    run.totals.push_back({1, hostile});
    run.started = hostile;
    run.line = hostile;
    run.run_fixes.push_back({hostile, {0}});
    run.attention.push_back({0, hostile, true});
    page_nickname n = called(1, hostile);
    n.number = hostile;
    n.outcome = hostile;
    n.shown = hostile;
    n.reason = hostile;
    n.fix = hostile;
    n.display.shown = "<&>\"'";
    n.display.cut = "<";
    n.losses.push_back(hostile);
    n.hints.push_back({5 * sim_s, hostile});
    n.spans.push_back({span_kind::delay, 10 * sim_s, 20 * sim_s, hostile});
    n.marks.push_back({mark_kind::command, 12 * sim_s, 0, 0, hostile, hostile});
    n.marks.push_back({mark_kind::tone_lost, 13 * sim_s, 95 * sim_ms, '<', hostile, hostile});
    n.marks.push_back({mark_kind::tone_lost, 14 * sim_s, 95 * sim_ms, '"', hostile, hostile});
    n.marks.push_back({mark_kind::console, 15 * sim_s, 0, 0, hostile, ""});
    run.nicknames.push_back(n);
    const std::string page = page_html(run);

    EXPECT_EQ(page.find("<script"), std::string::npos);
    EXPECT_EQ(page.find("<img"), std::string::npos);
    EXPECT_EQ(page.find("alert('"), std::string::npos);
    EXPECT_GT(count(page, "&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;&amp;&quot;&lt;img"),
              10u);
    // No attribute value is closed early: every quote inside one is an entity.
    EXPECT_EQ(page.find("\"<"), std::string::npos);
    EXPECT_NE(page.find("data-digit=\"&quot;\""), std::string::npos);
    EXPECT_NE(page.find("data-digit=\"&lt;\""), std::string::npos);
}

TEST(PageHtml, ShiftJisTextIsWrittenInUtf8AndCellsInThePagersCharacterSet) {
    page_run run;
    page_nickname n = called(3, "\x8e\x52\x93\x63"); // 山田
    // ｵﾊﾖｳ, the yen sign, a backslash in a data file's text stays one.
    n.display.shown = "\xb5\xca\xd6\xb3\x5c";
    n.fix = "C:\\KVD";
    run.nicknames.push_back(n);
    const std::string page = page_html(run);
    EXPECT_NE(page.find("data-nickname=\"\xe5\xb1\xb1\xe7\x94\xb0\""), std::string::npos);
    EXPECT_NE(page.find("<span class=\"cell\">\xef\xbd\xb5</span><span class=\"cell\">\xef\xbe\x8a"
                        "</span><span class=\"cell\">\xef\xbe\x96</span><span "
                        "class=\"cell\">\xef\xbd\xb3</span><span class=\"cell\">\xc2\xa5</span>"),
              std::string::npos);
    EXPECT_NE(page.find("C:\\KVD"), std::string::npos);
}

// Bytes from data files and the modem that are not text: each shows as \xHH on the page,
// where raw they would be parse errors (a control, DEL) or undecodable (a broken lead byte).
TEST(PageHtml, BytesThatAreNotTextAreShownAsTheirEscapes) {
    page_run run;
    run.title = "g\x1B.grp";
    page_nickname n = called(1, "Zo\xEB\r");
    n.number = "0311\x07";
    n.shown = "TEL\x7F";
    n.reason = "Message can't translate: \x1B[31m";
    n.fix = "\x85\x40";
    n.marks.push_back({mark_kind::command, 12 * sim_s, 0, 0, "atdt0311\x07;", "ERROR\x0B"});
    n.marks.push_back({mark_kind::noise, 13 * sim_s, 0, 0, "NO\tCARRIER\x0C", ""});
    run.nicknames.push_back(n);
    const std::string page = page_html(run);

    EXPECT_EQ(e2e::utf8_error_at(page), std::string::npos);
    const std::size_t control = e2e::raw_control_at(page);
    EXPECT_EQ(control, std::string::npos)
        << page.substr(control == std::string::npos ? 0 : control, 20);
    for (const char* shown :
         {"g\\x1B.grp", "data-nickname=\"Zo\\xEB\\x0D\"", "0311\\x07", "TEL\\x7F", "\\x1B[31m",
          "\\x85\\x40", "ERROR\\x0B", "NO\\x09CARRIER\\x0C"}) {
        EXPECT_NE(page.find(shown), std::string::npos) << shown;
    }
    EXPECT_EQ(page.find("\xEF\xBF\xBD"), std::string::npos) << "U+FFFD hides which byte it was";
}

TEST(PageHtml, DisplayHasTheCellsOfItsSettingAndTheCutApart) {
    struct display_case {
        std::size_t cells;
        std::string shown;
        std::string cut;
    };
    const display_case cases[] = {{16, "TEL 1234", ""}, {8, "TEL PLEA", "SE"}, {1, "", ""}};
    for (const display_case& c : cases) {
        page_run run;
        page_nickname n = called(1, "taro");
        n.display.cells = c.cells;
        n.display.shown = c.shown;
        n.display.cut = c.cut;
        run.nicknames.push_back(n);
        const std::string page = page_html(run);
        const std::size_t lcd = page.find("<div class=\"lcd shown\"");
        ASSERT_NE(lcd, std::string::npos);
        const std::size_t lcd_end = page.find("</div>", lcd);
        EXPECT_EQ(count(page.substr(lcd, lcd_end - lcd), "class=\"cell\""), c.cells);
        const std::size_t cut = page.find("<div class=\"cut\">");
        EXPECT_EQ(cut == std::string::npos, c.cut.empty());
        if (cut != std::string::npos) {
            EXPECT_EQ(count(page.substr(cut, page.find("</div>", cut) - cut), "class=\"cell\""),
                      c.cut.size());
        }
    }
}

TEST(PageHtml, RealLineShowsTheDigitsKeyedNotConfirmed) {
    page_run run;
    run.real_line = true;
    page_nickname n = called(1, "taro");
    n.outcome = "keyed, not confirmed";
    n.display.confirmed = false;
    n.display.keyed = "*2*21112##";
    run.nicknames.push_back(n);
    const std::string page = page_html(run);
    EXPECT_EQ(page.find("class=\"lcd"), std::string::npos);
    EXPECT_NE(page.find("<span class=\"shown mono\">*2*21112##</span><span class=\"note\">not "
                        "confirmed</span>"),
              std::string::npos);
    EXPECT_NE(page.find("real line"), std::string::npos);
}

TEST(PageHtml, NamesNothingOutsideThePage) {
    page_run run;
    run.nicknames.push_back(called(1, "taro"));
    run.nicknames.push_back(called(2, "hanako"));
    const std::string page = page_html(run);
    // The SVG namespace is a name, not a place the page is fetched from.
    const std::string without_namespace =
        std::regex_replace(page, std::regex("xmlns=\"http://www.w3.org/2000/svg\""), "");
    for (const char* outside :
         {"http:", "https:", "//", "src=", "<link", "@import", "url(", "<script", "@font-face"}) {
        EXPECT_EQ(without_namespace.find(outside), std::string::npos) << outside;
    }
    EXPECT_EQ(count(page, "<section class=\"nickname\""), 2u);
    EXPECT_EQ(count(page, "<tr><td>"), 2u + 2u); // two summary rows, two commands
}

// The heading, then everyone not paged whole with the fix, then the summary; the totals one
// outcome to an item.
TEST(PageHtml, HeadingAndNeedsAttentionComeBeforeTheSummary) {
    page_run run;
    run.title = "staff.grp";
    run.started = "2026-12-20 21:48 +0900";
    run.line = "TCP 127.0.0.1:2323";
    run.exit_status = 2;
    run.nickname_count = 3;
    run.totals = {{1, "paged"}, {1, "paged, part lost"}, {1, "not paged"}};
    run.nicknames = {called(1, "taro"), called(2, "hanako"), called(3, "jiro")};
    run.nicknames[1].reason = "the number was busy";
    run.nicknames[2].reason = "lost 4 digits";
    run.attention = {{1, "", true}, {2, "wait=12 for jiro in names.kvd", false}};
    run.run_fixes = {{"fix for hanako: delay=14 in kvd.cfg", {1}}};
    const std::string page = page_html(run);
    const std::size_t heading = page.find("id=\"heading\"");
    const std::size_t attention = page.find("<section id=\"attention\">");
    const std::size_t summary = page.find("<section id=\"summary\">");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_LT(heading, attention);
    EXPECT_LT(attention, summary);
    EXPECT_EQ(page.find("<section class=\"nickname\""),
              page.find("<section class=\"nickname\"", summary));
    for (const char* said :
         {"<span class=\"started\">2026-12-20 21:48 +0900</span>",
          "<code class=\"group\">staff.grp</code>",
          "<span class=\"line\">TCP 127.0.0.1:2323</span>", "data-status=\"2\">exit status 2<"}) {
        EXPECT_NE(page.find(said), std::string::npos) << said;
    }
    const std::string block = page.substr(attention, summary - attention);
    EXPECT_EQ(count(block, "fix for hanako: delay=14 in kvd.cfg"), 1u);
    EXPECT_EQ(block.find("taro"), std::string::npos);
    EXPECT_LT(block.find("data-nickname=\"hanako\""), block.find("data-nickname=\"jiro\""));
    EXPECT_NE(block.find("fix: wait=12 for jiro in names.kvd</span>"), std::string::npos);
    EXPECT_NE(block.find("fix: the change for the whole run above</span>"), std::string::npos);
    for (const char* item :
         {"<li>1 paged</li>", "<li>1 paged, part lost</li>", "<li>1 not paged</li>"}) {
        EXPECT_NE(page.find(item), std::string::npos) << item;
    }
}

// Worst first: not called and not paged, then probably not paged, then part or message lost,
// group order within each; paged and keyed-not-confirmed are no loss. Each nickname keeps its
// own fix, the run's change is said once with whom it mends.
TEST(PageOf, NeedsAttentionIsWorstFirstAndTheRunsFixSaidOnce) {
    run_account account;
    const struct {
        const char* nickname;
        outcome result;
        const char* fix;
    } nicknames[] = {
        {"a", outcome::paged_part_lost, "wait=12 for a in names.kvd"},
        {"b", outcome::paged, ""},
        {"c", outcome::probably_not_paged, ""},
        {"d", outcome::not_paged, ""},
        {"e", outcome::keyed_not_confirmed, ""},
        {"f", outcome::paged_message_lost, ""},
        {"g", outcome::not_called, "define g in names.kvd"},
    };
    for (const auto& n : nicknames) {
        nickname_account entry;
        entry.index = static_cast<int>(account.nicknames.size()) + 1;
        entry.nickname = n.nickname;
        entry.result = n.result;
        entry.fix = n.fix;
        account.nicknames.push_back(entry);
        ++account.totals.nicknames;
        ++account.totals.by_outcome[static_cast<std::size_t>(n.result)];
    }
    account.run_fixes.push_back({run_setting::delay, 14, "delay=14 in kvd.cfg", {0, 3}});
    const page_run run = page_of(account);
    std::string order;
    for (const page_attention& a : run.attention) {
        order += run.nicknames[a.nickname].nickname;
    }
    EXPECT_EQ(order, "dgcaf");
    EXPECT_TRUE(run.attention[0].run_fix);
    EXPECT_FALSE(run.attention[1].run_fix);
    EXPECT_EQ(run.attention[1].fix, "define g in names.kvd");
    EXPECT_EQ(run.attention[3].fix, "wait=12 for a in names.kvd");
    ASSERT_EQ(run.run_fixes.size(), 1u);
    EXPECT_EQ(run.run_fixes[0].text, "fix for a, d: delay=14 in kvd.cfg");
    EXPECT_EQ(run.nickname_count, 7);
    EXPECT_EQ(run.totals.size(), 7u);
}

TEST(PageOf, LineIsNamedWithoutItsSecrets) {
    const struct {
        const char* kvdline;
        const char* name;
    } cases[] = {
        {nullptr, "simulated"},
        {"sim", "simulated"},
        {"/dev/ttyUSB0", "serial device /dev/ttyUSB0"},
        {"tcp:127.0.0.1:2323", "TCP 127.0.0.1:2323"},
        {"sip:alice@pbx.example:5070", "SIP sip:alice@pbx.example:5070"},
        {"sip:pbx.example;transport=tls", "SIP sip:pbx.example;transport=tls"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(page_line_name(c.kvdline), c.name) << (c.kvdline ? c.kvdline : "unset");
    }
}

page_run two_nicknames() {
    page_run run;
    run.nicknames.push_back(called(1, "taro"));
    run.nicknames.push_back(called(2, "hanako"));
    return run;
}

std::vector<std::string> names_in(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// A new file is made whole by a rename: the old page is another file, which a failure would
// have left as it was; its permissions go over to the new one.
TEST(WritePage, ReplacesTheOldPageByARenameKeepingItsPermissions) {
    e2e::scratch_dir dir;
    dir.write("p.html", "old page\n");
    ASSERT_EQ(::chmod((dir / "p.html").c_str(), 0640), 0);
    struct stat old {};
    ASSERT_EQ(::stat((dir / "p.html").c_str(), &old), 0);
    std::string error;
    ASSERT_TRUE(write_page(dir / "p.html", two_nicknames(), error)) << error;
    EXPECT_EQ(e2e::read_file(dir / "p.html"), page_html(two_nicknames()));
    struct stat now {};
    ASSERT_EQ(::stat((dir / "p.html").c_str(), &now), 0);
    EXPECT_NE(now.st_ino, old.st_ino);
    EXPECT_EQ(now.st_mode & 07777, 0640u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"p.html"});
}

TEST(WritePage, ThroughALinkReplacesTheFileItNamesAndKeepsTheLink) {
    e2e::scratch_dir dir;
    dir.write("pages/today.html", "old page\n");
    ASSERT_EQ(::symlink("pages/today.html", (dir / "p.html").c_str()), 0);
    std::string error;
    ASSERT_TRUE(write_page(dir / "p.html", two_nicknames(), error)) << error;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "p.html"));
    EXPECT_EQ(e2e::read_file(dir / "pages/today.html"), page_html(two_nicknames()));
    EXPECT_EQ(names_in(dir / "pages"), std::vector<std::string>{"today.html"});
}

// A FIFO cannot be renamed over: its reader gets the page through it.
TEST(WritePage, IntoAFifoInPlace) {
    e2e::scratch_dir dir;
    const std::string fifo = dir / "p.fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::string got;
    std::thread reader([&] { got = e2e::read_file(fifo); });
    std::string error;
    const bool ok = write_page(fifo, two_nicknames(), error);
    reader.join();
    EXPECT_TRUE(ok) << error;
    EXPECT_EQ(got, page_html(two_nicknames()));
    EXPECT_TRUE(std::filesystem::is_fifo(fifo));
}

// Each failure says why in the system's words and leaves nothing behind it.
TEST(WritePage, AFailureSaysWhyAndLeavesNoFile) {
    e2e::scratch_dir dir;
    ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0755), 0);
    struct failing {
        std::string path;
        std::string why;
    };
    const std::vector<failing> cases = {
        {"/dev/full", "No space left on device"},
        {dir / "folder", "Is a directory"},
        {dir / "missing/p.html", "No such file or directory"},
    };
    for (const failing& f : cases) {
        std::string error;
        EXPECT_FALSE(write_page(f.path, two_nicknames(), error)) << f.path;
        EXPECT_EQ(error, f.why) << f.path;
    }
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(names_in(dir / "folder").empty());
}

} // namespace
