// The run's page as headless Chromium lays it out (read back over the DevTools protocol, not
// from the HTML text): every nickname's section and display is a visible box, the kana are
// drawn with the Japanese font, and the page asks for nothing outside itself. The checker is
// first shown to catch a hidden section and an outside request.
#include "e2e/outside_tools.h"
#include "e2e/page_browser.h"
#include "e2e/program_run.h"
#include "report/page.h"

#include <gtest/gtest.h>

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

} // namespace
