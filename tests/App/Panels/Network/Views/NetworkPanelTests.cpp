// The network pane on the offscreen platform over real capture sessions that run on a virtual clock
// against a stand-in hub and relay: the setup states with their actions, the waiting box and the
// guide for each stack, the note, the filter bar and rows as the session filters them, following
// and the unseen pill, the detail and back, and the panel's part in the tool's calling order (open
// on appear, counts for the pane, release only by the attachment's holder, the grace).

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Network/NetworkTool.h"
#include "App/Panels/Network/Views/NetworkContent.h"
#include "App/Panels/Network/Views/NetworkDetail.h"
#include "App/Panels/Network/Views/NetworkFilterBar.h"
#include "App/Panels/Network/Views/NetworkPanel.h"
#include "App/Panels/Network/Views/NetworkRowView.h"
#include "App/Panels/Network/Views/NetworkRowsList.h"
#include "App/Panels/Network/Views/NetworkStateView.h"
#include "App/Panes/NetworkPaneState.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "SkarvoClient/NetworkStore.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "App/Panes/Views/CompactPaneStage.h"
#include "NetworkDoubles.h"
#include "QtTestApp.h"

namespace obrisk {
namespace {

using Kind = NetworkSession::State::Kind;
using State = NetworkSession::State;

NetworkRecord request(const std::string& id, const std::string& url, std::optional<int> status,
                      std::optional<std::string> app = std::nullopt) {
    NetworkRecord record{.id = id, .url = url, .method = "GET", .status = status};
    record.durationMs = 42;
    record.responseBodySize = 1500;
    record.appID = std::move(app);
    return record;
}

struct NetworkViewsTest : ::testing::Test {
    testing::NetworkWorld world;
    bool studio = false;
    int studioOpens = 0;
    std::vector<std::string> pages;

    NetworkViewsTest() { test::qtApplication(); }

    SkarvoLinks links() {
        return {.studioInstalled = [this] { return studio; },
                .openStudio = [this] { ++studioOpens; },
                .openPage = [this](const std::string& address) { pages.push_back(address); }};
    }
    // A session that is not started: the tests set what it shows.
    std::shared_ptr<NetworkSession> idle(NetworkTarget target = testing::phoneTarget()) {
        return std::make_shared<NetworkSession>(world.main, std::move(target), world.deps());
    }
    void settle() {
        world.drain();
        test::settle();
        world.drain();
    }
    template <class View>
    std::unique_ptr<View> shown(std::unique_ptr<View> view, QSize size = {340, 420}) {
        view->resize(size);
        view->show();
        settle();
        return view;
    }
    static QString text(QLabel* label) { return label ? label->text() : QStringLiteral("<none>"); }
    static QString text(QAbstractButton* button) {
        return button ? button->text() : QStringLiteral("<none>");
    }
};

TEST_F(NetworkViewsTest, EachSetupStateSaysWhatIsMissingAndOffersItsOneAction) {
    struct Case {
        State state;
        bool studio;
        QString title;
        QString text;
        QString button;
    };
    const QString port = "Port 8989 answered, but not as Skarvo.";
    const Case cases[] = {
        {State::skarvoStopped(), false, "Skarvo isn't running",
         "Skarvo Studio holds the hub apps send traffic to. It's closed.", "Open Skarvo Studio"},
        {State::skarvoMissing(), false, "Skarvo isn't on this computer",
         "Obrisk shows traffic through Skarvo and has no capture of its own.", "Get Skarvo"},
        {State::skarvoBad(port.toStdString()), false, "Something else holds Skarvo's port",
         port + " Close it, or start Skarvo Studio, and this carries on.", "<none>"},
        {State::skarvoBad(port.toStdString()), true, "Something else holds Skarvo's port",
         port + " Close it, or start Skarvo Studio, and this carries on.", "Open Skarvo Studio"},
        {State::unsupported(std::string(NetworkSession::wiredIPhoneText)), false,
         "Not available on this device yet",
         QString::fromUtf8(NetworkSession::wiredIPhoneText.data(), NetworkSession::wiredIPhoneText.size()),
         "<none>"},
        {State::unsupported("No capture here."), true, "Not available on this device yet", "No capture here.",
         "Open Skarvo Studio"},
        {State::failed("No free port for the Skarvo relay."), false, "Couldn't reach the device",
         "No free port for the Skarvo relay.", "Try Again"},
    };
    for (const Case& c : cases) {
        studio = c.studio;
        auto session = idle();
        session->state.set(c.state);
        auto view = shown(std::make_unique<NetworkStateView>(session, links()));
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(text(view->titleLabel()), c.title);
        EXPECT_EQ(text(view->textLabel()), c.text);
        EXPECT_EQ(text(view->actionButton()), c.button);
        EXPECT_EQ(view->spinner(), nullptr);
    }

    // The actions: the studio, the product's page, and a retry of the failed session.
    auto session = idle();
    session->state.set(State::skarvoStopped());
    auto view = shown(std::make_unique<NetworkStateView>(session, links()));
    QTest::mouseClick(view->actionButton(), Qt::LeftButton);
    EXPECT_EQ(studioOpens, 1);
    session->state.set(State::skarvoMissing());
    settle();
    QTest::mouseClick(view->actionButton(), Qt::LeftButton);
    EXPECT_EQ(pages, std::vector<std::string>{SkarvoLinks::productPage});
    session->state.set(State::failed("adb reverse didn't take effect on R58N."));
    settle();
    QTest::mouseClick(view->actionButton(), Qt::LeftButton);
    EXPECT_EQ(session->state.get().kind, Kind::checking) << "Try Again starts the session over";
    settle();
    EXPECT_EQ(studioOpens, 1);
    EXPECT_EQ(pages.size(), 1u);
}

TEST_F(NetworkViewsTest, CheckingSpinsAndTrafficOrAStoppedSessionShowsNothing) {
    auto session = idle();
    auto view = shown(std::make_unique<NetworkStateView>(session, links()));
    EXPECT_NE(view->spinner(), nullptr);
    EXPECT_EQ(view->titleLabel(), nullptr);
    for (State state : {State::live(), State::stopped()}) {
        session->state.set(state);
        settle();
        EXPECT_FALSE(view->showsContent());
    }
}

TEST_F(NetworkViewsTest, TheWaitingBoxWordsTheDeviceKindAndGoesWithTheFirstRow) {
    const std::pair<NetworkTarget, QString> kinds[] = {
        {testing::simulatorTarget(), "Connect an app to this session's relay to see its traffic."},
        {testing::phoneTarget(),
         "Skarvo's SDK retries for up to 30 seconds. Relaunch the app to connect now."},
        {{"avd:Pixel", "emulator-5554", DeviceKind::emulator, "Pixel"},
         "Skarvo's SDK retries for up to 30 seconds. Relaunch the app to connect now."},
    };
    for (const auto& [target, words] : kinds) {
        auto session = idle(target);
        session->state.set(State::waitingForApp());
        auto view = shown(std::make_unique<NetworkStateView>(session, links()));
        EXPECT_EQ(text(view->titleLabel()), "Waiting for an app");
        EXPECT_EQ(text(view->textLabel()), words);
        EXPECT_EQ(view->guideBox(), nullptr) << "no guide yet";

        session->rows.set({request("1", "https://a.test/", 200).row()});
        settle();
        EXPECT_FALSE(view->showsContent()) << "the first row ends the wait, before the state says so";
    }
}

// A guide found while the session waits comes up from below the waiting box, which stays as it is,
// and goes back down; a box that gives way to another state leaves upwards. Reduced motion fades.
TEST_F(NetworkViewsTest, TheGuideMovesAloneUnderTheWaitingBox) {
    auto session = idle();
    session->state.set(State::waitingForApp());
    auto view = shown(std::make_unique<NetworkStateView>(session, links()));
    auto leaving = [&]() -> FadingPicture* {
        for (QWidget* each : view->findChildren<QWidget*>()) {
            if (auto* picture = dynamic_cast<FadingPicture*>(each); picture && picture->isVisible()) {
                return picture;
            }
        }
        return nullptr;
    };
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "slides");
        ReducedMotion::force(reduced);
        const int slide = reduced ? 0 : 12;
        QLabel* waiting = view->titleLabel();

        session->guide.set(AppGuide{"com.shop.app", AppGuide::Stack::okHttp});
        ASSERT_NE(view->guideBox(), nullptr);
        EXPECT_EQ(view->titleLabel(), waiting) << "the waiting box is not made again";
        QWidget* holder = view->guideBox()->parentWidget();
        EXPECT_EQ(holder->contentsMargins().top(), slide) << "it starts below where it ends";
        ASSERT_TRUE(test::settleUntil([&] { return holder->contentsMargins().top() == 0; }));

        session->guide.set(std::nullopt);
        EXPECT_EQ(view->guideBox(), nullptr);
        ASSERT_NE(leaving(), nullptr);
        EXPECT_EQ(leaving()->shift(0).y(), slide) << "the guide goes down";
        ASSERT_TRUE(test::settleUntil([&] { return leaving() == nullptr; }));

        session->state.set(State::failed("adb is not installed."));
        ASSERT_NE(leaving(), nullptr);
        EXPECT_EQ(leaving()->shift(0).y(), -slide) << "the waiting box goes up";
        ASSERT_TRUE(test::settleUntil([&] { return leaving() == nullptr; }));
        session->state.set(State::waitingForApp());
        ASSERT_TRUE(test::settleUntil([&] { return leaving() == nullptr; }));
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

TEST_F(NetworkViewsTest, TheGuideBoxFitsEachStackAndItsStepCopies) {
    struct Case {
        AppGuide guide;
        QString title;
        QString adviceStart;
        bool step;
    };
    const Case cases[] = {
        {{"com.shop.app", AppGuide::Stack::okHttp},
         "Add Skarvo to this OkHttp client",
         "Skarvo's SDK runs inside",
         true},
        {{"com.shop.app", AppGuide::Stack::androidOther},
         "Add Skarvo to this OkHttp client",
         "No OkHttp found",
         true},
        {{"com.shop.rn", AppGuide::Stack::reactNative},
         "Add Skarvo to this React Native app",
         "Rebuild the app",
         true},
        {{"com.shop.expo", AppGuide::Stack::expo},
         "Add Skarvo to this Expo app",
         "Needs a development build",
         true},
        {{"com.shop.flutter", AppGuide::Stack::flutter},
         "Skarvo can't see this Flutter app",
         "Skarvo has no Flutter",
         false},
        {{"5A1B-UDID", AppGuide::Stack::iOSSimulator},
         "Connect this Simulator app to Skarvo",
         "This URL belongs",
         false},
        {{"5A1B-UDID", AppGuide::Stack::iOSSimulator, "ws://127.0.0.1:28989"},
         "Connect this Simulator app to Skarvo",
         "This URL belongs",
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title.toStdString());
        auto session = idle();
        session->state.set(State::waitingForApp());
        session->guide.set(c.guide);
        auto view = shown(std::make_unique<NetworkStateView>(session, links()));
        ASSERT_NE(view->guideBox(), nullptr);
        EXPECT_EQ(text(view->guideTitleLabel()), c.title);
        EXPECT_EQ(text(view->packageLabel()), QString::fromStdString(c.guide.package));
        EXPECT_TRUE(text(view->adviceLabel()).startsWith(c.adviceStart));
        EXPECT_EQ(view->relayLabel() != nullptr, c.guide.relayURL.has_value());
        if (c.guide.relayURL) {
            EXPECT_EQ(text(view->relayLabel()), QString::fromStdString(*c.guide.relayURL));
        }
        EXPECT_EQ(view->snippetLabel() != nullptr, c.step);
        EXPECT_EQ(view->copyButton() != nullptr, c.step);
        if (c.step) {
            EXPECT_EQ(text(view->snippetLabel()).toStdString(), c.guide.snippet().value_or(""));
        }
        EXPECT_NE(view->guideBox()->findChild<QLabel*>()->text(), QString());
    }

    // The step goes on the clipboard and the button says so for as long as the view lives, also
    // when the guide is looked up again.
    QApplication::clipboard()->clear();
    auto session = idle();
    session->state.set(State::waitingForApp());
    session->guide.set(AppGuide{"com.shop.app", AppGuide::Stack::okHttp});
    auto view = shown(std::make_unique<NetworkStateView>(session, links()));
    EXPECT_EQ(text(view->copyButton()), "Copy step");
    // A line wider than the plate scrolls sideways to its end under a sideways swipe, with no
    // scroll bar drawn: the plate is as high as its text.
    auto* plate = qobject_cast<QScrollArea*>(view->snippetLabel()->parentWidget()->parentWidget());
    ASSERT_NE(plate, nullptr);
    ASSERT_GT(view->snippetLabel()->width(), plate->viewport()->width()) << "the step fits; widen it";
    EXPECT_FALSE(plate->horizontalScrollBar()->isVisible());
    EXPECT_EQ(plate->viewport()->height(), view->snippetLabel()->height());
    for (int swipe = 0;
         swipe < 40 && plate->horizontalScrollBar()->value() < plate->horizontalScrollBar()->maximum();
         ++swipe) {
        const QPointF at(plate->viewport()->rect().center());
        QWheelEvent wheel(at, plate->viewport()->mapToGlobal(at), QPoint(-120, 0), QPoint(-120, 0),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(plate->viewport(), &wheel);
    }
    settle();
    EXPECT_LE(view->snippetLabel()->mapTo(plate->viewport(), QPoint(view->snippetLabel()->width(), 0)).x(),
              plate->viewport()->width());
    test::screenshot(*view, QStringLiteral("network-guide-okhttp"));
    QTest::mouseClick(view->copyButton(), Qt::LeftButton);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), *session->guide.get()->snippet());
    EXPECT_EQ(text(view->copyButton()), "Copied");
    session->guide.set(AppGuide{"com.shop.other", AppGuide::Stack::okHttp});
    settle();
    EXPECT_EQ(text(view->copyButton()), "Copied");
    EXPECT_EQ(text(view->packageLabel()), "com.shop.other");
}

TEST_F(NetworkViewsTest, TheNoteStandsUnderAnyStateAsAnErrorLine) {
    auto session = idle();
    session->state.set(State::live());
    auto view = shown(std::make_unique<NetworkStateView>(session, links()));
    EXPECT_FALSE(view->showsNote());
    const std::string refused = "An unidentified peer" + std::string(NetworkSession::refusedSuffix);
    session->note.set(refused);
    settle();
    EXPECT_TRUE(view->showsNote()) << "also under an empty content";
    EXPECT_FALSE(view->showsContent());
    EXPECT_EQ(view->noteLine()->text().toStdString(), refused);
    EXPECT_TRUE(view->noteLine()->isError());
    session->state.set(State::skarvoMissing());
    settle();
    EXPECT_TRUE(view->showsNote());
    EXPECT_TRUE(view->showsContent());
    session->note.set(std::nullopt);
    settle();
    EXPECT_FALSE(view->showsNote());
}

// The filter bar and the rows fade in when the session goes live and out when it waits again.
TEST_F(NetworkViewsTest, TrafficFadesInAndOutWithTheSessionsState) {
    auto session = idle();
    session->state.set(State::waitingForApp());
    auto content = shown(std::make_unique<NetworkContent>(session, links()));
    ASSERT_FALSE(content->trafficShown());
    MotionValue::setInstant(false);
    session->state.set(State::live());
    EXPECT_TRUE(content->trafficShown());
    EXPECT_TRUE(content->filterBar()->isVisible());
    EXPECT_NE(content->filterBar()->graphicsEffect(), nullptr) << "it fades in";
    ASSERT_TRUE(test::settleUntil([&] { return content->filterBar()->graphicsEffect() == nullptr; }));

    session->state.set(State::waitingForApp());
    EXPECT_FALSE(content->trafficShown());
    EXPECT_TRUE(content->filterBar()->isVisible()) << "it fades out first";
    ASSERT_TRUE(test::settleUntil([&] { return !content->filterBar()->isVisible(); }));
    MotionValue::setInstant(true);
}

// A running session on the stand-in hub, its relay's store filled by the test.
struct NetworkListTest : NetworkViewsTest {
    std::shared_ptr<NetworkSession> session = idle(testing::simulatorTarget());
    std::unique_ptr<NetworkContent> content;

    NetworkListTest() {
        session->start();
        EXPECT_TRUE(world.tickUntil([&] { return session->state.get().kind == Kind::waitingForApp; }));
        content = shown(std::make_unique<NetworkContent>(session, links()));
    }
    void add(const NetworkRecord& record) { session->store()->add(record); }
    // Steps the session until its filtered rows (made on the blocking pool) number `count`.
    bool rowsBecome(std::size_t count) {
        return stepUntil([&] { return session->rows.get().size() == count; });
    }
    // Steps the session until it shows the rows of these ids, in this order.
    bool rowsAre(const std::vector<std::string>& ids) {
        return stepUntil([&] {
            std::vector<std::string> now;
            for (const NetworkRow& row : session->rows.get()) {
                now.push_back(row.id);
            }
            return now == ids;
        });
    }
    bool stepUntil(const std::function<bool()>& done) {
        for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
             !done() && std::chrono::steady_clock::now() < until;) {
            world.tick();
            world.main.runUntil(done, std::chrono::milliseconds(300));
        }
        return done();
    }
    std::vector<std::string> shownIDs() {
        settle();
        std::vector<std::string> ids;
        for (NetworkRowView* row : content->rowsList()->builtRows()) {
            ids.push_back(row->row().id);
        }
        return ids;
    }
};

TEST_F(NetworkListTest, TheFilterBarEditsTheSessionsFilterAndTheRowsFollowIt) {
    EXPECT_FALSE(content->trafficShown()) << "no rows, no search: the setup box alone";
    add(request("1", "https://api.shop.test/cart", 200, "com.shop"));
    add(request("2", "https://api.shop.test/cart/pay", 502, "com.shop"));
    add(request("3", "https://cdn.shop.test/logo.png", 200, "com.ads"));
    ASSERT_TRUE(rowsBecome(3));
    EXPECT_TRUE(content->trafficShown());
    EXPECT_EQ(shownIDs(), (std::vector<std::string>{"3", "2", "1"})) << "newest first";
    test::screenshot(*content, QStringLiteral("network-rows"));

    auto* search = content->filterBar()->search()->editor()->findChild<QLineEdit*>();
    if (search == nullptr) {
        search = qobject_cast<QLineEdit*>(content->filterBar()->search()->editor());
    }
    ASSERT_NE(search, nullptr);
    QTest::keyClicks(search, "CART pay");
    EXPECT_EQ(session->filter.get().query, "CART pay");
    ASSERT_TRUE(rowsAre({"2"})) << "every word must match, in any case";
    EXPECT_EQ(shownIDs(), std::vector<std::string>{"2"});

    search->selectAll();
    QTest::keyClick(search, Qt::Key_Backspace);
    EXPECT_EQ(session->filter.get().query, "");
    ASSERT_TRUE(rowsAre({"3", "2", "1"}));
    content->filterBar()->errors()->click();
    EXPECT_TRUE(session->filter.get().failuresOnly);
    ASSERT_TRUE(rowsAre({"2"}));
    EXPECT_EQ(shownIDs(), std::vector<std::string>{"2"});
    EXPECT_EQ(content->rowsList()->builtRows().front()->statusColour(), ShellStyle::red());

    content->filterBar()->errors()->click();
    EXPECT_FALSE(content->filterBar()->showsAppChoice()) << "one app or none: no choice";
    session->apps.set({{"com.shop", "Shop"}, {"com.ads", "com.ads"}});
    settle();
    ASSERT_TRUE(content->filterBar()->showsAppChoice());
    std::vector<QString> titles;
    for (QAction* action : content->filterBar()->appChoice()->buildMenu()->actions()) {
        titles.push_back(action->text());
    }
    EXPECT_EQ(titles, (std::vector<QString>{"All apps", "Shop", "com.ads"}));
    content->filterBar()->appChoice()->onChoose(2);
    EXPECT_EQ(session->filter.get().appID, "com.ads");
    ASSERT_TRUE(rowsAre({"3"}));
    EXPECT_EQ(shownIDs(), std::vector<std::string>{"3"});
}

TEST_F(NetworkListTest, ScrollingDownStopsFollowingAndThePillBringsTheListBack) {
    for (int i = 0; i < 40; ++i) {
        add(request(std::to_string(i), "https://api.test/" + std::to_string(i), 200));
    }
    ASSERT_TRUE(rowsBecome(40));
    NetworkRowsList* list = content->rowsList();
    EXPECT_FALSE(list->showsPill());
    EXPECT_EQ(list->shownWindow().start, 0u);

    list->scrollArea()->verticalScrollBar()->setValue(400);
    settle();
    EXPECT_FALSE(session->isFollowing.get());
    EXPECT_EQ(list->shownWindow().start, 6u) << "rows 10 on are in view, four above them are built";

    add(request("new-1", "https://api.test/new", 201));
    add(request("new-2", "https://api.test/new", 201));
    ASSERT_TRUE(world.tickUntil([&] { return session->unseen.get() == 2; }));
    settle();
    EXPECT_EQ(session->rows.get().size(), 40u) << "the rows stand still meanwhile";
    ASSERT_TRUE(list->showsPill());
    EXPECT_EQ(list->unseenPill()->text(), "2 new");

    QTest::mouseClick(list->unseenPill(), Qt::LeftButton);
    settle();
    EXPECT_EQ(list->scrollArea()->verticalScrollBar()->value(), 0);
    EXPECT_TRUE(session->isFollowing.get());
    ASSERT_TRUE(rowsBecome(42));
    settle();
    EXPECT_FALSE(list->showsPill());
    EXPECT_EQ(shownIDs().front(), "new-2");
}

// A few new requests fade in and the ones a filter leaves out fade where they stood; a jump of more
// than four rows is shown at once.
TEST_F(NetworkListTest, AFewNewRowsFadeInAndALargerJumpShowsAtOnce) {
    for (int i = 0; i < 3; ++i) {
        add(request("old-" + std::to_string(i), "https://api.test/old", 200));
    }
    ASSERT_TRUE(rowsBecome(3));
    settle();
    NetworkRowsList* list = content->rowsList();
    double now = 0;
    list->setMotionClock([&now] { return now; });
    MotionValue::setInstant(false);
    auto fading = [&] {
        std::vector<std::string> ids;
        for (NetworkRowView* row : list->builtRows()) {
            if (row->isFading()) {
                ids.push_back(row->row().id);
            }
        }
        return ids;
    };
    auto pictures = [&] {
        // A picture is a plain widget to Qt's meta-objects, so it is told apart by its type.
        const QList<QWidget*> all = list->findChildren<QWidget*>();
        return std::count_if(all.begin(), all.end(), [](QWidget* each) {
            return dynamic_cast<FadingPicture*>(each) != nullptr && each->isVisible();
        });
    };
    auto restAll = [&] {
        now += 10;
        return test::settleUntil([&] { return fading().empty() && pictures() == 0; }, 3000);
    };

    add(request("one", "https://api.test/one", 200));
    ASSERT_TRUE(rowsBecome(4));
    settle();
    EXPECT_EQ(fading(), std::vector<std::string>{"one"}) << "only the new row eases in";
    auto* effect = qobject_cast<QGraphicsOpacityEffect*>(list->builtRows().front()->graphicsEffect());
    ASSERT_NE(effect, nullptr);
    EXPECT_LT(effect->opacity(), 0.5);
    EXPECT_EQ(pictures(), 0) << "nothing went";
    ASSERT_TRUE(restAll());
    EXPECT_EQ(list->builtRows().front()->graphicsEffect(), nullptr) << "a row at rest draws whole";

    for (int i = 0; i < 5; ++i) {
        add(request("jump-" + std::to_string(i), "https://api.test/jump", 200));
    }
    ASSERT_TRUE(rowsBecome(9));
    settle();
    EXPECT_TRUE(fading().empty()) << "five new rows at once are shown as they are";

    session->filter.set(NetworkFilter{"jump"});
    ASSERT_TRUE(rowsBecome(5));
    settle();
    EXPECT_TRUE(fading().empty());
    EXPECT_EQ(pictures(), 4) << "the rows that went fade out";
    ASSERT_TRUE(restAll());
    MotionValue::setInstant(true);
}

TEST_F(NetworkListTest, ARowOpensItsDetailAndBackReturnsToTheList) {
    NetworkRecord posted = request("p", "https://api.test/login", 401);
    posted.method = "POST";
    posted.requestHeaders = {{"Authorization", "Bearer t0ken"}};
    add(posted);
    ASSERT_TRUE(rowsBecome(1));
    NetworkRowView* row = content->rowsList()->builtRows().front();
    QTest::mouseClick(row, Qt::LeftButton);
    settle();
    ASSERT_NE(content->detail(), nullptr);
    EXPECT_EQ(content->detail()->record().id, "p");
    EXPECT_EQ(content->rowsList(), nullptr) << "the detail stands in place of the list";
    EXPECT_EQ(content->detail()->height(), NetworkContent::hostedHeight);

    QTest::mouseClick(content->detail()->backButton(), Qt::LeftButton);
    settle();
    EXPECT_EQ(content->detail(), nullptr);
    ASSERT_NE(content->rowsList(), nullptr);
    EXPECT_EQ(content->rowsList()->scrollArea()->verticalScrollBar()->value(), 0);

    // A screen reader meets the row as a button and presses it as a click does.
    ASSERT_TRUE(rowsBecome(1));
    QAccessibleInterface* spoken =
        QAccessible::queryAccessibleInterface(content->rowsList()->builtRows().front());
    ASSERT_NE(spoken, nullptr);
    EXPECT_EQ(spoken->role(), QAccessible::Button);
    EXPECT_EQ(spoken->text(QAccessible::Name), "POST api.test/login, 401");
    ASSERT_NE(spoken->actionInterface(), nullptr);
    spoken->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    settle();
    ASSERT_NE(content->detail(), nullptr);
    EXPECT_EQ(content->detail()->record().id, "p");
}

// The detail comes in from the trailing edge while a picture of the list leaves toward the leading
// one, and back the other way; under reduced motion both only fade.
TEST_F(NetworkListTest, TheDetailAndTheListTakeTurnsSideways) {
    add(request("p", "https://api.test/login", 401));
    ASSERT_TRUE(rowsBecome(1));
    settle();
    auto leaving = [&]() -> FadingPicture* {
        for (QWidget* each : content->findChildren<QWidget*>()) {
            if (auto* picture = dynamic_cast<FadingPicture*>(each); picture && picture->isVisible()) {
                return picture;
            }
        }
        return nullptr;
    };
    const int width = content->width();
    MotionValue::setInstant(false);
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced ? "reduced motion" : "slides");
        ReducedMotion::force(reduced);
        const int across = reduced ? 0 : width;

        QTest::mouseClick(content->rowsList()->builtRows().front(), Qt::LeftButton);
        ASSERT_NE(content->detail(), nullptr);
        EXPECT_EQ(content->detail()->x(), across) << "the detail starts at the trailing edge";
        FadingPicture* list = leaving();
        ASSERT_NE(list, nullptr) << "a picture of the list leaves";
        EXPECT_EQ(list->shift(0).x(), -across) << "toward the leading edge";
        EXPECT_EQ(list->shift(1).x(), 0);
        ASSERT_TRUE(test::settleUntil([&] { return content->detail()->x() == 0 && leaving() == nullptr; }));

        QTest::mouseClick(content->detail()->backButton(), Qt::LeftButton);
        ASSERT_NE(content->rowsList(), nullptr);
        EXPECT_EQ(content->rowsList()->parentWidget()->x(), -across)
            << "the list comes from the leading edge";
        FadingPicture* detail = leaving();
        ASSERT_NE(detail, nullptr);
        EXPECT_EQ(detail->shift(0).x(), across) << "and the detail leaves toward the trailing one";
        ASSERT_TRUE(test::settleUntil(
            [&] { return content->rowsList()->parentWidget()->x() == 0 && leaving() == nullptr; }));
        ASSERT_TRUE(rowsBecome(1));
        settle();
    }
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
}

struct NetworkPanelTest : NetworkViewsTest {
    std::shared_ptr<NetworkTool> tool = std::make_shared<NetworkTool>(world.main, world.deps());
    NetworkPaneState paneState;
    bool engaged = true;
    Observable<int> engagement{0};
    std::optional<NetworkTarget> device = testing::simulatorTarget();
    Observable<int> deviceChanges{0};

    NetworkPanel::Target target() {
        return {.current = [this] { return device; },
                .watch =
                    [this](std::function<void()> changed) {
                        std::vector<Subscription> watches;
                        watches.push_back(
                            deviceChanges.observe([changed = std::move(changed)](int) { changed(); }));
                        return watches;
                    }};
    }
    PaneEngagement paneEngagement() {
        return {.isEngaged = [this] { return engaged; },
                .watch =
                    [this](std::function<void()> changed) {
                        return engagement.observe([changed = std::move(changed)](int) { changed(); });
                    }};
    }
    std::unique_ptr<NetworkPanel> panel() {
        return shown(std::make_unique<NetworkPanel>(tool, target(), paneState, paneEngagement(), links()));
    }
    void setEngaged(bool now) {
        engaged = now;
        engagement.set(engagement.get() + 1);
        settle();
    }
    void pastGrace() {
        world.clock.advance(std::chrono::seconds(61));
        settle();
    }
};

// The Network card beside the phone in the compact window, waiting for a simulator's app with the
// relay's guide: the guide's last line stands inside the card, clear of its rounded edge.
TEST_F(NetworkPanelTest, TheCompactCardShowsTheGuidesLastLineWhole) {
    NetworkPanel* shownPanel = nullptr;
    test::CompactPaneStage stage({1000, 860}, {340, 56, 320, 712}, ToolPanel::network, [&](QWidget* parent) {
        return shownPanel = new NetworkPanel(tool, target(), paneState, paneEngagement(), links(), parent);
    });
    stage.store.hasMobileWebPage.set(true); // the card has its Network and Web tabs
    settle();
    ASSERT_NE(shownPanel, nullptr);
    auto session = tool->session("sim:A");
    ASSERT_TRUE(session);
    session->state.set(State::waitingForApp());
    // A simulator's package is its whole UDID, a line wider than the card.
    session->guide.set(AppGuide{"7066FC85-968A-4486-BF6D-F5A4B8159FF6", AppGuide::Stack::iOSSimulator,
                                "ws://127.0.0.1:28989"});
    auto guideLine = [&](PaneCardView* card) {
        QLabel* last = nullptr;
        for (QLabel* label : card->findChildren<QLabel*>()) {
            if (label->text() == QString::fromLatin1(NetworkStateView::footer) && label->isVisibleTo(card)) {
                last = label;
            }
        }
        return last;
    };
    // The guide comes into the card; then the card's layout makes room for it, in as many passes
    // as it takes.
    test::settleUntil([&] {
        settle();
        PaneCardView* card = stage.card(PaneGroup::network);
        return card != nullptr && guideLine(card) != nullptr;
    });
    test::settleLayouts();
    PaneCardView* card = stage.card(PaneGroup::network);
    ASSERT_NE(card, nullptr);
    QLabel* last = guideLine(card);
    ASSERT_NE(last, nullptr) << "no guide in the card";
    const QRect shown(last->mapTo(card, QPoint(0, 0)), last->size());
    // Clear of the card's rounded edge, which cuts a line that runs along it.
    EXPECT_GE(card->height() - 1 - shown.bottom(), 8)
        << "the last line ends " << card->height() - 1 - shown.bottom() << " px above the card's edge";
    EXPECT_GE(last->height(), last->sizeHint().height());
    test::screenshot(stage.window, QStringLiteral("network-card-compact-guide"));
}

TEST_F(NetworkPanelTest, WithoutADeviceItAsksForOneAndTheStudioButtonFollowsTheInstall) {
    device.reset();
    studio = true;
    auto shownPanel = panel();
    ASSERT_NE(shownPanel->emptyState(), nullptr);
    EXPECT_EQ(shownPanel->emptyState()->titleLabel()->text(), "Connect a device to see its traffic.");
    EXPECT_TRUE(shownPanel->offersStudio());
    EXPECT_EQ(shownPanel->studioButton()->state().title, "Open in Skarvo Studio");
    QTest::mouseClick(shownPanel->studioButton(), Qt::LeftButton);
    EXPECT_EQ(studioOpens, 1);
    EXPECT_TRUE(tool->sessions.get().empty()) << "nothing is opened without a device";

    studio = false;
    auto other = panel();
    EXPECT_FALSE(other->offersStudio());

    // Installed while a device's session is shown: the session's next state change brings the button.
    device = testing::simulatorTarget();
    deviceChanges.set(deviceChanges.get() + 1);
    settle();
    std::shared_ptr<NetworkSession> session = tool->session(device->id);
    ASSERT_TRUE(session);
    EXPECT_FALSE(other->offersStudio());
    studio = true;
    session->state.set(State::skarvoStopped());
    settle();
    EXPECT_TRUE(other->offersStudio());
}

TEST_F(NetworkPanelTest, TheHolderOpensCountsAndReleasesTheShownDevicesSession) {
    auto first = panel();
    auto session = tool->session("sim:A");
    ASSERT_TRUE(session) << "appearing opens the shown device";
    ASSERT_NE(first->content(), nullptr);
    EXPECT_EQ(first->content()->session(), session);

    session->store()->add(request("1", "https://a.test/ok", 200));
    session->store()->add(request("2", "https://a.test/bad", 500));
    auto counted = [&] { return paneState.requestCount.get() == 2; };
    for (const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
         !counted() && std::chrono::steady_clock::now() < until;) {
        world.tick();
        world.main.runUntil(counted, std::chrono::milliseconds(300));
    }
    ASSERT_TRUE(counted());
    EXPECT_EQ(paneState.failureCount.get(), 1);
    EXPECT_EQ(paneState.sessionID.get(), "sim:A");

    // A second panel takes the attachment; the first one's going stops nothing.
    auto second = panel();
    EXPECT_TRUE(paneState.attachment.contains(second->owner()));
    first.reset();
    settle();
    pastGrace();
    EXPECT_EQ(tool->session("sim:A"), session) << "the first panel no longer held the pane";

    // The pane stops being engaged and comes back within the grace: the capture runs on.
    setEngaged(false);
    world.clock.advance(std::chrono::seconds(30));
    setEngaged(true);
    pastGrace();
    EXPECT_EQ(tool->session("sim:A"), session);
    EXPECT_TRUE(paneState.attachment.contains(second->owner()));

    // Released for longer than the grace, the capture stops and goes.
    setEngaged(false);
    pastGrace();
    EXPECT_EQ(tool->session("sim:A"), nullptr);
}

} // namespace
} // namespace obrisk
