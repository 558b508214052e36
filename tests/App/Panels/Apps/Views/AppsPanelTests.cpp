/*
 * Drives the Apps panel's widgets with fake app and icon services behind a real tool, so each test
 * decides what a device lists, how an icon answers and when a request ends. The panel learns its
 * device from closures over the fixture, and changes to that device reach it through a counter it
 * observes. Tests usually fill the fakes and put any hold in place before the panel can ask, then
 * wait with settleUntil, since answers arrive through the event loop. Motion is instant except in
 * one stretch that switches it on and back off.
 */
#include "App/Kit/PaneButton.h"
#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/Apps/FakeAppServices.h"
#include "App/Panels/Apps/Views/AppIconTile.h"
#include "App/Panels/Apps/Views/AppsPanel.h"
#include "App/Panes/Views/CompactPaneStage.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "QtTestApp.h"

#include <QBuffer>
#include <QCheckBox>
#include <QLabel>
#include <QPainter>
#include <QPalette>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace obrisk {
namespace {

using appstest::app;

// A small PNG, as the icon service hands it over.
std::string iconPNG(QColor colour) {
    QImage image(60, 60, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRect(15, 15, 30, 30));
    // The painter has to let go of the image before it is saved, or the drawing may not be
    // complete in it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // A buffer has no file name from which Qt could take the format, so "PNG" is given outright.
    // The encoded bytes land in `bytes`, and the string returned keeps them all, zero bytes
    // included.
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

// Google Test builds a fresh fixture for each test, so lists, recorded calls and the tool's state
// do not carry over. The main executor is static and does.
class AppsPanelTest : public ::testing::Test {
protected:
    AppsPanelTest() {
        test::qtApplication();
        // Every platform counts as leased, so no test here turns on who holds a device.
        tool.holdsLease = [](const ManagedPlatform&) { return true; };
        // The panel's real decoder is used, so an answer that is no picture goes through true
        // decoding and leaves its row without an image.
        tool.icons.decode = QtAppIcon::decode;
    }
    // This body runs before the members are destroyed, so layout work still pending settles while
    // the tool and the fakes exist. A panel held by the test body is already gone by then.
    ~AppsPanelTest() override { test::settleLayouts(); }

    static QtMainExecutor& mainExecutor() {
        // Made at the first call, which comes from a test body and so after the constructor has
        // set up the Qt application. All tests then share it.
        static QtMainExecutor executor;
        return executor;
    }

    std::shared_ptr<appstest::FakeAppsService> service = std::make_shared<appstest::FakeAppsService>();
    std::shared_ptr<appstest::FakeIconService> icons = std::make_shared<appstest::FakeIconService>();
    // Must stay declared below `service` and `icons`: members are initialised in declaration
    // order, and the tool is built from both. It shares the same objects, so a list or hold a test
    // adds later is what the tool meets.
    AppsTool tool{Clock::live(), service, icons};
    std::optional<ManagedPlatform> shown;
    // The number itself means nothing. It exists so that a change of `shown`, which is a plain
    // value, can be observed.
    Observable<int> shownChanges{0};
    ManagedPlatform phone = ManagedPlatform::android("emulator-5554");
    ManagedPlatform simulator = ManagedPlatform::iOSSimulator("A1B2-C3");

    void show(std::optional<ManagedPlatform> platform) {
        // The platform is stored before the counter moves, because an observer woken by the
        // counter reads it back through `current`. Called before a panel exists, this just sets
        // what the panel will find.
        shown = std::move(platform);
        shownChanges.set(shownChanges.get() + 1);
    }
    ShownPlatform shownPlatform() {
        // Both closures hold `this`, so a panel must not outlive the fixture. That holds as long
        // as panels are local to a test body.
        return {
            .current = [this] { return shown; },
            .watch =
                [this](std::function<void()> changed) {
                    std::vector<Subscription> watches;
                    // The count is dropped: the callback takes no argument, and whoever is told
                    // asks `current` for the platform. The subscription goes back to the caller,
                    // who decides how long to keep watching.
                    watches.push_back(shownChanges.observe([changed](int) { changed(); }));
                    return watches;
                },
        };
    }
    // The simulator's list holds `count` apps, "App 0" (com.example.app0, version 1.0) onwards.
    void listNumberedApps(int count) {
        for (int i = 0; i < count; ++i) {
            std::string n = std::to_string(i);
            // Id, name and version carry the same number, so a row's texts can be worked out from
            // its id: 12 gives com.example.app12, "App 12" and "1.12". Entries are appended, so a
            // second call would repeat ids.
            service->lists[simulator].push_back(
                InstalledApp{"com.example.app" + n, "App " + n, "1." + n, false, std::nullopt});
        }
    }
    std::unique_ptr<AppsPanel> makePanel() {
        auto panel = std::make_unique<AppsPanel>(tool, shownPlatform(), mainExecutor().executor());
        panel->resize(380, 520);
        // Qt reports a child as visible only when its window is shown, so the visibility checks
        // need this. The fixed size above also limits how many rows are in view.
        panel->show();
        return panel;
    }
    static void click(QWidget* widget) {
        // A null widget fails the test but returns only from this helper; the calling test body
        // runs on.
        ASSERT_NE(widget, nullptr);
        QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
    }
};

TEST_F(AppsPanelTest, WithoutADeviceOnlyTheEmptyStateShows) {
    auto panel = makePanel();
    test::settleLayouts();
    EXPECT_TRUE(panel->emptyState()->isVisible());
    EXPECT_EQ(panel->emptyState()->titleLabel()->text(), "Connect a device to manage its apps.");
    EXPECT_FALSE(panel->installButton()->isVisible());
    EXPECT_FALSE(panel->reloadButton()->isVisible());
    // With no platform shown, not even a listing is asked for.
    EXPECT_TRUE(service->calls.empty());
}

// A device with only system apps (the System switch off) shows progress while listing and then
// says why the list is empty, as does a search that matches nothing.
TEST_F(AppsPanelTest, AnEmptyListSaysWhy) {
    service->lists[phone] = {
        InstalledApp{"com.android.settings", "Settings", "34", true, std::nullopt},
        InstalledApp{"com.android.phone", "Phone", "34", true, std::nullopt},
    };
    // The hold goes in before the device is shown. Otherwise the listing could finish before the
    // ring was ever seen.
    service->heldLists[phone] = OneShot<>();
    show(phone);
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->loadingRing()->isVisible(); }));
    // While the listing runs, the list is empty for a reason not yet known, so no reason may be
    // given.
    EXPECT_FALSE(panel->listNote()->isVisible());
    service->heldLists[phone].settle();
    ASSERT_TRUE(test::settleUntil([&] { return !tool.isLoading.get() && panel->listNote()->isVisible(); }));
    EXPECT_FALSE(panel->loadingRing()->isVisible());
    EXPECT_EQ(panel->listNote()->text(), "Only system apps are installed. Turn on System to show them.");
    test::screenshot(*panel, QStringLiteral("apps-only-system"));

    // A reload over the same empty list shows progress again.
    service->heldLists[phone] = OneShot<>();
    // The new OneShot above is needed because the first one is already settled and would not hold
    // this listing.
    click(panel->reloadButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel->loadingRing()->isVisible(); }));
    service->heldLists[phone].settle();
    ASSERT_TRUE(test::settleUntil([&] { return !tool.isLoading.get(); }));

    panel->systemToggle()->setChecked(true);
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 2; }));
    EXPECT_FALSE(panel->listNote()->isVisible());
    // Neither app has "zzz" in its name or id, so the note returns, now blaming the search instead
    // of the System switch.
    QTest::keyClicks(panel->searchField()->editor(), "zzz");
    ASSERT_TRUE(test::settleUntil([&] { return panel->listNote()->isVisible(); }));
    EXPECT_EQ(panel->listNote()->text(), "No apps match.");
}

TEST_F(AppsPanelTest, APersonSearchesAndOnlyTheChosenRowAsksBeforeUninstalling) {
    service->lists[simulator] = {
        InstalledApp{"com.example.maps", "Maps", "2.1", false, std::nullopt},
        InstalledApp{"Notes", "Notes", std::nullopt, false, std::nullopt},
        InstalledApp{"com.apple.Preferences", "Settings", "1.0", true, std::nullopt},
        InstalledApp{"com.example.weather", "Weather", "5", false, std::nullopt},
    };
    icons->answers["com.example.maps"] = iconPNG(QColor(0x2f, 0x80, 0xed));
    icons->answers["com.example.weather"] = iconPNG(QColor(0xf2, 0x99, 0x4a));
    // Bytes that do not decode: the icon counts as resolved, yet the row's tile has no image.
    icons->answers["Notes"] = "not a picture";
    // The first listing shows progress over the empty list.
    service->heldLists[simulator] = OneShot<>();
    show(simulator);
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->loadingRing()->isVisible(); }));
    service->heldLists[simulator].settle();
    // Three rows but four icons: Settings is hidden while System is off, yet its icon is resolved
    // as well, and so is the unreadable one for Notes.
    ASSERT_TRUE(test::settleUntil(
        [&] { return panel->rows().size() == 3 && tool.icons.resolved.get().size() == 4; }));
    EXPECT_FALSE(panel->loadingRing()->isVisible());
    EXPECT_TRUE(panel->installButton()->isVisible());
    EXPECT_EQ(panel->row("com.example.maps")->detailText(), "2.1 · com.example.maps");
    // Notes has no version and its id only repeats its name, so nothing is left for the detail
    // line.
    EXPECT_EQ(panel->row("Notes")->detailText(), "");
    EXPECT_TRUE(panel->row("com.example.maps")->tile()->hasImage());
    EXPECT_FALSE(panel->row("Notes")->tile()->hasImage());

    // A reload over the list shows no progress.
    service->heldLists[simulator] = OneShot<>();
    click(panel->reloadButton());
    ASSERT_TRUE(test::settleUntil([&] { return tool.isLoading.get(); }));
    // Gives a ring that wrongly appeared the chance to be laid out before its absence is checked.
    test::settleLayouts();
    EXPECT_FALSE(panel->loadingRing()->isVisible());
    service->heldLists[simulator].settle();
    ASSERT_TRUE(test::settleUntil([&] { return !tool.isLoading.get(); }));

    // The search ignores case and looks at ids too: "EXAMPLE" is in no name, but it finds
    // com.example.maps and com.example.weather.
    QTest::keyClicks(panel->searchField()->editor(), "EXAMPLE");
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 2; }));
    panel->systemToggle()->setChecked(true);
    // The field and the tool's own search are both emptied, so the four rows awaited next do not
    // depend on text set by code being passed on.
    panel->searchField()->setText(QString());
    tool.search.set("");
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 4; }));
    // On a simulator a system app has Launch and Stop but no menu.
    EXPECT_TRUE(panel->row("com.apple.Preferences")->menuItems().empty());

    AppRow* maps = panel->row("com.example.maps");
    maps->setHovering(true);
    ASSERT_TRUE(test::settleUntil([&] { return maps->showsActions(); }));
    EXPECT_EQ(maps->menuItems(), std::vector<QString>{"Uninstall…"});
    // Choosing the item only raises the question; the service is not called for it.
    maps->choose("Uninstall…");
    ASSERT_TRUE(test::settleUntil([&] { return panel->row("com.example.maps")->confirmation() != nullptr; }));
    // Looked up again by id, so the checks below hold even if the list has put another widget in
    // the row's place.
    maps = panel->row("com.example.maps");
    EXPECT_EQ(panel->row("com.example.weather")->confirmation(), nullptr);
    test::settleLayouts(); // motion is instant here: the confirmation is in once laid out
    test::screenshot(*panel, QStringLiteral("apps-panel-confirm"));
    auto labels = maps->confirmation()->findChildren<QLabel*>();
    bool asked = std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
        return label->text() == "Uninstall Maps and its data from this device?";
    });
    EXPECT_TRUE(asked);
    click(maps->confirmation()->cancelButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel->row("com.example.maps")->confirmation() == nullptr; }));
    // Just the first listing and the reload: searching, the System switch and the cancelled
    // question asked nothing of the service.
    EXPECT_EQ(service->calls, (std::vector<std::string>{"list A1B2-C3", "list A1B2-C3"}));

    // With motion, a row's actions fade in growing from 0.9 with the pointer, and an icon that goes
    // fades and shrinks; under reduced motion the actions only fade.
    MotionValue::setInstant(false);
    // Both settings are global rather than part of the fixture, so they are put back at the end of
    // the test.
    ReducedMotion::force(true);
    AppRow* notes = panel->row("Notes");
    notes->setHovering(true);
    // Checked straight after the hover, with no event loop in between, so the animation is caught
    // at its start. That is also why the scales below are compared with 0.9, give or take 0.02.
    EXPECT_TRUE(notes->actionsMotion().isMoving()) << "the actions came at once";
    EXPECT_EQ(notes->launchButton()->contentScale(), 1.0) << "reduced motion still scaled the actions";
    ReducedMotion::force(false);
    AppRow* weather = panel->row("com.example.weather");
    weather->setHovering(true);
    EXPECT_TRUE(weather->actionsMotion().isMoving()) << "the actions came at once";
    EXPECT_NEAR(weather->launchButton()->contentScale(), 0.9, 0.02) << "the actions did not grow in";
    EXPECT_NEAR(weather->stopButton()->contentScale(), 0.9, 0.02);
    // The row's question slides in from its top edge, and out again once answered.
    weather->choose("Uninstall…");
    // The pointer is kept because the row stops reporting the question as soon as it is answered,
    // while the widget is still sliding out.
    HudConfirm* question = weather->confirmation();
    ASSERT_NE(question, nullptr);
    EXPECT_TRUE(question->motion().isMoving()) << "the question came at once";
    tool.confirming.set(std::nullopt);
    EXPECT_EQ(weather->confirmation(), nullptr);
    EXPECT_TRUE(question->motion().isMoving()) << "the question went at once";
    // `shown` tells where the motion is heading and `isMoving` that it has not arrived, so
    // together they mean on its way out.
    EXPECT_FALSE(question->motion().shown());
    weather->tile()->setIcon(nullptr);
    EXPECT_TRUE(weather->tile()->imageMotion().isMoving()) << "the icon went at once";
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    test::settleLayouts();
}

TEST_F(AppsPanelTest, AndroidRowsOfferClearDataAndABusyRowShowsProgressInsteadOfActions) {
    service->lists[phone] = {
        InstalledApp{"com.android.settings", "com.android.settings", "34", true, std::nullopt},
        InstalledApp{"com.example.demo", "com.example.demo", "12", false, std::nullopt},
        InstalledApp{"com.example.enterprise.fieldservice.inspections.offline.sync",
                     "com.example.enterprise.fieldservice.inspections.offline.sync", "3", false,
                     std::nullopt},
    };
    // Set before the device is shown, so the settings app is among the three rows awaited.
    tool.showsSystem.set(true);
    show(phone);
    auto panel = makePanel();
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 3; }));
    // A package name too long for its line ends in an ellipsis.
    const QString longName =
        panel->row("com.example.enterprise.fieldservice.inspections.offline.sync")->nameText();
    EXPECT_TRUE(longName.startsWith(QStringLiteral("com.example.enterprise"))) << longName.toStdString();
    EXPECT_TRUE(longName.endsWith(QStringLiteral("…"))) << longName.toStdString();
    EXPECT_EQ(panel->row("com.example.demo")->nameText(), "com.example.demo");
    AppRow* system = panel->row("com.android.settings");
    // On these rows the name is the package id, so the detail line does not repeat it and keeps
    // only the version.
    EXPECT_EQ(system->detailText(), "34");
    // An Android system app can be cleared but not uninstalled, whereas on the simulator such an
    // app has no menu at all.
    EXPECT_EQ(system->menuItems(), std::vector<QString>{"Clear Data…"});
    EXPECT_EQ(panel->row("com.example.demo")->menuItems(),
              (std::vector<QString>{"Clear Data…", "Uninstall…"}));

    OneShot<> release;
    // The fake gets a copy, and settling `release` later frees the launch held by that copy. It
    // must be in place before the click.
    service->heldOperations["com.example.demo"] = release;
    AppRow* demo = panel->row("com.example.demo");
    demo->setHovering(true);
    ASSERT_TRUE(test::settleUntil([&] { return demo->showsActions(); }));
    click(demo->launchButton());
    ASSERT_TRUE(test::settleUntil([&] { return panel->row("com.example.demo")->showsBusy(); }));
    // The pointer is still over the row, but being busy takes precedence over hovering.
    EXPECT_FALSE(panel->row("com.example.demo")->showsActions());
    test::screenshot(*panel, QStringLiteral("apps-panel-android"));
    release.settle();
    ASSERT_TRUE(test::settleUntil([&] { return !panel->row("com.example.demo")->showsBusy(); }));
    // The launch is the last call recorded, so at this point no new listing has followed it.
    EXPECT_EQ(service->calls.back(), "launch com.example.demo");

    // Another device: its list replaces this one.
    service->lists[simulator] = {app("com.example.maps", "Maps")};
    show(simulator);
    ASSERT_TRUE(test::settleUntil([&] { return panel->rows().size() == 1; }));
    EXPECT_NE(panel->row("com.example.maps"), nullptr);
}

// Two hundred apps: only the rows in view exist, and scrolling brings every app's row with its own
// texts, in the list's order, to the very last one.
TEST_F(AppsPanelTest, RowsOutOfViewComeInAsTheListScrolls) {
    listNumberedApps(200);
    show(simulator);
    auto panel = makePanel();
    // `listedIDs` covers the whole list, while `rows` has only the widgets that exist, so the two
    // counts differ on purpose.
    ASSERT_TRUE(test::settleUntil([&] { return panel->listedIDs().size() == 200; }));
    test::settleLayouts(); // motion is instant here: the list has its room once laid out
    ASSERT_FALSE(panel->rows().empty());
    EXPECT_LT(panel->rows().size(), 20u);
    QScrollBar* bar = nullptr;
    for (QScrollArea* area : panel->findChildren<QScrollArea*>()) {
        // The list's scroll area is recognised by containing a row, so any other scroll area in
        // the panel is passed over.
        if (area->widget() != nullptr && area->widget()->isAncestorOf(panel->rows().front())) {
            bar = area->verticalScrollBar();
        }
    }
    ASSERT_NE(bar, nullptr);
    ASSERT_GT(bar->maximum(), 0);
    // An empty optional means that end is not checked. The middle sets neither, as its first row
    // depends on the layout, and relies on the checks of order and texts.
    struct Case {
        const char* name;
        int value;
        std::optional<std::size_t> firstInView;
        std::optional<std::size_t> lastInView;
    };
    for (Case c : {Case{"the top", 0, 0, std::nullopt}, Case{"the middle", bar->maximum() / 2, {}, {}},
                   Case{"the end", bar->maximum(), std::nullopt, 199}, Case{"back at the top", 0, 0, {}}}) {
        SCOPED_TRACE(c.name);
        bar->setValue(c.value);
        test::settleLayouts();
        std::vector<AppRow*> rows = panel->rows();
        ASSERT_FALSE(rows.empty());
        std::vector<std::string> listed = panel->listedIDs();
        // Position of the first existing row in the full list. An id that is not listed gives 200,
        // which the bounds check in the loop below turns into a failure.
        auto first = static_cast<std::size_t>(
            std::find(listed.begin(), listed.end(), rows.front()->app().id) - listed.begin());
        if (c.firstInView) {
            EXPECT_EQ(first, *c.firstInView);
        }
        if (c.lastInView) {
            // With 12 rows at the end, for example, the first must be at 188, since 188 + 12 - 1 =
            // 199.
            EXPECT_EQ(first + rows.size() - 1, *c.lastInView);
        }
        for (std::size_t k = 0; k < rows.size(); ++k) {
            ASSERT_LT(first + k, listed.size());
            EXPECT_EQ(rows[k]->app().id, listed[first + k]);
            // What follows the common prefix is the app's number: com.example.app57 gives "57",
            // hence "App 57" and "1.57 · com.example.app57". A row reused with another app's texts
            // would fail here.
            std::string n = listed[first + k].substr(std::string("com.example.app").size());
            EXPECT_EQ(rows[k]->accessibleName(), QString::fromStdString("App " + n));
            EXPECT_EQ(rows[k]->detailText(), QString::fromStdString("1." + n + " · com.example.app" + n));
            EXPECT_TRUE(rows[k]->isVisible());
            if (k > 0) { // one under the other, a point apart
                // QRect's bottom is the last line inside the rectangle, so adding 1 would make the
                // rows touch. A row at 0 with height 40 has bottom 39, and the next starts at 41.
                EXPECT_EQ(rows[k]->y(), rows[k - 1]->geometry().bottom() + 2);
            }
        }
    }
    // A search over the scrolled list: the rows in view are matches, in order, and each match is
    // reached.
    bar->setValue(bar->maximum());
    QTest::keyClicks(panel->searchField()->editor(), "App 19");
    ASSERT_TRUE(test::settleUntil([&] { return panel->listedIDs().size() == 11; })); // 19, 190 to 199
    test::settleLayouts();
    std::vector<std::string> listed = panel->listedIDs();
    std::vector<std::string> inView;
    for (AppRow* row : panel->rows()) {
        inView.push_back(row->app().id);
    }
    ASSERT_FALSE(inView.empty());
    auto from = std::find(listed.begin(), listed.end(), inView.front());
    // Keeps std::equal from reading past the end of `listed`. It also catches a first row that is
    // no match, as then no entries remain while `inView` has at least one.
    ASSERT_LE(static_cast<std::ptrdiff_t>(inView.size()), listed.end() - from);
    EXPECT_TRUE(std::equal(inView.begin(), inView.end(), from));
    EXPECT_EQ(panel->row("com.example.app19")->detailText(), "1.19 · com.example.app19");
    EXPECT_EQ(panel->row("com.example.app199")->detailText(), "1.199 · com.example.app199");
    test::screenshot(*panel, QStringLiteral("apps-panel-search"));
}

// In its card the list stands on the card's surface: between its rows and the card's edge the card's
// fill shows, and the card keeps its rounded corners and a margin below the last row (a scroll area
// otherwise paints its content with the window's colour, square to the card's edges, and over the
// card's own drawing while the card's height changes).
TEST_F(AppsPanelTest, InItsCardTheListStandsOnTheCardsRoundedSurface) {
    listNumberedApps(5);
    show(simulator);
    // A plain pointer for looking only: the panel is created with the stage's parent widget, which
    // owns it as Qt parents do.
    AppsPanel* panel = nullptr;
    test::CompactPaneStage stage({1280, 800}, {660, 60, 300, 640}, ToolPanel::apps, [&](QWidget* parent) {
        return panel = new AppsPanel(tool, shownPlatform(), mainExecutor().executor(), parent);
    });
    // The stage behind the cards in a colour no card uses.
    const QColor stageColour(20, 20, 24);
    QPalette palette = stage.window.palette();
    palette.setColor(QPalette::Window, stageColour);
    stage.window.setPalette(palette);
    // Makes the window paint its palette's Window colour itself, so the stage colour is what shows
    // wherever no card is drawn.
    stage.window.setAutoFillBackground(true);
    ASSERT_TRUE(test::settleUntil([&] { return panel != nullptr && panel->rows().size() == 5; }));
    test::settleLayouts();
    PaneCardView* card = stage.card(PaneGroup::apps);
    // The pixels are read only once the card has reached its target place and is tall enough to
    // take in the last row's top. Earlier, the picture could show it part way through its growth.
    ASSERT_TRUE(test::settleUntil([&] {
        return card->geometry() == stage.stack->cardTarget(PaneGroup::apps) &&
               card->height() > panel->rows().back()->mapTo(card, QPoint()).y();
    }));
    const QImage picture = test::screenshot(stage.window, QStringLiteral("apps-card-rounded-list"));
    const QRect at = card->geometry();
    QWidget* last = panel->rows().back();
    const QRect lastRow(last->mapTo(&stage.window, QPoint()), last->size());
    // Three pixels in from the card's left edge, level with the middle of the last row, lies in
    // the strip between edge and row.
    EXPECT_EQ(picture.pixelColor(at.left() + 3, lastRow.center().y()), ShellStyle::windowBackground())
        << "beside the rows, the card's fill";
    // The corner pixel of the card's bounding rectangle lies outside the rounding, so the stage
    // must show through. Content painted square would cover it.
    EXPECT_EQ(picture.pixelColor(at.bottomLeft()), stageColour) << "a rounded corner";
    EXPECT_EQ(picture.pixelColor(at.bottomRight()), stageColour) << "a rounded corner";
    // Both bottoms are the last line inside their rectangle, so the difference counts the lines
    // below the row: 400 against 394 leaves 6.
    EXPECT_GE(at.bottom() - lastRow.bottom(), 6) << "a margin below the last row";
}

} // namespace
} // namespace obrisk
