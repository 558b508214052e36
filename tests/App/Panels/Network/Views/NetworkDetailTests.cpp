// The detail of one captured request on the offscreen platform: its header row and the column's
// parts in order for a full record and for a bare one, the timing bars' lengths, the cut of long
// bodies, and "Copy as cURL" putting the command on the clipboard marked as a secret. Also the
// request row's texts and the rows list's window, which need no session.

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Network/Views/FittedText.h"
#include "App/Panels/Network/Views/NetworkClipboard.h"
#include "App/Panels/Network/Views/NetworkDetail.h"
#include "App/Panels/Network/Views/NetworkRowView.h"
#include "App/Panels/Network/Views/NetworkRowsList.h"
#include "App/Panels/Network/Views/NetworkTimingBars.h"
#include "SkarvoClient/CurlExport.h"

#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QMimeData>
#include <QTest>
#include <gtest/gtest.h>

#include "QtTestApp.h"

namespace obrisk {
namespace {

// Builds the detail, timing and row widgets from hand-made records and reads back their texts,
// order, sizes and colours. Widgets are shown and settled before they are read, since layout and
// the timing bars' growth happen on screen. Motion is governed by process-wide switches, so a test
// that turns animation on turns it off again at its end for the tests after it. The pure text,
// filter and window calculations are called as static functions, with no widget at all.
NetworkRecord fullRecord() {
    NetworkRecord record;
    record.id = "r1";
    record.url = "https://api.shop.test/v1/cart?id=7";
    record.method = "POST";
    record.status = 404;
    record.durationMs = 250;
    record.requestHeaders = {{"Accept-Encoding", "gzip"}, {"Cookie", "a=1"}, {"Cookie", "b=2"}};
    record.requestBody = R"({"sku":"it's"})";
    record.responseHeaders = {{"Content-Type", "application/json"}};
    record.responseBody = R"({"error":"gone"})";
    record.responseBodySize = 2000;
    record.networkProtocol = "h2";
    record.mocked = true;
    record.appID = "com.shop.app";
    record.timing.ttfb = 120;
    record.bodyTruncated = true;
    return record;
}

// Reads the object names in the order the detail lists its parts, so one comparison checks both
// which parts exist and how they follow each other.
std::vector<QString> partNames(const NetworkDetail& detail) {
    std::vector<QString> names;
    for (QWidget* part : detail.parts()) {
        names.push_back(part->objectName());
    }
    return names;
}

// The named part must exist. A part without fitted text gives an empty list, which then fails the
// comparison instead of crashing.
QStringList sectionBlocks(const NetworkDetail& detail, const char* name) {
    auto* text = detail.part(QString::fromLatin1(name))->findChild<FittedText*>();
    return text ? text->blocks() : QStringList();
}

// Takes the first label found inside the part, which is the section's title.
QString sectionTitle(const NetworkDetail& detail, const char* name) {
    return detail.part(QString::fromLatin1(name))->findChild<QLabel*>()->text();
}

struct NetworkDetailTest : ::testing::Test {
    // Qt ends the process when a widget is built without an application, so it is made before the
    // test body runs.
    NetworkDetailTest() { test::qtApplication(); }
};

TEST_F(NetworkDetailTest, AFullRecordShowsEveryPartInOrderWithTheNoteLast) {
    int backs = 0;
    // The detail does not close itself; pressing back calls this function, here just a counter.
    NetworkDetail detail(fullRecord(), [&] { ++backs; });
    detail.resize(320, 300);
    detail.show();
    test::settle();

    test::screenshot(detail, QStringLiteral("network-detail"));
    EXPECT_EQ(detail.methodLabel()->text(), "POST");
    EXPECT_EQ(detail.statusLabel()->text(), "404");
    EXPECT_EQ(partNames(detail),
              (std::vector<QString>{"url", "facts", "timing", "requestHeaders", "requestBody",
                                    "responseHeaders", "responseBody", "note"}));
    // The size comes from the recorded 2000 bytes, not from the 16-byte body, and is given in
    // units of 1000. Facts are joined by dots.
    EXPECT_EQ(static_cast<QLabel*>(detail.part("facts"))->text(),
              QString::fromUtf8("250 ms · 2 KB · h2 · mocked by Skarvo · com.shop.app"));
    EXPECT_EQ(sectionTitle(detail, "requestHeaders"), "Request headers");
    // Names and values alternate as blocks of their own, so three headers give six.
    EXPECT_EQ(sectionBlocks(detail, "requestHeaders"),
              (QStringList{"Accept-Encoding", "gzip", "Cookie", "a=1", "Cookie", "b=2"}))
        << "repeated names each show, in order";
    EXPECT_EQ(sectionTitle(detail, "responseBody"), "Response body");
    EXPECT_EQ(detail.part("responseBody")->findChild<FittedText*>()->toPlainText(), R"({"error":"gone"})");
    EXPECT_EQ(static_cast<QLabel*>(detail.part("note"))->text(),
              "Bodies stop at 256 KB here. Skarvo Studio has the rest.");
    // The URL wraps anywhere, so the whole address stays readable in a narrow pane.
    EXPECT_LE(detail.part("url")->width(), 320);

    QTest::mouseClick(detail.backButton(), Qt::LeftButton);
    EXPECT_EQ(backs, 1);
}

TEST_F(NetworkDetailTest, ABareRecordLeavesOutWhatItLacksButKeepsAnEmptyError) {
    NetworkRecord bare{.id = "r2", .url = "https://a.test/", .method = "GET"};
    // An error that is present but empty still means the request failed, so it keeps its part. An
    // empty body or header list has nothing to show and is left out.
    bare.error = "";
    bare.requestBody = "";
    bare.responseHeaders = {};
    NetworkDetail detail(bare, [] {});
    detail.resize(320, 300);
    detail.show();
    test::settle();

    EXPECT_EQ(detail.statusLabel()->text(), "");
    EXPECT_EQ(partNames(detail), (std::vector<QString>{"url", "error", "facts"}));
    EXPECT_EQ(static_cast<QLabel*>(detail.part("facts"))->text(), "");
    EXPECT_GT(detail.part("error")->height(), 0) << "an empty error keeps its line";

    // Duration and mocking are set and the size and protocol between them are missing: a fact that
    // is absent leaves no stray dot behind.
    NetworkRecord mocked = bare;
    mocked.error.reset();
    mocked.durationMs = 250;
    mocked.mocked = true;
    EXPECT_EQ(NetworkDetail::facts(mocked), "250 ms \u00B7 mocked by Skarvo");
}

TEST_F(NetworkDetailTest, CopyAsCurlPutsTheCommandOnTheClipboardMarkedSecretAndSaysCopied) {
    // Empties the clipboard, so text left by something else cannot pass for the copied command.
    QApplication::clipboard()->clear();
    NetworkDetail detail(fullRecord(), [] {});
    detail.show();
    test::settle();
    EXPECT_EQ(detail.copyButton()->state().title, "Copy as cURL");

    QTest::mouseClick(detail.copyButton(), Qt::LeftButton);
    const QMimeData* data = QApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The record is built again for the comparison; it holds fixed values, so both commands come
    // out the same.
    EXPECT_EQ(data->text().toStdString(), CurlExport::command(fullRecord()));
    // The mark travels as a second format beside the plain text, so pasting gives the command
    // alone.
    EXPECT_EQ(data->data(QString::fromLatin1(NetworkClipboard::hintFormat)), QByteArray("secret"));
    EXPECT_EQ(detail.copyButton()->state().title, "Copied");
    EXPECT_EQ(detail.copyButton()->state().symbol, "checkmark");
    EXPECT_TRUE(detail.copied());

    // On screen with motion, the old label fades out over the new one.
    NetworkDetail moving(fullRecord(), [] {});
    moving.show();
    test::settle();
    // Switched on after the widget has settled, so the copy label is the change that animates.
    MotionValue::setInstant(false);
    QTest::mouseClick(moving.copyButton(), Qt::LeftButton);
    // Counts the visible fading pictures around the button. They are looked for under its parent,
    // because the picture lies over the button as a widget of its own.
    auto pictures = [&] {
        int count = 0;
        for (QWidget* each : moving.copyButton()->parentWidget()->findChildren<QWidget*>()) {
            count += dynamic_cast<FadingPicture*>(each) != nullptr && each->isVisible() ? 1 : 0;
        }
        return count;
    };
    // One picture of the old label is there right after the click, and the button below already
    // carries the new title; the fade just uncovers it.
    EXPECT_EQ(pictures(), 1);
    EXPECT_EQ(moving.copyButton()->state().title, "Copied");
    ASSERT_TRUE(test::settleUntil([&] { return pictures() == 0; }));
    MotionValue::setInstant(true);
}

TEST_F(NetworkDetailTest, BodiesShowTheirFirst64KiBAndACutCharacterBecomesAReplacement) {
    // The limit is 65536 bytes. After 65535 letters there is room for one byte of the two-byte é,
    // and that half character is shown as U+FFFD.
    std::string body(65535, 'a');
    body += "\xC3\xA9"; // é across the limit
    // Fills up to 100000 bytes with another letter, so any text from past the limit would be seen
    // in the result.
    body += std::string(100000 - body.size(), 'b');
    const std::optional<std::string> shown = NetworkDetail::bodyText(body);
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, std::string(65535, 'a') + "\uFFFD");
    EXPECT_EQ(NetworkDetail::bodyText(std::string("{}")), "{}");
    // An empty body and a missing one give the same answer, which is why neither gets a section.
    EXPECT_EQ(NetworkDetail::bodyText(std::string()), std::nullopt);
    EXPECT_EQ(NetworkDetail::bodyText(std::nullopt), std::nullopt);
}

TEST_F(NetworkDetailTest, TimingBarsAreTheirShareOfTheScaleNeverBelowOnePercentAndGrowOnScreen) {
    struct Case {
        NetworkTiming timing;
        std::optional<double> total;
        std::vector<double> factors;
    };
    // The scale is the largest of the total, the longest phase and 1 ms. So 120 of 480 is 0.25,
    // and without a total 10 of 20 is 0.5. With a total of 0.5 the scale is 1, giving 0.2. A 300
    // ms phase beats a total of 200 and fills the bar, while a phase of 0 still gets 0.01.
    const Case cases[] = {
        {{.ttfb = 120}, 480, {0.25}},
        {{.dns = 10, .connect = 20}, std::nullopt, {0.5, 1}},
        {{.tls = 0.2}, 0.5, {0.2}}, // the scale is never below 1 ms
        {{.dns = 0, .download = 300}, 200, {0.01, 1}}, // a phase past the total sets the scale
    };
    for (const Case& c : cases) {
        NetworkTimingBars bars(c.timing, c.total);
        ASSERT_EQ(bars.shownPhases().size(), c.factors.size());
        for (std::size_t i = 0; i < c.factors.size(); ++i) {
            // Bars wait at the smallest length until they are shown, so that the growth can be
            // seen.
            EXPECT_DOUBLE_EQ(bars.shownFactor(i), 0.01) << "before the bars come on screen";
        }
        bars.show();
        test::settle();
        for (std::size_t i = 0; i < c.factors.size(); ++i) {
            EXPECT_NEAR(bars.shownFactor(i), c.factors[i], 1e-9) << bars.shownPhases()[i].first;
        }
    }
    // Phases come in the order a request goes through them, and those without a value are skipped,
    // so ttfb alone is the first entry.
    const auto labels =
        NetworkTimingBars::phases({.dns = 1, .connect = 2, .tls = 3, .ttfb = 4, .download = 5});
    std::vector<std::string> names;
    for (const auto& phase : labels) {
        names.push_back(phase.first);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"DNS", "Connect", "TLS", "First byte", "Download"}));
    EXPECT_EQ(NetworkTimingBars::phases({.ttfb = 9}).front().first, "First byte");
}

TEST(NetworkRowView, StatusSizeAndAccessibilityTexts) {
    struct Case {
        NetworkRow row;
        std::string status;
        std::string size;
        std::string spoken;
    };
    // A status wins; without one the text is "failed" for a failed request and an ellipsis for one
    // still open. The spoken label says "no status" for both. A missing size gives an empty text,
    // not zero.
    const Case cases[] = {
        {{.method = "GET", .host = "api.test", .path = "/v1", .status = 200, .size = 2000},
         "200",
         "2 KB",
         "GET api.test/v1, 200"},
        {{.method = "POST", .host = "api.test", .path = "/x", .failed = true},
         "failed",
         "",
         "POST api.test/x, no status"},
        {{.method = "GET", .host = "a.test", .path = "/"}, "\u2026", "", "GET a.test/, no status"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NetworkRowView::statusText(c.row), c.status);
        EXPECT_EQ(NetworkRowView::sizeText(c.row), c.size);
        EXPECT_EQ(NetworkRowView::accessibilityLabel(c.row), c.spoken);
    }
}

// The row's highlight is the primary colour at 7 %, coming and going linearly in 0.12 s with or
// without reduced motion.
TEST(NetworkRowView, TheHoverHighlightComesAndGoesLinearly) {
    // These tests have no fixture, so the application is made here before the first widget.
    test::qtApplication();
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "normal");
        ReducedMotion::force(reduced);
        QWidget window;
        window.resize(300, 40);
        // The window is the parent and deletes the row, so the test does not.
        auto* row = new NetworkRowView(&window);
        row->resize(300, 40);
        double now = 0;
        // The animation reads its time from this variable, so each step lands on an exact moment
        // whatever the machine's speed.
        row->hoverMotion().setClock([&now] { return now; });
        window.show();
        row->setHovering(true);
        // The fade is linear over 0.12 s: at 0.06 s it is half of 0.07, which is 0.035, and at
        // 0.12 s it is complete.
        for (const auto& [at, alpha] : {std::pair{0.06, 0.035}, {0.12, 0.07}}) {
            now = at;
            row->hoverMotion().step();
            EXPECT_NEAR(row->hoverFill().alphaF(), alpha, 0.002) << at;
        }
        EXPECT_EQ(row->hoverFill().rgb(), ShellStyle::primary().rgb());
        // The clock is moved before the hover ends, so the way back starts at 1 and is half done
        // at 1.06.
        now = 1;
        row->setHovering(false);
        now = 1.06;
        row->hoverMotion().step();
        EXPECT_NEAR(row->hoverFill().alphaF(), 0.035, 0.002);
        now = 2;
        row->hoverMotion().step();
        EXPECT_EQ(row->hoverFill().alphaF(), 0);
    }
    // Hands reduced motion back to its normal source; the forced value would otherwise carry over
    // into later tests.
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST(NetworkRowsList, TheWindowReachesFourRowsUpAndFivePastTheViewport) {
    using Window = NetworkRowsList::Window;
    // A 400-high viewport holds ten 40-high rows. From row 0 the window ends at 0 + 10 + 5 = 15,
    // and from row 100 it runs from 96 to 115. The start is held at 0 and the end at the row
    // count, as with three rows.
    EXPECT_EQ(NetworkRowsList::window(0, 400, 40, 100), (Window{0, 15}));
    EXPECT_EQ(NetworkRowsList::window(100, 400, 40, 200), (Window{96, 115}));
    EXPECT_EQ(NetworkRowsList::window(0, 400, 40, 3), (Window{0, 3}));
    EXPECT_EQ(NetworkRowsList::window(50, 400, 40, 10), (Window{})) << "a start past the end builds nothing";
    EXPECT_EQ(NetworkRowsList::window(0, 400, 40, 0), (Window{}));
    // The list still counts as at the top when scrolled by up to 4, that value included.
    EXPECT_TRUE(NetworkRowsList::atTop(4));
    EXPECT_FALSE(NetworkRowsList::atTop(4.5));
    // An offset above the top, as in an overscroll, gives row 0. Otherwise the division rounds
    // down: 119 / 40 is row 2, which is still partly visible.
    EXPECT_EQ(NetworkRowsList::firstVisibleAt(-20, 40), 0u);
    EXPECT_EQ(NetworkRowsList::firstVisibleAt(119, 40), 2u);
}

} // namespace
} // namespace obrisk
