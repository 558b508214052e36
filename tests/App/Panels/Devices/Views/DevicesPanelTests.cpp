// The device list and its rows on the offscreen platform, over a source held in plain fields.

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Devices/FakeDeviceListSource.h"
#include "App/Panels/Devices/Views/DeviceRow.h"
#include "App/Panels/Devices/Views/DevicesPanel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <memory>

namespace obrisk {
namespace devicesPanelTests {

DeviceTarget row(std::string id, DeviceKind kind, std::string name, std::string detail,
                 DeviceAvailability availability = DeviceAvailability::ready()) {
    std::string device = id.substr(id.find(':') + 1);
    return DeviceTarget::make(std::move(id), kind, device, std::move(name), std::move(detail),
                              std::move(availability));
}

// One device of every kind and state the list draws differently.
std::vector<DeviceTarget> everyKind() {
    DeviceTarget usb = row("iphone:U1", DeviceKind::iPhone, "Ada's iPhone", "iOS 18.1");
    usb.linkName = "USB";
    usb.deviceDeveloperMode = false;
    DeviceTarget wifi = row("android:192.168.1.20:5555", DeviceKind::androidPhone, "Pixel 9", "Android 15");
    wifi.linkName = "Wi-Fi";
    return {usb,
            row("iphone:U2", DeviceKind::iPhone, "Office iPad", "iOS 17.5",
                DeviceAvailability::blocked("Not on this Wi-Fi.\nJoin the network the iPad is on.")),
            row("sim:A", DeviceKind::simulator, "iPhone 16", "iOS 18.2 · Booted · arm64"),
            row("sim:B", DeviceKind::simulator, "iPhone SE", "iOS 18.2", DeviceAvailability::stopped()),
            wifi,
            row("android:R5", DeviceKind::androidPhone, "Galaxy S24", "Android 14",
                DeviceAvailability::blocked("Allow USB debugging on the phone.")),
            row("avd:Pixel_8_Lean", DeviceKind::emulator, "Pixel_8_Lean", "Android 15 · API 35 · arm64"),
            row("avd:Medium_Phone", DeviceKind::emulator, "Medium_Phone", "Android 14",
                DeviceAvailability::stopped())};
}

struct PanelScene {
    test::FakeDeviceListSource source;
    PanelScene() {
        test::qtApplication();
        source.rows = everyKind();
        source.profiles["Pixel_8_Lean"] = "Lean";
    }
};

TEST(DevicesPanel, EveryKindInItsSectionAndASearchKeepsTheHeaders) {
    PanelScene scene;
    scene.source.selected = "sim:A";
    scene.source.live = {"sim:A", "android:192.168.1.20:5555"};
    scene.source.links["android:192.168.1.20:5555"] = "Wi-Fi";
    scene.source.agents = {"avd:Pixel_8_Lean"};
    scene.source.footprints["avd:Pixel_8_Lean"] = 1'610'612'736; // 1.5 GiB
    scene.source.phases["sim:B"] = "booting";
    scene.source.error = "Shut iPhone 16 down before erasing it.";
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 720);
    panel.show();
    test::settle();
    test::screenshot(panel, QStringLiteral("devices-panel-every-kind"));

    EXPECT_EQ(panel.sections(),
              (std::vector<QString>{"Apple devices", "Simulators", "Android phones", "Android emulators"}));
    EXPECT_EQ(panel.shownRows().size(), 8U);
    EXPECT_EQ(panel.errorLine()->text(), QStringLiteral("Shut iPhone 16 down before erasing it."));
    EXPECT_TRUE(panel.errorLine()->isVisible());

    // A space finds the emulator whose name has an underscore there; no phone is found that way.
    scene.source.setSearch("pixel 8");
    EXPECT_EQ(panel.shownRows(), std::vector<std::string>{"avd:Pixel_8_Lean"});
    EXPECT_EQ(panel.sections().size(), 4U) << "a search never hides a section";
    scene.source.setSearch("nothing at all");
    EXPECT_TRUE(panel.shownRows().empty());
    EXPECT_EQ(panel.sections().size(), 4U);

    // Without developer tools the error line goes (the source then lists no simulators either).
    scene.source.developer = false;
    scene.source.changed();
    EXPECT_FALSE(panel.errorLine()->isVisibleTo(&panel));
    EXPECT_FALSE(panel.newDeviceButton()->isVisibleTo(&panel));
}

// A long list shows only the rows in its view, each listed row keeping its room, so that a
// keystroke over hundreds of rows shows and hides tens of them: the list scrolls as far as all its
// rows, a wheel brings the later ones into view shown, and a click there chooses the device.
TEST(DevicesPanel, ALongListShowsOnlyTheRowsInItsView) {
    test::qtApplication();
    test::FakeDeviceListSource source;
    for (int i = 0; i < 80; ++i) {
        std::string n = std::to_string(i);
        source.rows.push_back(row("sim:" + n, DeviceKind::simulator, "iPhone " + n, "iOS 18.2"));
    }
    DevicesPanel panel(source, {});
    panel.resize(290, 400);
    panel.show();
    test::settle();
    auto* area = panel.findChild<QScrollArea*>();
    ASSERT_NE(area, nullptr);
    QWidget* viewport = area->viewport();
    // Every listed row the view shows is shown, and none more than a view away from it.
    auto shownInView = [&](const char* step) {
        SCOPED_TRACE(step);
        std::size_t shown = 0;
        for (const std::string& id : panel.shownRows()) {
            DeviceRow* listed = panel.row(id);
            const QRect at(listed->mapTo(viewport, QPoint()), listed->size());
            if (at.intersects(viewport->rect())) {
                EXPECT_TRUE(listed->isVisible()) << id << " is in view at " << at.y();
            } else if (at.bottom() < -viewport->height() || at.top() > 2 * viewport->height()) {
                EXPECT_FALSE(listed->isVisible()) << id << " is far from view at " << at.y();
            }
            shown += listed->isVisible() ? 1 : 0;
        }
        return shown;
    };

    EXPECT_EQ(panel.shownRows().size(), 80U);
    EXPECT_LT(shownInView("at the top"), 40U);
    EXPECT_FALSE(panel.row("sim:79")->isVisible());
    QScrollBar* bar = area->verticalScrollBar();
    const int end = bar->maximum();
    EXPECT_GT(end, 40 * viewport->height() / 10) << "the list is as tall as its 80 rows";

    // A turn of the wheel scrolls at most a page. The rows it brings into view are shown before
    // anything is painted: no event runs between the scroll and the check.
    const QPoint middle = viewport->rect().center();
    for (int turn = 0; turn < 100 && bar->value() < end; ++turn) {
        QWheelEvent wheel(middle, viewport->mapToGlobal(middle), {}, {0, -120 * 10}, Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(viewport, &wheel);
    }
    ASSERT_EQ(bar->value(), end);
    shownInView("scrolled to the end");
    test::settle();
    EXPECT_EQ(bar->maximum(), end) << "a hidden row keeps its room";
    EXPECT_TRUE(panel.row("sim:79")->isVisible());
    EXPECT_FALSE(panel.row("sim:0")->isVisible());
    QTest::mouseClick(panel.row("sim:79")->findChild<QWidget*>(QStringLiteral("DeviceRowMain")),
                      Qt::LeftButton);
    EXPECT_TRUE(source.logged("select sim:79"));

    // A search lists its rows, shown where the view reaches them; the others hide and give up their room.
    source.setSearch("iphone 7");
    test::settle();
    EXPECT_EQ(panel.shownRows().size(), 11U);
    shownInView("searched");
    EXPECT_FALSE(panel.row("sim:69")->isVisible());
    source.setSearch("");
    test::settle();
    EXPECT_EQ(panel.shownRows().size(), 80U);
    shownInView("search cleared");
}

TEST(DeviceRow, StatusLineBadgesProfileAndTrailingColumn) {
    PanelScene scene;
    scene.source.live = {"android:192.168.1.20:5555"};
    scene.source.links["android:192.168.1.20:5555"] = "Wi-Fi";
    scene.source.footprints["avd:Pixel_8_Lean"] = 1'610'612'736;
    // The last figure of an emulator just shut down, which the next pass no longer measures.
    scene.source.footprints["avd:Medium_Phone"] = 106'000'000;
    scene.source.phases["sim:B"] = "shutting down";
    scene.source.agents = {"avd:Pixel_8_Lean"};
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 720);
    panel.show();
    test::settle();

    DeviceRow* usb = panel.row("iphone:U1");
    EXPECT_EQ(usb->statusText(), QStringLiteral("iOS 18.1")) << "the badge shows the link, the line does not";
    ASSERT_EQ(usb->badges().size(), 2U);
    EXPECT_EQ(usb->badges()[0].symbol, "cable.connector");
    EXPECT_EQ(usb->badges()[1].word, "View only");
    EXPECT_EQ(usb->trailingColumn()->width(), 12);

    // The form's icon is drawn by the row itself, at the top of its room before the name.
    const QRect icon = usb->iconRect();
    EXPECT_EQ(icon.size(), QSize(16, 16));
    const QPoint main = usb->findChild<QWidget*>(QStringLiteral("DeviceRowMain"))->pos();
    EXPECT_LE(icon.right(), main.x() + 20);
    EXPECT_LT(icon.right(),
              usb->findChild<QLabel*>(QStringLiteral("DeviceRowName"))->geometry().translated(main).left());
    const QImage drawn = usb->grab().toImage();
    const QRect inImage(icon.topLeft() * drawn.devicePixelRatio(), icon.size() * drawn.devicePixelRatio());
    int inked = 0;
    for (int y = inImage.top(); y <= inImage.bottom(); ++y) {
        for (int x = inImage.left(); x <= inImage.right(); ++x) {
            inked += drawn.pixelColor(x, y) != drawn.pixelColor(0, 0);
        }
    }
    EXPECT_GT(inked, 10) << "the icon's room is left blank";

    DeviceRow* ipad = panel.row("iphone:U2");
    EXPECT_EQ(ipad->statusText(), QStringLiteral("Off network"));
    EXPECT_EQ(panel.row("android:R5")->statusText(), QStringLiteral("Needs setup"));

    DeviceRow* lean = panel.row("avd:Pixel_8_Lean");
    EXPECT_EQ(lean->nameText(), QStringLiteral("Pixel 8 Lean"));
    EXPECT_EQ(lean->profileText(), QStringLiteral("Lean"));
    EXPECT_EQ(lean->statusText(), QStringLiteral("Android 15 · arm64 · 1.5 GB"));
    EXPECT_EQ(lean->trailing(), QStringLiteral("agent"));
    EXPECT_EQ(lean->trailingColumn()->width(), 30);
    lean->setHovering(true);
    EXPECT_EQ(lean->trailing(), QStringLiteral("Shut Down"))
        << "the pointer brings the controls over the mark";
    std::unique_ptr<QMenu> leanMenu(lean->buildMenu());
    QStringList items;
    for (QAction* action : leanMenu->actions()) {
        if (!action->isSeparator()) {
            items << action->text();
        }
    }
    EXPECT_EQ(items, (QStringList{"Performance…", "Shut Down", "Restore Background Services"}));

    DeviceRow* stopped = panel.row("avd:Medium_Phone");
    EXPECT_EQ(stopped->statusText(), QStringLiteral("Android 14")) << "a stopped emulator costs nothing";
    EXPECT_EQ(stopped->profileText(), QString()) << "a standard emulator has no tag";
    EXPECT_EQ(stopped->trailingColumn()->width(), 60);
    stopped->setHovering(true);
    EXPECT_EQ(stopped->trailing(), QStringLiteral("Boot Erase"));

    DeviceRow* busy = panel.row("sim:B");
    EXPECT_EQ(busy->statusText(), QStringLiteral("Shutting Down"));
    busy->setHovering(true);
    EXPECT_EQ(busy->trailing(), QStringLiteral("spinner"));
    std::unique_ptr<QMenu> busyMenu(busy->buildMenu());
    ASSERT_EQ(busyMenu->actions().size(), 1);
    EXPECT_EQ(busyMenu->actions()[0]->text(), QStringLiteral("Performance…"));

    EXPECT_EQ(panel.row("android:R5")->buildMenu(), nullptr) << "a phone has no menu";
    EXPECT_EQ(panel.row("android:192.168.1.20:5555")->trailing(), QStringLiteral("live"));
    panel.row("android:192.168.1.20:5555")->setHovering(true);
    EXPECT_EQ(panel.row("android:192.168.1.20:5555")->trailing(), QStringLiteral("live"));
}

// A row's state changes move: the selection fill comes in and goes on the quick spring, and the
// live dot and the spinner fade in and out, while the hover controls come with the pointer at once.
TEST(DeviceRow, SelectionLiveDotAndSpinnerComeAndGoWithMotion) {
    PanelScene scene;
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 720);
    panel.show();
    test::settle();
    DeviceRow* row = panel.row("sim:A");
    ASSERT_NE(row, nullptr);
    auto [spinner, agent, live] = row->indicatorMotions();
    MotionValue::setInstant(false);
    ReducedMotion::force(false);

    scene.source.selected = "sim:A";
    scene.source.live = {"sim:A"};
    scene.source.changed();
    EXPECT_TRUE(row->selectionMotion().isMoving()) << "the selection fill came at once";
    EXPECT_TRUE(live->isMoving()) << "the live dot came at once";
    EXPECT_EQ(row->trailing(), QStringLiteral("live"));
    row->selectionMotion().finish();
    live->value().finish();
    EXPECT_EQ(row->selectionMotion().value(), 1);

    scene.source.phases["sim:A"] = "shutting down";
    scene.source.selected.reset();
    scene.source.changed();
    EXPECT_TRUE(spinner->isMoving() && live->isMoving()) << "the dot and the spinner swapped at once";
    EXPECT_TRUE(row->selectionMotion().isMoving());
    EXPECT_FALSE(agent->isMoving());
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    test::settle();
}

// A name too long for the sidebar's width takes a second line and its row grows to hold it; a
// name too long for two lines keeps its start and end around an ellipsis.
TEST(DeviceRow, ALongNameTakesTwoLinesAndTheRowHoldsThem) {
    test::qtApplication();
    test::FakeDeviceListSource source;
    const std::string endless = "Team_Lab_Emulator_for_the_checkout_flow_with_a_name_that_goes_on_Final";
    source.rows = {row("avd:PairEmu_obrisk_slim", DeviceKind::emulator, "PairEmu_obrisk_slim", "Android 15"),
                   row("avd:" + endless, DeviceKind::emulator, endless, "Android 15"),
                   row("avd:Short", DeviceKind::emulator, "Short", "Android 15")};
    source.profiles["PairEmu_obrisk_slim"] = "Lean";
    source.live = {"avd:PairEmu_obrisk_slim"};
    DevicesPanel panel(source, {});
    panel.resize(236, 600);
    panel.show();
    test::settle();
    test::screenshot(panel, QStringLiteral("devices-panel-long-names"));

    auto height = [](DeviceRow* shown) {
        return shown->findChild<QLabel*>(QStringLiteral("DeviceRowName"))->height();
    };
    const int oneLine = height(panel.row("avd:Short"));
    auto lines = [&](DeviceRow* shown) { return (height(shown) + oneLine / 2) / oneLine; };
    for (const std::string& id :
         std::vector<std::string>{"avd:PairEmu_obrisk_slim", "avd:" + endless, "avd:Short"}) {
        SCOPED_TRACE(id);
        DeviceRow* shown = panel.row(id);
        auto* name = shown->findChild<QLabel*>(QStringLiteral("DeviceRowName"));
        auto* status = shown->findChild<QLabel*>(QStringLiteral("DeviceRowStatus"));
        EXPECT_GE(name->height(), name->heightForWidth(name->width())) << "the name is drawn whole";
        EXPECT_LE(name->mapTo(shown, QPoint(0, name->height())).y(), status->mapTo(shown, QPoint(0, 0)).y())
            << "the status line sits below the name";
        EXPECT_LE(status->mapTo(shown, QPoint(0, status->height())).y(), shown->height())
            << "the row holds its status line";
    }
    EXPECT_EQ(lines(panel.row("avd:PairEmu_obrisk_slim")), 2);
    DeviceRow* cut = panel.row("avd:" + endless);
    EXPECT_EQ(lines(cut), 2);
    EXPECT_TRUE(cut->nameText().startsWith(QStringLiteral("Team Lab"))) << cut->nameText().toStdString();
    EXPECT_TRUE(cut->nameText().endsWith(QStringLiteral("on Final"))) << cut->nameText().toStdString();
    EXPECT_TRUE(cut->nameText().contains(QChar(0x2026)));
}

// The name keeps the heights it measured for the text it shows; a new name or a new font measures
// again, as a label made afresh would.
TEST(DeviceRow, TheNamesHeightsFollowItsTextAndFont) {
    test::qtApplication();
    DeviceRowName name;
    name.setWordWrap(true);
    name.resize(120, 40);
    auto fresh = [&] {
        QLabel label(name.text());
        label.setFont(name.font());
        label.setWordWrap(true);
        return label.heightForWidth(120);
    };
    name.setFullText(QStringLiteral("A name long enough to wrap at this width"));
    const int twoLines = name.heightForWidth(120);
    EXPECT_EQ(twoLines, fresh());
    name.setFullText(QStringLiteral("Short"));
    EXPECT_EQ(name.heightForWidth(120), fresh());
    EXPECT_LT(name.heightForWidth(120), twoLines);
    QFont larger = name.font();
    larger.setPointSize(larger.pointSize() * 3);
    name.setFont(larger);
    EXPECT_EQ(name.heightForWidth(120), fresh());
}

// A row keeps its height answers for a few widths while what it shows stays the same; a name that
// now wraps and the erase question inside it are measured again, as a row made afresh would be.
TEST(DeviceRow, ItsHeightFollowsWhatItShows) {
    test::qtApplication();
    test::FakeDeviceListSource source;
    auto inputs = [](std::string name, bool confirming) {
        return DeviceRow::Inputs{.target = row("sim:A", DeviceKind::simulator, std::move(name), "iOS 18.2",
                                               DeviceAvailability::stopped()),
                                 .confirmingErase = confirming};
    };
    // Made at the kept row's width: the name fits its lines to the width it has.
    auto fresh = [&](const DeviceRow::Inputs& shown, int width) {
        DeviceRow made(source, {});
        made.setInputs(shown);
        made.resize(200, 100);
        made.show();
        test::settle();
        return made.heightForWidth(width);
    };
    DeviceRow kept(source, {});
    kept.setInputs(inputs("Short", false));
    kept.resize(200, 100);
    kept.show();
    test::settle();
    const int oneLine = kept.heightForWidth(200);
    EXPECT_EQ(oneLine, fresh(inputs("Short", false), 200));
    EXPECT_EQ(kept.heightForWidth(400), fresh(inputs("Short", false), 400));

    const std::string wrapping = "A simulator with a name long enough to wrap";
    kept.setInputs(inputs(wrapping, false));
    test::settle();
    EXPECT_GT(kept.heightForWidth(200), oneLine);
    EXPECT_EQ(kept.heightForWidth(200), fresh(inputs(wrapping, false), 200));
    kept.setInputs(inputs(wrapping, true));
    test::settle();
    EXPECT_EQ(kept.heightForWidth(200), fresh(inputs(wrapping, true), 200));
    EXPECT_EQ(kept.heightForWidth(400), fresh(inputs(wrapping, true), 400));
}

// In the full window's sidebar (250 points), the name of a stopped simulator beside its 60-point
// hover column takes one line when its words fit there at the row's font, booted or not.
TEST(DeviceRow, AShortNameStaysOnOneLineInTheFullWindowsSidebar) {
    test::qtApplication();
    test::FakeDeviceListSource source;
    source.rows = {
        row("sim:C", DeviceKind::simulator, "Source Phone Clone", "iOS 18.2", DeviceAvailability::stopped()),
        row("sim:D", DeviceKind::simulator, "Source Phone", "iOS 18.2"),
        row("sim:E", DeviceKind::simulator, "Short", "iOS 18.2")};
    DevicesPanel panel(source, {});
    panel.resize(250, 600);
    panel.show();
    test::settle();
    auto name = [&](const std::string& id) {
        return panel.row(id)->findChild<QLabel*>(QStringLiteral("DeviceRowName"));
    };
    // The rows lay out over a few rounds of events: a busy machine can leave one round for later.
    test::settleUntil([&] {
        const int shortName = name("sim:E")->height();
        return name("sim:C")->height() == shortName && name("sim:D")->height() == shortName;
    });
    const int oneLine = name("sim:E")->height();
    for (const char* id : {"sim:C", "sim:D"}) {
        SCOPED_TRACE(id);
        EXPECT_EQ(name(id)->height(), oneLine) << "the name wraps in " << name(id)->width() << " px of the "
                                               << name(id)->sizeHint().width() << " it takes";
        EXPECT_FALSE(panel.row(id)->nameText().contains(QChar(0x2026)));
    }
    test::screenshot(panel, QStringLiteral("devices-panel-sidebar-names"));
}

TEST(DeviceRow, EraseAsksInsideTheRowAndOnlyThere) {
    PanelScene scene;
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 720);
    panel.show();
    test::settle();

    DeviceRow* stopped = panel.row("sim:B");
    std::unique_ptr<QMenu> menu(stopped->buildMenu());
    QAction* erase = menu->actions().back();
    ASSERT_EQ(erase->text(), QStringLiteral("Erase…"));
    erase->trigger();
    test::settle();
    ASSERT_NE(stopped->eraseConfirm(), nullptr);
    EXPECT_EQ(panel.row("avd:Medium_Phone")->eraseConfirm(), nullptr);
    test::screenshot(panel, QStringLiteral("devices-panel-erase-confirm"));
    stopped->eraseConfirm()->cancelButton()->click();
    test::settle();
    EXPECT_EQ(scene.source.erasing, std::nullopt);
    EXPECT_EQ(stopped->eraseConfirm(), nullptr);
    EXPECT_FALSE(scene.source.logged("erase sim:B"));

    scene.source.setConfirmingErase("sim:B");
    ASSERT_NE(stopped->eraseConfirm(), nullptr);
    stopped->eraseConfirm()->confirmButton()->click();
    test::settle();
    EXPECT_TRUE(scene.source.logged("erase sim:B"));
}

TEST(DevicesPanel, ClicksSelectOrOpenTheGuideOfABlockedPhone) {
    PanelScene scene;
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 720);
    panel.show();
    test::settle();
    auto click = [&](const std::string& id) {
        DeviceRow* target = panel.row(id);
        QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(40, target->height() / 2));
        test::settle();
    };
    click("android:R5");
    EXPECT_FALSE(scene.source.logged("select android:R5"));
    EXPECT_TRUE(panel.setupShown());
    EXPECT_FALSE(panel.setupIsPairing());
    ASSERT_TRUE(panel.setupPhone());
    EXPECT_EQ(panel.setupPhone()->id, "android:R5");

    click("sim:B");
    EXPECT_TRUE(scene.source.logged("select sim:B"));
    EXPECT_TRUE(panel.row("sim:B")->inputs().isSelected);
}

TEST(DevicesPanel, SidebarActionsHintAndNewDeviceMenu) {
    PanelScene scene;
    scene.source.rows.clear();
    scene.source.loaded = false;
    DevicesPanel panel(scene.source, {});
    panel.resize(290, 500);
    panel.show();
    test::settle();
    EXPECT_FALSE(panel.hint()->isVisibleTo(&panel)) << "no hint before the first inventory read";
    scene.source.loaded = true;
    scene.source.changed();
    EXPECT_EQ(panel.hint()->text(), QStringLiteral("Plug in a phone or install a simulator."));
    scene.source.developer = false;
    scene.source.changed();
    EXPECT_EQ(panel.hint()->text(), QStringLiteral("Connect a phone by USB or pair over Wi-Fi."));

    EXPECT_EQ(panel.action(QStringLiteral("Bring Back iOS + Android")), nullptr);
    scene.source.developer = true;
    scene.source.pairState.recordActive = true;
    scene.source.changed();
    ASSERT_NE(panel.action(QStringLiteral("Bring Back iOS + Android")), nullptr);
    scene.source.pairState.idle = false;
    scene.source.changed();
    EXPECT_EQ(panel.action(QStringLiteral("Bring Back iOS + Android")), nullptr) << "not while the pair runs";

    QWidget* wifi = panel.action(QStringLiteral("Pair over Wi-Fi"));
    ASSERT_NE(wifi, nullptr);
    QTest::mouseClick(wifi, Qt::LeftButton);
    EXPECT_TRUE(panel.setupShown());
    EXPECT_TRUE(panel.setupIsPairing());

    scene.source.pairState = {.idle = true, .canStop = true, .startLabel = "Start iOS + Android"};
    std::unique_ptr<QMenu> menu(panel.buildNewDeviceMenu());
    QStringList items;
    for (QAction* action : menu->actions()) {
        items << action->text();
    }
    EXPECT_EQ(items, (QStringList{"New Device…", "Start iOS + Android", "Stop iOS + Android"}));
    menu->actions()[0]->trigger();
    EXPECT_TRUE(scene.source.logged("showCreate"));
    EXPECT_TRUE(panel.newDeviceButton()->isVisible());
}

// A welcome card too short for its list scrolls it, and says so: the last line it shows fades out
// while rows lie below, and the fade goes once the list is scrolled to its end.
// The welcome card and the list card beside the phone alike: a list cut by its card fades at its foot.
TEST(DevicesPanel, ACardSignsThatItsListGoesOnBelow) {
    for (bool welcomeCard : {true, false}) {
        SCOPED_TRACE(welcomeCard ? "welcome card" : "list card");
        PanelScene scene;
        DevicesPanel panel(scene.source, {.welcome = welcomeCard});
        panel.resize(320, 300);
        panel.show();
        test::settle();
        auto* more = panel.findChild<QWidget*>(QStringLiteral("DeviceListMore"));
        ASSERT_NE(more, nullptr) << "nothing tells that the list scrolls";
        auto* scroll = more->parentWidget();
        auto* area = qobject_cast<QAbstractScrollArea*>(scroll);
        ASSERT_NE(area, nullptr);
        ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the list fits; make the card shorter";
        EXPECT_TRUE(more->isVisible());
        EXPECT_EQ(more->geometry().bottom(), scroll->height() - 1) << "at the list's foot";
        test::screenshot(panel, welcomeCard ? QStringLiteral("devices-panel-welcome-more-below")
                                            : QStringLiteral("devices-panel-card-more-below"));
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
        test::settle();
        EXPECT_FALSE(more->isVisible()) << "nothing lies below the end";

        panel.resize(320, 900);
        test::settle();
        EXPECT_FALSE(more->isVisible()) << "a list that fits has no fade";
    }
}

TEST(DevicesPanel, TheWelcomeCardShowsSearchOnlyWhenItHelps) {
    PanelScene scene;
    scene.source.developer = false;
    scene.source.rows.resize(5);
    scene.source.hidden = 0;
    DevicesPanel welcome(scene.source, {.welcome = true});
    welcome.resize(320, 420);
    welcome.show();
    test::settle();
    EXPECT_FALSE(welcome.showsSearch());
    EXPECT_EQ(welcome.action(QStringLiteral("Show Simulators and Emulators")), nullptr);
    EXPECT_EQ(welcome.action(QStringLiteral("PairStart")), nullptr);
    ASSERT_NE(welcome.action(QStringLiteral("Connect a Phone…")), nullptr);

    scene.source.rows = everyKind();
    scene.source.hidden = 4;
    scene.source.changed();
    EXPECT_TRUE(welcome.showsSearch()) << "six devices or more";
    EXPECT_NE(welcome.action(QStringLiteral("Show Simulators and Emulators")), nullptr);
    static_cast<PaneButton*>(welcome.action(QStringLiteral("Show Simulators and Emulators")))->click();
    EXPECT_TRUE(scene.source.logged("developer on"));
    test::screenshot(welcome, QStringLiteral("devices-panel-welcome"));

    // A Find from the menus reveals the field where it hides, and it stays.
    scene.source.rows.resize(2);
    scene.source.changed();
    EXPECT_FALSE(welcome.showsSearch());
    scene.source.focus += 1;
    scene.source.changed();
    EXPECT_TRUE(welcome.showsSearch());
    scene.source.changed();
    EXPECT_TRUE(welcome.showsSearch());
}

// The welcome list centred in a card 360 wide, as the welcome view holds it.
DevicesPanel* showWelcomeCard(QWidget& card, DeviceListSource& source, int height) {
    auto* column = new QVBoxLayout(&card);
    column->addStretch(1);
    auto* welcome = new DevicesPanel(source, {.welcome = true}, &card);
    column->addWidget(welcome);
    column->addStretch(1);
    card.resize(360, height);
    card.show();
    return welcome;
}

// The welcome list is as high as its rows up to 180 points and scrolls past that, so a long list
// keeps the card's buttons close under it; a card too short even for that keeps its buttons too.
TEST(DevicesPanel, TheWelcomeListIsAtMost180HighAndScrollsPastIt) {
    PanelScene scene;
    scene.source.developer = false;
    scene.source.rows.resize(2);
    scene.source.hidden = 0;
    QWidget card;
    DevicesPanel* welcome = showWelcomeCard(card, scene.source, 800);
    test::settleUntil([&] {
        auto* scroll = welcome->findChild<QScrollArea*>();
        return scroll != nullptr && scroll->widget()->height() > 0;
    });
    test::settleLayouts(); // motion is instant here: the list has its rows' height once laid out
    auto* scroll = welcome->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    const QWidget* rows = scroll->widget();
    auto bottomOf = [&](const std::string& id) {
        DeviceRow* row = welcome->row(id);
        return row == nullptr ? -1 : row->mapTo(rows, QPoint(0, row->height())).y();
    };
    const int twoRows = bottomOf(scene.source.rows.back().id);
    ASSERT_LT(twoRows, DevicesPanel::welcomeListHeight) << "two rows fit under the cap";
    EXPECT_GE(scroll->viewport()->height(), twoRows) << "a short list shows whole";
    EXPECT_EQ(scroll->verticalScrollBar()->maximum(), 0);

    scene.source.rows = everyKind();
    scene.source.changed();
    test::settleLayouts();
    const int lastBottom = bottomOf(scene.source.rows.back().id);
    ASSERT_GT(lastBottom, DevicesPanel::welcomeListHeight) << "the rows fit under the cap; add rows";
    EXPECT_LE(scroll->height(), DevicesPanel::welcomeListHeight) << "in a card with room to spare";
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0) << "the rest scrolls";
    scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
    test::settleLayouts();
    EXPECT_LE(lastBottom - scroll->verticalScrollBar()->value(), scroll->viewport()->height())
        << "the last row scrolls into view";
    test::screenshot(card, QStringLiteral("welcome-list-capped"));

    // A card too short for every row keeps its buttons and scrolls the list.
    card.resize(360, 300);
    test::settleLayouts();
    QWidget* connect = welcome->action(QStringLiteral("Connect a Phone…"));
    ASSERT_NE(connect, nullptr);
    EXPECT_LE(connect->mapTo(&card, QPoint(0, connect->height())).y(), card.height());
}

// The welcome card opens before the first inventory read is in. When the rows arrive, the card
// takes its new layout at once: a first click aims at where Connect a Phone… is drawn, and it
// stays there. The read counts as loaded in an update of its own, or in the one that brings its
// last rows (before the list has handled their layout).
TEST(DevicesPanel, TheWelcomeCardTakesItsFirstRowsAtOnceSoAFirstClickLands) {
    for (bool loadedWithTheLastRows : {false, true}) {
        SCOPED_TRACE(loadedWithTheLastRows ? "loaded with the last rows" : "loaded on its own");
        PanelScene scene;
        scene.source.developer = false;
        scene.source.rows.clear();
        scene.source.loaded = false;
        scene.source.hidden = 0;
        QWidget card;
        DevicesPanel* welcome = showWelcomeCard(card, scene.source, 640);
        test::settle();
        MotionValue::setInstant(false);
        QWidget* connect = welcome->action(QStringLiteral("Connect a Phone…"));
        ASSERT_NE(connect, nullptr);

        // The first read publishes the Apple devices, then the Android ones, then counts as loaded.
        scene.source.rows = everyKind();
        scene.source.rows.resize(2);
        scene.source.changed();
        test::settle();
        scene.source.rows = everyKind();
        scene.source.rows.resize(6);
        scene.source.loaded = loadedWithTheLastRows;
        scene.source.changed();
        if (!loadedWithTheLastRows) {
            test::settle();
            scene.source.loaded = true;
            scene.source.changed();
        }
        // The layouts the rows asked for, each level's request posted by the one below, and no
        // time for any motion to move.
        for (int level = 0; level < 8; ++level) {
            QApplication::sendPostedEvents();
        }
        const QPoint first = connect->mapTo(&card, QPoint(0, 0));
        test::screenshot(card, QStringLiteral("welcome-first-rows"));
        ASSERT_TRUE(test::settleMotions(card)) << "the card never came to rest";
        test::settleLayouts();
        EXPECT_EQ(connect->mapTo(&card, QPoint(0, 0)), first) << "the button moved after the rows came";
        MotionValue::setInstant(true);
    }
}

} // namespace devicesPanelTests
} // namespace obrisk
