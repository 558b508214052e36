#include "App/Shell/Views/DesktopQt.h"

#include "QtTestApp.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QScreen>
#include <QWidget>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(DesktopQt, ThePasteboardGivesTextAndTakesOnlyThePNG) {
    test::qtApplication();
    QtPasteboard pasteboard;
    QGuiApplication::clipboard()->clear();
    EXPECT_EQ(pasteboard.text(), std::nullopt);
    QGuiApplication::clipboard()->setText(QStringLiteral("two\nlines é"));
    EXPECT_EQ(pasteboard.text(), "two\nlines \u00e9");

    std::string png("\x89PNG\r\n\x1a\n\0rest", 13);
    pasteboard.setPNG(png);
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->formats(), QStringList{QStringLiteral("image/png")}) << "the text is gone";
    QByteArray held = data->data(QStringLiteral("image/png"));
    EXPECT_EQ(std::string(held.constData(), static_cast<std::size_t>(held.size())), png);
    EXPECT_EQ(pasteboard.text(), std::nullopt);
}

TEST(DesktopQt, ScreenMetricsFollowTheFocusWindowAndFallBackToTheMainScreen) {
    test::qtApplication();
    QtScreenMetrics screens;
    auto area = screens.visibleArea();
    ASSERT_TRUE(area);
    EXPECT_EQ(area->width, 1440);
    EXPECT_EQ(area->height, 900);
    if (!QGuiApplication::focusWindow()) {
        EXPECT_EQ(screens.keyWindowScale(), std::nullopt);
    }
    QWidget window;
    window.resize(200, 100);
    window.show();
    window.activateWindow();
    test::settle(50);
    if (QGuiApplication::focusWindow()) {
        EXPECT_EQ(screens.keyWindowScale(), 1.0);
    }
}

TEST(QtTestApp, TheTestsScreenIsDesktopSizedUnlessTheRunnerChoseAnotherPlatform) {
    const std::string screens = "/tmp/screens.json";
    EXPECT_EQ(test::desktopSizedPlatform(nullptr, screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("", screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("offscreen", screens), "offscreen:configfile=/tmp/screens.json");
    EXPECT_EQ(test::desktopSizedPlatform("xcb", screens), std::nullopt);
    EXPECT_EQ(test::desktopSizedPlatform("offscreen:configfile=/elsewhere.json", screens), std::nullopt);

    test::qtApplication();
    if (QGuiApplication::platformName() == QStringLiteral("offscreen")) {
        EXPECT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1440, 900));
    }
}

} // namespace
} // namespace obrisk
