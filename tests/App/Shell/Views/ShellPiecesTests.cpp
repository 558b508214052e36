// Small pieces many shell views share: the window drag handle behind the floating toolbar, the
// reduce-motion setting read from the desktop (and again when the app comes back), and the drawn
// device glyph.

#include "App/Kit/DeviceGlyph.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/FloatingToolbar.h"
#include "App/Shell/Views/ReducedMotionWatch.h"
#include "Platform/Desktop/DesktopSwitch.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QApplicationStateChangeEvent>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

TEST(WindowDragHandle, DraggingTheToolbarsEmptyPartOrItsNameMovesTheWindowAndAButtonDoesNot) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target = shell::DeviceTarget::make("sim:1", shell::DeviceKind::simulator, "1",
                                                           "iPhone 16", "", DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    QWidget window(nullptr, Qt::FramelessWindowHint);
    auto* bar = new FloatingToolbar({model, model, model, model, model, model, model}, true, &window);
    bar->adjustSize();
    bar->move(20, 20);
    window.resize(600, 120);
    window.move(100, 100);
    window.show();
    settle();

    auto drag = [&](QWidget* from, QPoint at) {
        QPoint before = window.pos();
        QTest::mousePress(from, Qt::LeftButton, {}, at);
        QTest::mouseMove(from, at + QPoint(30, 20));
        QTest::mouseRelease(from, Qt::LeftButton, {}, at + QPoint(30, 20));
        settle();
        return window.pos() - before;
    };
    // The bar's 4-point edge beside the first button, and the device's name.
    EXPECT_EQ(drag(bar, QPoint(2, bar->height() / 2)), QPoint(30, 20));
    EXPECT_EQ(drag(bar->name(), bar->name()->rect().center()), QPoint(30, 20));

    ToolButton* devices = bar->button(ToolbarItems::Item::devices);
    bool shown = model.devicesShown;
    QPoint before = window.pos();
    QTest::mouseClick(devices, Qt::LeftButton, {}, devices->rect().center());
    settle();
    EXPECT_EQ(window.pos(), before) << "a button keeps its click";
    EXPECT_NE(model.devicesShown, shown);
}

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

// The desktop's settings for one test: a configuration folder of its own (its GTK settings file) and
// a GNOME switch kept in memory, both gone again at its end.
struct DesktopMotion {
    DesktopMotion() {
        qtApplication();
        const char* before = std::getenv("XDG_CONFIG_HOME");
        kept = before != nullptr ? std::optional<std::string>(before) : std::nullopt;
        ::setenv("XDG_CONFIG_HOME", config.path().toUtf8().constData(), 1);
        auto memory = DesktopSwitch::inMemory("org.gnome.desktop.interface", "enable-animations");
        gnome = memory.get();
        ReducedMotion::useAnimationsSwitch(std::move(memory));
        ReducedMotion::refresh();
    }
    ~DesktopMotion() {
        if (kept) {
            ::setenv("XDG_CONFIG_HOME", kept->c_str(), 1);
        } else {
            ::unsetenv("XDG_CONFIG_HOME");
        }
        ReducedMotion::useAnimationsSwitch(nullptr);
        ReducedMotion::refresh();
    }
    void writeSettings(const char* animations) {
        std::filesystem::path gtk = std::filesystem::path(config.path().toStdString()) / "gtk-3.0";
        std::filesystem::create_directories(gtk);
        std::ofstream(gtk / "settings.ini") << "[Settings]\ngtk-enable-animations=" << animations << "\n";
    }

    QTemporaryDir config;
    std::optional<std::string> kept;
    DesktopSwitch* gnome = nullptr;
};

// GNOME's own switch is read first: a value the person set there wins over the GTK file, which
// counts only while GNOME's stands at its default (animations on).
TEST(ReducedMotion, GnomesSwitchWinsAndTheSettingsFileCountsWhileItIsAtItsDefault) {
    DesktopMotion desktop;
    ASSERT_NE(desktop.gnome, nullptr) << "the desktop schemas are not installed";
    EXPECT_FALSE(ReducedMotion::isOn());
    desktop.writeSettings("false");
    ReducedMotion::refresh();
    EXPECT_TRUE(ReducedMotion::isOn()) << "GNOME's switch at its default: the file says";
    desktop.gnome->set(true);
    ReducedMotion::refresh();
    EXPECT_FALSE(ReducedMotion::isOn()) << "animations turned on in GNOME";
    desktop.gnome->set(false);
    ReducedMotion::refresh();
    EXPECT_TRUE(ReducedMotion::isOn());
}

// Turning the setting on while the app runs reaches the views at once, however it is turned: in
// GNOME's settings or in the GTK file, and it is read again when the app becomes active too.
TEST(ReducedMotion, ATurnWhileRunningIsSeenAtOnce) {
    DesktopMotion desktop;
    ASSERT_NE(desktop.gnome, nullptr) << "the desktop schemas are not installed";
    ASSERT_FALSE(ReducedMotion::isOn());
    int changes = 0;
    ReducedMotionWatch watch([&] { ++changes; });

    desktop.gnome->set(false);
    ASSERT_TRUE(test::settleUntil([&] { return changes == 1; })) << "GNOME's switch was not heard";
    EXPECT_TRUE(ReducedMotion::isOn());
    desktop.gnome->set(true);
    ASSERT_TRUE(test::settleUntil([&] { return changes == 2; }));
    EXPECT_FALSE(ReducedMotion::isOn());

    // Back at GNOME's default, the GTK file decides; writing it is seen without the app coming back.
    desktop.gnome->reset();
    desktop.writeSettings("false");
    ASSERT_TRUE(test::settleUntil([&] { return changes == 3; })) << "the settings file was not heard";
    EXPECT_TRUE(ReducedMotion::isOn());

    // A change made behind the watch's back is read when the app becomes active; nothing is told
    // again while nothing changed.
    desktop.writeSettings("true");
    QApplicationStateChangeEvent active(Qt::ApplicationActive);
    QApplication::sendEvent(qApp, &active);
    EXPECT_FALSE(ReducedMotion::isOn());
    test::settleLayouts();
    const int told = changes;
    QApplication::sendEvent(qApp, &active);
    EXPECT_EQ(changes, told) << "unchanged: the views are not told again";
}

// The glyph's 24-unit grid is as large as fits and centred; its line and its colour scale and
// follow what it is given.
TEST(DeviceGlyph, TheGridScalesToFitAndIsCentredInTheFrame) {
    auto draw = [](QSize size, DeviceGlyph::Kind kind) {
        QImage image(size, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        DeviceGlyph::paint(painter, QRectF(QPointF(0, 0), QSizeF(size)), kind, QColor(0, 160, 0));
        painter.end();
        return image;
    };
    auto inked = [](const QImage& image, double x, double y) {
        return qAlpha(image.pixel(static_cast<int>(x), static_cast<int>(y))) > 128;
    };
    // 48 x 24: scale 1, moved 12 right. The iPhone's left edge is at grid x 6.5, its middle row 12.
    QImage wide = draw({48, 24}, DeviceGlyph::Kind::iPhone);
    EXPECT_TRUE(inked(wide, 12 + 6.5, 12));
    EXPECT_FALSE(inked(wide, 6.5, 12)) << "not drawn at the frame's left";
    EXPECT_FALSE(inked(wide, 12 + 12, 12)) << "the screen is open inside";
    EXPECT_EQ(QColor(wide.pixel(18, 12)).green(), 160) << "in the colour given";

    // 29 x 29: scale 29/24, no offset; the 1.65-unit line is about 2 points wide.
    QImage square = draw({29, 29}, DeviceGlyph::Kind::iPhone);
    double s = 29.0 / 24;
    EXPECT_TRUE(inked(square, 6.5 * s, 12 * s));
    int across = 0;
    for (int x = 0; x < 14; ++x) {
        across += inked(square, x, 12 * s) ? 1 : 0;
    }
    EXPECT_GE(across, 1);
    EXPECT_LE(across, 3);

    // Each kind draws its own outline: the Mac's stand foot at grid (12, 20.5), where an iPhone has
    // its open screen's lower edge nowhere near.
    QImage mac = draw({24, 24}, DeviceGlyph::Kind::mac);
    EXPECT_TRUE(inked(mac, 9, 20.5));
    EXPECT_FALSE(inked(draw({24, 24}, DeviceGlyph::Kind::iPhone), 4, 20.5));
    EXPECT_TRUE(inked(draw({24, 24}, DeviceGlyph::Kind::android), 19.5, 9)) << "the side button";
    EXPECT_FALSE(inked(draw({24, 24}, DeviceGlyph::Kind::iPhone), 19.5, 9));
    EXPECT_TRUE(inked(draw({24, 24}, DeviceGlyph::Kind::iPad), 4.5, 12));
}

} // namespace
} // namespace obrisk
