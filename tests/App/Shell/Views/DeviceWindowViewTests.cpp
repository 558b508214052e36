#include "App/Shell/Views/DeviceWindowView.h"

#include "App/Shell/DeviceWindowGeometry.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/StageCards.h"
#include "App/Shell/Views/SurfaceMount.h"
#include "App/Shell/Views/ToolButton.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::FakeShellModel;
using test::qtApplication;
using test::settle;

// A phone screen picture: a gradient in a rounded frame.
class PhonePicture : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QLinearGradient sky(0, 0, 0, height());
        sky.setColorAt(0, QColor(40, 140, 110));
        sky.setColorAt(1, QColor(30, 70, 140));
        painter.setBrush(sky);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(QRectF(rect()).adjusted(7, 7, -7, -7), 30, 30);
    }
};

TEST(DeviceWindowView, RowsTakeTheSharedChromeAndTheCardsActOnThisDevice) {
    qtApplication();
    FakeShellModel model;
    shell::DeviceTarget target =
        shell::DeviceTarget::make("avd:Pixel_8", shell::DeviceKind::emulator, "emulator-5554", "Pixel_8", "",
                                  DeviceAvailability::ready());
    model.rows = {target};
    model.live = {target.id};
    model.links[target.id] = "Wi-Fi";
    auto* surface = new PhonePicture;
    DeviceWindowView view(model, target.id, surface);
    view.resize(420, 900);
    view.show();
    settle();

    // The picture gets exactly what the chrome leaves: the rows and insets the windows are sized by.
    QSize picture = view.pictureArea()->size();
    EXPECT_EQ(view.width() - picture.width(), DeviceWindowGeometry::chromeWidth);
    EXPECT_EQ(view.height() - picture.height(), DeviceWindowGeometry::chromeHeight);
    EXPECT_EQ(view.mount()->geometry(), view.pictureArea()->rect());
    EXPECT_EQ(view.name()->text(), QStringLiteral("Pixel 8"));
    EXPECT_EQ(view.link()->toolTip(), QStringLiteral("Connected over Wi-Fi"));
    test::screenshot(view, QStringLiteral("device-window-live"));

    view.hardwareButton(0)->click();
    EXPECT_TRUE(model.logged("press 0 avd:Pixel_8"));
    view.screenshot()->click();
    EXPECT_TRUE(model.logged("saveScreenshot avd:Pixel_8"));

    // The session ends: the picture dims under the ended card, whose Try Again brings it back.
    model.live.clear();
    model.popped.lost[target.id] = "Emulator closed\nIt was shut down.";
    model.changed();
    settle();
    ASSERT_TRUE(view.card()->isVisible());
    EXPECT_LE(view.card()->width(), 300);
    EXPECT_FALSE(view.screenshot()->isEnabled());
    test::screenshot(view, QStringLiteral("device-window-ended"));
    view.card()->button(StageCard::Button::tryAgainInMainWindow)->click();
    EXPECT_TRUE(model.logged("bringBack avd:Pixel_8"));
    view.bringBack()->click();
    EXPECT_EQ(std::count(model.log.begin(), model.log.end(), "bringBack avd:Pixel_8"), 2);
}

} // namespace
} // namespace obrisk
