// Small pieces many shell views share: the reduce-motion setting read from the desktop (and again
// when the app comes back).

#include "App/Shell/Views/ReducedMotion.h"
#include "App/Shell/Views/ReducedMotionWatch.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace obrisk {
namespace {

using test::qtApplication;

TEST(ReducedMotion, TheDesktopsAnimationsSwitchIsReadFromItsSettingsFile) {
    QTemporaryDir folder;
    std::filesystem::path file = folder.filePath(QStringLiteral("settings.ini")).toStdString();
    const struct {
        const char* text;
        bool reduced;
    } cases[] = {
        {"[Settings]\ngtk-enable-animations=false\n", true},
        {"[Settings]\n  GTK-Enable-Animations = 0 \n", true},
        {"[Settings]\ngtk-enable-animations=no\n", true},
        {"[Settings]\ngtk-enable-animations=true\n", false},
        {"[Settings]\ngtk-theme-name=Adwaita\n", false},
        {"no equals sign here\n", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::ofstream(file) << c.text;
        EXPECT_EQ(ReducedMotion::readSettingsFile(file), c.reduced);
    }
    EXPECT_FALSE(ReducedMotion::readSettingsFile(file / "missing"));
}

// Turning the setting on while the app runs reaches the views when the app next becomes active,
// without a restart.
TEST(ReducedMotion, ATurnWhileRunningIsSeenWhenTheAppBecomesActive) {
    qtApplication();
    QTemporaryDir config;
    const char* before = std::getenv("XDG_CONFIG_HOME");
    std::string kept = before != nullptr ? before : "";
    ::setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
    std::filesystem::path gtk = std::filesystem::path(config.path().toStdString()) / "gtk-3.0";
    std::filesystem::create_directories(gtk);
    std::ofstream(gtk / "settings.ini") << "[Settings]\ngtk-enable-animations=true\n";
    ReducedMotion::refresh();
    ASSERT_FALSE(ReducedMotion::isOn());

    int changes = 0;
    ReducedMotionWatch watch([&] { ++changes; });
    std::ofstream(gtk / "settings.ini") << "[Settings]\ngtk-enable-animations=false\n";
    EXPECT_FALSE(ReducedMotion::isOn()) << "read once until the app comes back";
    QApplicationStateChangeEvent inactive(Qt::ApplicationInactive);
    QApplication::sendEvent(qApp, &inactive);
    EXPECT_FALSE(ReducedMotion::isOn());
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QApplication::sendEvent(qApp, &active);
    EXPECT_TRUE(ReducedMotion::isOn());
    EXPECT_EQ(changes, 1);
    QApplication::sendEvent(qApp, &active);
    EXPECT_EQ(changes, 1) << "unchanged: the views are not told again";

    if (before != nullptr) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    ReducedMotion::refresh();
}

} // namespace
} // namespace obrisk
