#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/RootView.h"
#include "App/Shell/Views/StageFooter.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using shell::DeviceAvailability;
using shell::DeviceKind;
using shell::DeviceTarget;

TEST(PairLine, TheFooterShowsTheStepThenTheRunningPairWithItsStop) {
    test::qtApplication();
    FakeShellModel model;
    DeviceTarget target =
        DeviceTarget::make("sim:1", DeviceKind::simulator, "1", "iPhone 16", "", DeviceAvailability::ready());
    model.rows = {target};
    model.selected = target.id;
    RootView root(
        model, [] { return nullptr; }, [](const std::string&) {});
    root.setAttribute(Qt::WA_TranslucentBackground);
    root.resize(1000, 900);
    root.show();
    test::settle();

    model.pairState.phase = shell::PairState::Phase::starting;
    model.pairState.progress = "Booting both\u2026";
    model.changed();
    test::settle();
    QWidget* line = root.footer()->rightItem();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->objectName(), QStringLiteral("PairLine"));
    EXPECT_EQ(line->findChild<QLabel*>()->text(), QStringLiteral("Booting both\u2026"));
    EXPECT_EQ(line->findChild<QPushButton*>(), nullptr) << "no stop while starting";

    model.pairState.phase = shell::PairState::Phase::running;
    model.pairState.canStop = true;
    model.pairState.progress = "Lean \u00b7 Both 3.2 GB \u00b7 41% CPU";
    model.changed();
    test::settle();
    line = root.footer()->rightItem();
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->findChild<QLabel*>()->text(), QStringLiteral("Lean \u00b7 Both 3.2 GB \u00b7 41% CPU"));
    QPushButton* stop = line->findChild<QPushButton*>();
    ASSERT_NE(stop, nullptr);
    EXPECT_EQ(stop->text(), QStringLiteral("Stop Both"));
    test::screenshot(root, QStringLiteral("stage-pair-line"));
    stop->click();
    EXPECT_TRUE(model.logged("stopPair"));
}

} // namespace
} // namespace obrisk
