#include "App/Kit/QtMainExecutor.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Panels/Inspector/Views/InspectorOverlay.h"
#include "App/Panels/Inspector/Views/InspectorPanel.h"
#include "App/Panels/Inspector/Views/QtInspectInput.h"
#include "App/Shell/ViewModel/FakeShellModel.h"

#include "InspectorNodes.h"
#include "QtTestApp.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using inspectortest::element;

// A sign-in screen of a phone 390 x 844 points.
ControlNode signInScreen() {
    auto frame = [](double x, double y, double w, double h) {
        return UnitRect{x / 390, y / 844, w / 390, h / 844};
    };
    ControlNode title = element("title", "staticText", frame(24, 120, 200, 40), "Welcome back");
    ControlNode email = element("email", "textField", frame(24, 200, 342, 48), "Email");
    email.interactive = true;
    email.id = "login.email";
    ControlNode password = element("password", "secureTextField", frame(24, 264, 342, 48), "Password");
    password.interactive = true;
    ControlNode signIn = element("signin", "button", frame(24, 340, 342, 52), "Sign in");
    signIn.interactive = true;
    ControlNode apple = element("apple", "button", frame(24, 404, 342, 52), "Sign in with Apple");
    apple.interactive = true;
    ControlNode form =
        element("form", "group", frame(0, 180, 390, 300), std::nullopt, {email, password, signIn, apple});
    ControlNode window = element("window", "window", frame(0, 0, 390, 844), std::nullopt, {title, form});
    return element("app", "application", frame(0, 0, 390, 844), "Acme", {window});
}

struct TreeSource final : InspectorSource {
    ControlNode tree = signInScreen();
    std::optional<std::string> reason;
    bool poppedOut = false;
    int reads = 0;
    std::optional<std::string> unsupportedReason() const override { return reason; }
    boost::asio::awaitable<ControlNode> read(Read) override {
        ++reads;
        co_return tree;
    }
    std::optional<std::string> liveKey() const override { return "sim#1"; }
    bool selectedIsPoppedOut() const override { return poppedOut; }
    bool isStageVisible() const override { return true; }
    std::shared_ptr<DeviceSurface> currentSurface() const override { return nullptr; }
};

// A stand-in for the device picture: a light phone screen drawn where the stage draws it.
class PictureStandIn : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), ShellStyle::underPageBackground());
        QRectF screen = QRectF(rect()).adjusted(7, 7, -7, -7);
        double scale = std::min(screen.width() / 390, screen.height() / 844);
        QRectF picture(0, 0, 390 * scale, 844 * scale);
        picture.moveCenter(screen.center());
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setBrush(Qt::white);
        painter.setPen(Qt::NoPen);
        painter.drawRoundedRect(picture, 24, 24);
        painter.translate(picture.topLeft());
        painter.scale(scale, scale);
        painter.setPen(QColor(20, 20, 20));
        painter.setFont(ShellStyle::font(28, QFont::Bold));
        painter.drawText(QRectF(24, 120, 340, 40), Qt::AlignVCenter, QStringLiteral("Welcome back"));
        painter.setFont(ShellStyle::font(16));
        for (auto [y, text] : {std::pair{200, "Email"}, std::pair{264, "Password"}}) {
            painter.setPen(QColor(200, 200, 205));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(QRectF(24, y, 342, 48), 10, 10);
            painter.setPen(QColor(150, 150, 155));
            painter.drawText(QRectF(40, y, 300, 48), Qt::AlignVCenter, QString::fromUtf8(text));
        }
        for (auto [y, text, fill] : {std::tuple{340, "Sign in", QColor(10, 110, 250)},
                                     std::tuple{404, "Sign in with Apple", QColor(0, 0, 0)}}) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(24, y, 342, 52), 12, 12);
            painter.setPen(Qt::white);
            painter.drawText(QRectF(24, y, 342, 52), Qt::AlignCenter, QString::fromUtf8(text));
        }
    }
};

class InspectorViewsTest : public ::testing::Test {
protected:
    InspectorViewsTest() {
        test::qtApplication();
        tool->bind(source);
        tool->setCopyText([](const std::string& text) {
            QGuiApplication::clipboard()->setText(QString::fromStdString(text));
        });
        model.picture = ShellSize{1170, 2532};
        // A phone of three pixels to the point: the inspector measures in the picture's pixels.
        model.points = ShellSize{390, 844};
        model.shownPhase = shell::ConnectionPhase::live();
        model.selected = "sim";
    }

    // One for the whole program: work a test leaves queued runs on it after the test.
    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }
    // The executor posts its work to the loop: deliver what the test left queued while the tool
    // and the source it reaches still live.
    ~InspectorViewsTest() override { test::settleLayouts(); }

    // The picture stand-in filling `stage` (404 x 858: a 390 x 844 point phone at (7, 7), one
    // point per pixel) with the overlay over it.
    InspectorOverlay* overPicture(QWidget& stage) {
        auto* picture = new PictureStandIn(&stage);
        picture->setGeometry(0, 0, 404, 858);
        auto* overlay = new InspectorOverlay(
            *tool,
            [] {
                return ShellSize{1170, 2532};
            },
            &stage);
        overlay->setGeometry(0, 0, 404, 858);
        return overlay;
    }

    QtMainExecutor& main = mainExecutor();
    std::shared_ptr<TreeSource> source = std::make_shared<TreeSource>();
    std::shared_ptr<InspectorTool> tool = std::make_shared<InspectorTool>(main);
    test::FakeShellModel model;
};

TEST_F(InspectorViewsTest, OverlayOutlinesPinsMeasuresAndCopies) {
    QWidget stage;
    stage.resize(404, 858);
    InspectorOverlay* overlay = overPicture(stage);
    stage.show();
    tool->startInspecting();
    ASSERT_TRUE(test::settleUntil([&] { return tool->root().has_value(); }))
        << "the overlay keeps reading while no panel does";
    EXPECT_FALSE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));

    // The picture is 390 x 844 at (7, 7): one point of the phone per pixel.
    auto at = [](double x, double y) { return QPoint(static_cast<int>(7 + x), static_cast<int>(7 + y)); };
    QTest::mouseMove(overlay, at(100, 366));
    ASSERT_TRUE(tool->highlight.get());
    EXPECT_EQ(tool->highlight.get()->ref, "signin");
    QTest::mouseClick(overlay, Qt::LeftButton, {}, at(100, 366));
    ASSERT_TRUE(tool->pinned.get());
    EXPECT_EQ(tool->pinned.get()->ref, "signin");
    QTest::mouseMove(overlay, at(100, 224));
    EXPECT_EQ(tool->highlight.get()->ref, "email");
    test::settle();

    // The action callout sits under the pinned button, inside the picture, and its buttons copy.
    InspectActions* actions = overlay->actions();
    ASSERT_TRUE(actions->isVisible());
    EXPECT_GE(actions->x(), 7);
    EXPECT_LE(actions->geometry().right(), 7 + 390);
    EXPECT_EQ(actions->y(), 7 + 392 + 4);
    std::optional<ShellRect> label = overlay->labelRect();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->y, 7 + 200 - 4 - 18) << "the size label sits above the pointed-at field";
    EXPECT_EQ(overlay->layers().gaps.size(), 1U) << "the field lies straight above the button";
    QImage shot = test::screenshot(stage, QStringLiteral("inspector-overlay"));
    EXPECT_FALSE(shot.isNull());

    QTest::mouseClick(actions->selectorButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(),
              QStringLiteral(R"({"index":0,"role":"button","text":"Sign in"})"));
    EXPECT_TRUE(actions->selectorButton()->isCopied());
    QTest::mouseClick(actions->frameButton(), Qt::LeftButton);
    EXPECT_TRUE(actions->frameButton()->isCopied());
    EXPECT_FALSE(actions->selectorButton()->isCopied());
    QTest::mouseClick(actions->unpinButton(), Qt::LeftButton);
    EXPECT_FALSE(tool->pinned.get());
    EXPECT_FALSE(actions->isVisible());

    // Leaving the picture clears the hover; hiding the overlay stops inspecting.
    QTest::mouseMove(overlay, QPoint(2, 2));
    EXPECT_FALSE(tool->highlight.get());
    overlay->hide();
    EXPECT_FALSE(tool->isInspecting.get());
    EXPECT_TRUE(overlay->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// An element at the picture's top edge has no room above: its size label goes under it, and the
// action callout under the label, so the callout never hides what the label says.
TEST_F(InspectorViewsTest, TheActionCalloutLeavesThePinnedElementsLabelReadable) {
    source->tree.children.push_back(
        element("clock", "staticText", UnitRect{24.0 / 390, 0, 60.0 / 390, 22.0 / 844}, "9:41"));
    QWidget stage;
    stage.resize(404, 858);
    InspectorOverlay* overlay = overPicture(stage);
    stage.show();
    tool->startInspecting();
    ASSERT_TRUE(test::settleUntil([&] { return tool->root().has_value(); }));
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(7 + 40, 7 + 10));
    ASSERT_TRUE(tool->pinned.get());
    ASSERT_EQ(tool->pinned.get()->ref, "clock");
    test::settle();

    std::optional<ShellRect> label = overlay->labelRect();
    ASSERT_TRUE(label);
    EXPECT_EQ(label->y, 7 + 22 + 4) << "under the element";
    QRect actions = overlay->actions()->geometry();
    EXPECT_EQ(actions.y(), static_cast<int>(label->maxY()) + 4) << "under the label";
    test::screenshot(stage, QStringLiteral("inspector-pinned-at-top"));
}

TEST_F(InspectorViewsTest, PanelListsFiltersPinsAndShowsItsStates) {
    QWidget window;
    window.resize(760, 858);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* stage = new QWidget(&window);
    stage->setFixedWidth(404);
    stage->resize(404, 858);
    InspectorOverlay* overlay = overPicture(*stage);
    auto* scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    auto* panel = new InspectorPanel(model, model, model, model, model, *tool);
    scroll->setWidget(panel);
    row->addWidget(stage);
    row->addWidget(scroll);
    window.show();
    ASSERT_TRUE(test::settleUntil([&] { return source->reads > 0 && tool->root().has_value(); }));
    test::settleLayouts();

    ASSERT_EQ(source->reads, 1) << "showing the panel starts reading";
    EXPECT_EQ(panel->readingKey(), "sim#1#false");
    auto refs = [&] {
        std::vector<std::string> out;
        for (InspectorRowView* view : panel->rowViews()) {
            out.push_back(view->row().node.ref);
        }
        return out;
    };
    EXPECT_EQ(refs(),
              (std::vector<std::string>{"app", "window", "title", "email", "password", "signin", "apple"}));
    EXPECT_FALSE(panel->status()->isVisible());
    // A screen reader reads each row by its element's role and title, as the row draws them, with
    // the role as the row's description.
    auto readAloud = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (InspectorRowView* view : panel->rowViews()) {
            QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view);
            EXPECT_NE(read, nullptr);
            if (read) {
                out.emplace_back(read->text(QAccessible::Name).toStdString(),
                                 read->text(QAccessible::Description).toStdString());
            }
        }
        return out;
    };
    using Read = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(readAloud(), (Read{{"application Acme", "application"},
                                 {"window", "window"},
                                 {"staticText Welcome back", "staticText"},
                                 {"textField Email", "textField"},
                                 {"secureTextField Password", "secureTextField"},
                                 {"button Sign in", "button"},
                                 {"button Sign in with Apple", "button"}}));

    // A search filters; one that matches nothing says so.
    QTest::keyClicks(panel->searchField(), "sign");
    EXPECT_EQ(refs(), (std::vector<std::string>{"signin", "apple"}));
    EXPECT_EQ(readAloud(), (Read{{"button Sign in", "button"}, {"button Sign in with Apple", "button"}}));
    // A newer reading that renames an element renames its row, which stays the same view.
    InspectorRowView* signIn = panel->rowViews().front();
    source->tree.children[0].children[1].children[2].label = "Sign up";
    tool->reload();
    ASSERT_TRUE(test::settleUntil([&] { return source->reads == 2 && !tool->isLoading.get(); }));
    test::settle();
    EXPECT_EQ(panel->rowViews().front(), signIn);
    EXPECT_EQ(readAloud(), (Read{{"button Sign up", "button"}, {"button Sign in with Apple", "button"}}));
    QTest::keyClicks(panel->searchField(), "zzz");
    EXPECT_TRUE(panel->status()->isVisible());
    EXPECT_EQ(panel->statusText()->text(), QStringLiteral("Nothing matches."));
    panel->searchField()->clear();
    tool->setSearch("");

    // Inspecting shows the hint; pinning on the picture empties the search, marks the row and fills the card.
    panel->button(0)->click();
    EXPECT_TRUE(model.logged("toggleInspect"));
    tool->startInspecting();
    test::settle();
    ASSERT_TRUE(panel->selection()->isVisible());
    EXPECT_EQ(panel->selection()->text()->text().toStdString(), InspectSelectionCard::hint);
    tool->setSearch("apple");
    QTest::mouseClick(overlay, Qt::LeftButton, {}, QPoint(7 + 100, 7 + 366));
    test::settle();
    EXPECT_EQ(tool->search.get(), "");
    EXPECT_EQ(panel->searchField()->text(), QString());
    std::vector<InspectorRowView*> views = panel->rowViews();
    auto pinned = std::find_if(views.begin(), views.end(), [](InspectorRowView* v) { return v->isPinned(); });
    ASSERT_NE(pinned, views.end());
    EXPECT_EQ((*pinned)->row().node.ref, "signin");
    // A screen reader meets each row as a button, the pinned one selected.
    for (InspectorRowView* view : views) {
        QAccessibleInterface* read = QAccessible::queryAccessibleInterface(view);
        ASSERT_NE(read, nullptr);
        EXPECT_EQ(read->role(), QAccessible::Button) << view->row().node.ref;
        EXPECT_EQ(read->state().selected, view == *pinned) << view->row().node.ref;
    }
    EXPECT_EQ(panel->selection()->selectorButton()->text(), QStringLiteral("Copy selector"));
    EXPECT_EQ(panel->selection()->size()->text(), QStringLiteral("1026 \u00d7 156"));
    panel->selection()->frameButton()->click();
    test::settle();
    EXPECT_EQ(panel->selection()->frameButton()->text(), QStringLiteral("Copied"));
    QTest::mouseMove(overlay, QPoint(7 + 100, 7 + 224));
    test::settle();
    QImage shot = test::screenshot(window, QStringLiteral("inspector-panel"));
    EXPECT_FALSE(shot.isNull());

    // A click on a row copies its selector; its chevron folds it.
    auto rowOf = [&](const std::string& ref) -> InspectorRowView* {
        for (InspectorRowView* view : panel->rowViews()) {
            if (view->row().node.ref == ref) {
                return view;
            }
        }
        return nullptr;
    };
    ASSERT_TRUE(rowOf("email"));
    QTest::mouseClick(rowOf("email"), Qt::LeftButton, {}, QPoint(150, 11));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral(R"({"id":"login.email"})"));
    ASSERT_TRUE(rowOf("email")->isCopied());
    InspectorRowView* top = rowOf("window");
    ASSERT_TRUE(top);
    QTest::mouseClick(top, Qt::LeftButton, {}, top->disclosureRect().center().toPoint());
    EXPECT_EQ(refs(), (std::vector<std::string>{"app", "window"}));
    // The chevron is the row's second action for a screen reader, named for what it does now;
    // pressing the row copies its selector, as a click does.
    QAccessibleActionInterface* actions = QAccessible::queryAccessibleInterface(top)->actionInterface();
    ASSERT_NE(actions, nullptr);
    EXPECT_TRUE(actions->actionNames().contains(QStringLiteral("Expand")));
    actions->doAction(QStringLiteral("Expand"));
    EXPECT_EQ(refs().size(), 7U);
    EXPECT_TRUE(QAccessible::queryAccessibleInterface(top)->actionInterface()->actionNames().contains(
        QStringLiteral("Collapse")));
    QAccessibleInterface* title = QAccessible::queryAccessibleInterface(rowOf("title"));
    EXPECT_FALSE(title->actionInterface()->actionNames().contains(QStringLiteral("Collapse")));
    title->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              InspectorTree::selectorJSON(rowOf("title")->row().node, *tool->root()));

    // An unsupported device disables all three buttons with its reason, in the plain style.
    model.unsupported[shell::ControlFeature::inspector] = "This device doesn't offer this yet.";
    model.changed();
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(panel->button(i)->isEnabled()) << i;
    }
    // Hiding the panel stops reading and inspecting.
    scroll->hide();
    EXPECT_FALSE(tool->isInspecting.get());
    EXPECT_FALSE(panel->readingKey());
}

// The tree is read only while the panel's pane is the engaged one, and reading starts over when
// the picture turns between portrait and landscape.
TEST_F(InspectorViewsTest, PanelReadsOnlyWhileItsPaneIsEngaged) {
    bool engaged = false;
    Observable<int> paneChanges{0};
    PaneEngagement engagement{
        .isEngaged = [&] { return engaged; },
        .watch =
            [&](std::function<void()> changed) {
                return paneChanges.observe([changed = std::move(changed)](int) { changed(); });
            },
    };
    auto panel = std::make_unique<InspectorPanel>(model, model, model, model, model, *tool, engagement);
    panel->resize(360, 600);
    panel->show();
    test::settleLayouts();
    EXPECT_FALSE(panel->readingKey()) << "a pane that is not engaged reads nothing";
    EXPECT_EQ(source->reads, 0);

    engaged = true;
    paneChanges.set(1);
    ASSERT_TRUE(test::settleUntil([&] { return source->reads == 1; }));
    EXPECT_EQ(panel->readingKey(), "sim#1#false");

    model.picture = ShellSize{2532, 1170};
    model.changed();
    EXPECT_EQ(panel->readingKey(), "sim#1#true");
    ASSERT_TRUE(test::settleUntil([&] { return source->reads == 2; })) << "turning restarts reading";

    engaged = false;
    paneChanges.set(2);
    EXPECT_FALSE(panel->readingKey());
}

// A row of the tree the person points at or chooses outlines its element on the picture, as the
// picture itself does, whether or not the person is inspecting.
TEST_F(InspectorViewsTest, ARowOfTheTreeOutlinesItsElementOnThePicture) {
    QWidget window;
    window.resize(760, 858);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    QWidget* stage = new QWidget(&window);
    stage->setFixedWidth(404);
    InspectorOverlay* overlay = overPicture(*stage);
    auto* panel = new InspectorPanel(model, model, model, model, model, *tool);
    row->addWidget(stage);
    row->addWidget(panel);
    window.show();
    ASSERT_TRUE(test::settleUntil([&] { return !panel->rowViews().empty(); }));
    test::settleLayouts();
    InspectorRowView* signin = nullptr;
    for (InspectorRowView* view : panel->rowViews()) {
        if (view->row().node.ref == "signin") {
            signin = view;
        }
    }
    ASSERT_NE(signin, nullptr);
    ASSERT_FALSE(overlay->drawnHoveredRect());

    QTest::mouseMove(signin, QPoint(150, 11));
    test::settleUntil([&] { return tool->highlight.get() && overlay->drawnHoveredRect(); });
    ASSERT_TRUE(tool->highlight.get());
    EXPECT_EQ(tool->highlight.get()->ref, "signin");
    std::optional<ShellRect> outlined = overlay->drawnHoveredRect();
    ASSERT_TRUE(outlined) << "pointing at the row outlines the element";
    EXPECT_NEAR(outlined->x, 7 + 24, 1.5);
    EXPECT_NEAR(outlined->y, 7 + 340, 1.5);

    QTest::mouseClick(signin, Qt::LeftButton, {}, QPoint(150, 11));
    test::settleLayouts();
    EXPECT_TRUE(overlay->drawnHoveredRect() || overlay->drawnPinnedRect()) << "choosing it keeps the outline";
    test::screenshot(window, QStringLiteral("inspector-row-outlines-element"));
}

// Motion runs (instead of jumping, as in the tests above) on a clock the test moves.
class InspectorMotionTest : public InspectorViewsTest {
protected:
    InspectorMotionTest() {
        MotionValue::setInstant(false);
        ReducedMotion::force(false);
    }
    ~InspectorMotionTest() override {
        MotionValue::setInstant(true);
        ReducedMotion::force(std::nullopt);
    }
    MotionValue::Clock clock() {
        return [this] { return now; };
    }
    // A panel on the clock, shown in a pane `height` high that scrolls.
    InspectorPanel* shownPanel(QScrollArea& scroll, int height) {
        scroll.setWidgetResizable(true);
        scroll.resize(360, height);
        auto* panel = new InspectorPanel(model, model, model, model, model, *tool);
        scroll.setWidget(panel);
        panel->setMotionClock(clock());
        scroll.show();
        test::settleUntil([&] { return !panel->rowViews().empty(); });
        return panel;
    }
    // Moves the clock on, brings every motion of the view to it and lets layouts follow.
    template <typename View>
    void advance(View& view, double seconds) {
        now += seconds;
        for (MotionValue* value : view.motions()) {
            value->step();
        }
        test::settle();
    }
    double now = 100;
};

TEST_F(InspectorMotionTest, OverlayLayersFadeInGlideToTheNextElementAndFadeOutWhereTheyWere) {
    QWidget stage;
    stage.resize(404, 858);
    InspectorOverlay* overlay = overPicture(stage);
    overlay->setMotionClock(clock());
    stage.show();
    tool->startInspecting();
    ASSERT_TRUE(test::settleUntil([&] { return tool->root().has_value(); }));
    // One point of the phone per pixel, the picture at (7, 7).
    auto at = [](double x, double y) { return QPoint(static_cast<int>(7 + x), static_cast<int>(7 + y)); };
    enum Layer { pinnedOutline, hoverOutline, gapLines, sizeLabel, actionCallout };

    // Pointing at the button: its outline fades in where the button is.
    QTest::mouseMove(overlay, at(100, 366));
    advance(*overlay, 0.04);
    ASSERT_TRUE(overlay->drawnHoveredRect());
    EXPECT_EQ(overlay->drawnHoveredRect()->y, 7 + 340);
    EXPECT_GT(overlay->layerOpacities()[hoverOutline], 0);
    EXPECT_LT(overlay->layerOpacities()[hoverOutline], 1);
    advance(*overlay, 1);
    EXPECT_EQ(overlay->layerOpacities()[hoverOutline], 1);

    // On to the email field: the outline and the size label glide up to it; nothing fades.
    double labelFrom = overlay->labelRect()->y;
    QTest::mouseMove(overlay, at(100, 224));
    advance(*overlay, 0.06);
    EXPECT_LT(overlay->drawnHoveredRect()->y, 7 + 340);
    EXPECT_GT(overlay->drawnHoveredRect()->y, 7 + 200);
    EXPECT_LT(overlay->labelRect()->y, labelFrom);
    EXPECT_GT(overlay->labelRect()->y, 7 + 200 - 4 - 18);
    EXPECT_EQ(overlay->layerOpacities()[hoverOutline], 1);
    advance(*overlay, 1);
    EXPECT_EQ(overlay->drawnHoveredRect()->y, 7 + 200);

    // Pinned, then pointing at the button: the pinned outline, the gap line and the callout fade in.
    QTest::mouseClick(overlay, Qt::LeftButton, {}, at(100, 224));
    QTest::mouseMove(overlay, at(100, 366));
    advance(*overlay, 0.04);
    std::array<double, 5> shown = overlay->layerOpacities();
    for (Layer layer : {pinnedOutline, gapLines, actionCallout}) {
        EXPECT_GT(shown[layer], 0) << layer;
        EXPECT_LT(shown[layer], 1) << layer;
    }
    QImage shot = test::screenshot(stage, QStringLiteral("inspector-overlay-moving"));
    EXPECT_FALSE(shot.isNull());
    advance(*overlay, 1);
    EXPECT_EQ(overlay->layerOpacities(), (std::array<double, 5>{1, 1, 1, 1, 1}));

    // Copying swaps the button's symbol over a moment.
    InspectCopyButton* copy = overlay->actions()->selectorButton();
    QTest::mouseClick(copy, Qt::LeftButton);
    EXPECT_TRUE(copy->symbolMotion().isMoving());
    advance(*overlay, 1);
    EXPECT_FALSE(copy->symbolMotion().isMoving());
    EXPECT_TRUE(copy->isCopied());

    // Leaving the picture: the hover outline and the gap line fade out where they were; the pin stays.
    QTest::mouseMove(overlay, QPoint(2, 2));
    advance(*overlay, 0.04);
    ASSERT_TRUE(overlay->drawnHoveredRect());
    EXPECT_EQ(overlay->drawnHoveredRect()->y, 7 + 340);
    EXPECT_LT(overlay->layerOpacities()[hoverOutline], 1);
    EXPECT_LT(overlay->layerOpacities()[gapLines], 1);
    advance(*overlay, 1);
    EXPECT_FALSE(overlay->drawnHoveredRect());
    EXPECT_EQ(overlay->layerOpacities()[gapLines], 0);
    EXPECT_EQ(overlay->layerOpacities()[pinnedOutline], 1);

    // Reduced motion: outlines jump to their new element, and layers fade linearly over 0.12 s.
    ReducedMotion::force(true);
    QTest::mouseMove(overlay, at(100, 366));
    advance(*overlay, 0.06);
    EXPECT_NEAR(overlay->layerOpacities()[gapLines], 0.5, 1e-9);
    advance(*overlay, 0.06);
    QTest::mouseMove(overlay, at(100, 288));
    EXPECT_EQ(overlay->drawnHoveredRect()->y, 7 + 264) << "no glide";
}

TEST_F(InspectorMotionTest, PanelCardsComeDownFromTheTopAndTheTreeMovesWithThem) {
    QScrollArea scroll;
    InspectorPanel* panel = shownPanel(scroll, 700);
    ASSERT_FALSE(panel->rowViews().empty());
    auto treeTop = [&] { return panel->rowViews().front()->mapTo(panel, QPoint()).y(); };
    int before = treeTop();

    // The selection card comes down from above its place, which opens as it comes.
    tool->startInspecting();
    advance(*panel, 0.05);
    EXPECT_LT(panel->selection()->y(), 0);
    int partWay = treeTop();
    EXPECT_GT(partWay, before);
    EXPECT_FALSE(test::screenshot(scroll, QStringLiteral("inspector-card-coming")).isNull());
    advance(*panel, 1);
    EXPECT_EQ(panel->selection()->y(), 0);
    EXPECT_EQ(treeTop(), before + panel->selection()->height() + 6);
    EXPECT_LT(partWay, treeTop());

    // It leaves towards the top, fading, and the tree moves back up.
    tool->stopInspecting();
    advance(*panel, 0.05);
    EXPECT_TRUE(panel->selection()->isVisible());
    EXPECT_LT(panel->selection()->y(), 0);
    EXPECT_LT(panel->selectionMotion().look().opacity, 1);
    advance(*panel, 1);
    EXPECT_FALSE(panel->selection()->isVisible());
    EXPECT_EQ(treeTop(), before);

    // The recovery notice comes the same way and takes the place of every other status.
    tool->message.set("The device did not answer.");
    tool->isRecovering.set(true);
    advance(*panel, 0.05);
    EXPECT_TRUE(panel->recoveryNotice()->isVisible());
    EXPECT_LT(panel->recoveryNotice()->y(), 0);
    EXPECT_FALSE(panel->status()->isVisible());
    advance(*panel, 1);
    EXPECT_EQ(panel->recoveryNotice()->y(), 0);
    {
        // One row: a small spinner, 8 before its words, both centred on one line.
        QWidget* notice = panel->recoveryNotice();
        auto* spinner = notice->findChild<ProgressRing*>();
        auto* words = notice->findChild<QLabel*>();
        ASSERT_NE(spinner, nullptr);
        ASSERT_NE(words, nullptr);
        EXPECT_EQ(notice->findChild<QProgressBar*>(), nullptr);
        EXPECT_EQ(words->x(), spinner->geometry().right() + 1 + 8);
        EXPECT_NEAR(words->geometry().center().y(), spinner->geometry().center().y(), 1);
        EXPECT_EQ(spinner->x(), 14);
        EXPECT_EQ(notice->accessibleName(), QString::fromUtf8("Recovering accessibility\u2026"));
        test::screenshot(*panel, "inspector-recovering");
    }
    tool->isRecovering.set(false);
    advance(*panel, 1);
    EXPECT_FALSE(panel->recoveryNotice()->isVisible());
    EXPECT_TRUE(panel->status()->isVisible()) << "the message shows again";

    // Reduced motion: the card only fades, linearly.
    ReducedMotion::force(true);
    tool->startInspecting();
    advance(*panel, 0.06);
    EXPECT_EQ(panel->selection()->y(), 0);
    EXPECT_NEAR(panel->selectionMotion().look().opacity, 0.5, 1e-9);
}

TEST_F(InspectorMotionTest, RowsKeepTheirViewsAndChangeFillMarkChevronAndScrollWithTheSpring) {
    QScrollArea scroll;
    InspectorPanel* panel = shownPanel(scroll, 160);
    auto rowOf = [&](const std::string& ref) -> InspectorRowView* {
        for (InspectorRowView* view : panel->rowViews()) {
            if (view->row().node.ref == ref) {
                return view;
            }
        }
        return nullptr;
    };
    InspectorRowView* email = rowOf("email");
    ASSERT_TRUE(email);

    // Hovering fills the row over a moment.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(email, &enter);
    advance(*panel, 0.04);
    EXPECT_GT(email->shownFill().alpha(), 0);
    EXPECT_LT(email->shownFill().alpha(), ShellStyle::hoverFill().alpha());
    advance(*panel, 1);
    EXPECT_EQ(email->shownFill(), ShellStyle::hoverFill());

    // A click copies: the same view shows its check mark growing in from 0.9 as it fades in.
    QTest::mouseClick(email, Qt::LeftButton, {}, QPoint(150, 11));
    ASSERT_EQ(rowOf("email"), email) << "a new listing keeps the element's row";
    advance(*panel, 0.04);
    StageMotion::Look mark = email->copiedLook();
    EXPECT_GT(mark.scale, 0.9);
    EXPECT_LT(mark.scale, 1);
    EXPECT_GT(mark.opacity, 0);
    EXPECT_LT(mark.opacity, 1);
    advance(*panel, 1);
    EXPECT_EQ(email->copiedLook(), (StageMotion::Look{1, 1, 0}));

    // Pinned while hovered, the row heads for the pinned fill, and the pane scrolls to it.
    QScrollBar* bar = scroll.verticalScrollBar();
    ASSERT_EQ(bar->value(), 0);
    tool->pin(rowOf("apple")->row().node);
    advance(*panel, 0.04);
    int scrolled = bar->value();
    EXPECT_GT(scrolled, 0);
    advance(*panel, 1);
    EXPECT_GT(bar->value(), scrolled) << "the scroll glides to the pinned row";
    EXPECT_EQ(rowOf("apple")->shownFill(), ShellStyle::withAlpha(ShellStyle::accent(), 0.22));

    // Folding turns the chevron with the spring; under reduced motion at once.
    InspectorRowView* window = rowOf("window");
    ASSERT_EQ(window->chevronAngle(), 90);
    QTest::mouseClick(window, Qt::LeftButton, {}, window->disclosureRect().center().toPoint());
    ASSERT_EQ(rowOf("window"), window);
    advance(*panel, 0.04);
    EXPECT_GT(window->chevronAngle(), 0);
    EXPECT_LT(window->chevronAngle(), 90);
    advance(*panel, 1);
    EXPECT_EQ(window->chevronAngle(), 0);
    ReducedMotion::force(true);
    QTest::mouseClick(window, Qt::LeftButton, {}, window->disclosureRect().center().toPoint());
    EXPECT_EQ(window->chevronAngle(), 90);
}

TEST_F(InspectorViewsTest, EscapeEndsInspectingAndPlainKeysStopAtTheWindow) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.resize(200, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(
        test::settleUntil([&] { return window.windowHandle()->isExposed() && window.isActiveWindow(); }));
    QtInspectInput input;
    int left = 0;
    input.pause(nullptr, [&left] { ++left; });

    window.setFocus();
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape, Qt::ControlModifier);
    EXPECT_EQ(left, 0) << "a shortcut passes";
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(left, 1);
    field->setFocus();
    test::settle();
    QTest::keyClick(window.windowHandle(), Qt::Key_A);
    EXPECT_EQ(field->text(), QStringLiteral("a")) << "typing into a focused view goes on";
    input.resume();
    QTest::keyClick(window.windowHandle(), Qt::Key_Escape);
    EXPECT_EQ(left, 1) << "resumed: Escape is the window's again";

    // Watching: a stale number leaves the current watch alone.
    std::int64_t first = input.watch([] { return nullptr; }, [] {});
    std::int64_t second = input.watch([] { return nullptr; }, [] {});
    EXPECT_EQ(second, first + 1);
}

} // namespace
} // namespace obrisk
