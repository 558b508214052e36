#include "App/Feedback/Views/WindowSnapshot.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// Font configuration keeps a cache for the life of the process that it never frees; it is not ours.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig\n";
}

namespace obrisk {
namespace {

// One application for the whole test program, on the offscreen platform at a fractional scale,
// set before Qt starts and before any thread runs.
QApplication& application() {
    static int argc = 1;
    static char name[] = "feedback_views_tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        ::setenv("QT_SCALE_FACTOR", "1.5", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

std::unique_ptr<QWidget> stageLike(int width, int height) {
    auto window = std::make_unique<QWidget>();
    window->setObjectName("stage");
    window->setStyleSheet("background: #1F2A44; color: white;");
    auto* layout = new QVBoxLayout(window.get());
    layout->addWidget(new QLabel("Obrisk Devices stage"));
    window->resize(width, height);
    window->show();
    QApplication::processEvents();
    return window;
}

TEST(WindowSnapshot, PictureHasTheWindowsPixelSizeWithTheFractionDropped) {
    application();
    auto window = stageLike(801, 600);
    std::string png = WindowSnapshot::capture(window.get());
    QImage image =
        QImage::fromData(reinterpret_cast<const uchar*>(png.data()), static_cast<int>(png.size()), "PNG");
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.width(), 1201);
    EXPECT_EQ(image.height(), 900);
    EXPECT_EQ(image.pixelColor(5, 5), QColor("#1F2A44"));
    if (const char* keep = std::getenv("OBRISK_KEEP_SNAPSHOT")) {
        image.save(keep);
    }
}

TEST(WindowSnapshot, MissingHiddenAndForeignWindowsFail) {
    application();
    using Kind = WindowSnapshotFailure::Kind;
    auto kindOf = [](QWidget* window) {
        try {
            WindowSnapshot::capture(window);
        } catch (const WindowSnapshotFailure& failure) {
            return failure.kind();
        }
        ADD_FAILURE() << "no failure";
        return Kind::noWindow;
    };
    EXPECT_EQ(kindOf(nullptr), Kind::noWindow);
    auto hidden = stageLike(100, 100);
    hidden->hide();
    EXPECT_EQ(kindOf(hidden.get()), Kind::noWindow);
    auto window = stageLike(100, 100);
    auto* inner = window->findChild<QLabel*>();
    ASSERT_NE(inner, nullptr);
    EXPECT_EQ(kindOf(inner), Kind::notShareable);
}

TEST(WindowSnapshot, StageWindowIsTheFirstAcceptedTopLevelWindow) {
    application();
    auto other = stageLike(50, 50);
    other->setObjectName("panel");
    auto stage = stageLike(50, 50);
    auto isStage = [](const QWidget* window) { return window->objectName() == "stage"; };
    EXPECT_EQ(WindowSnapshot::stageWindow(isStage), stage.get());
    stage.reset();
    EXPECT_EQ(WindowSnapshot::stageWindow(isStage), nullptr);
}

} // namespace
} // namespace obrisk
