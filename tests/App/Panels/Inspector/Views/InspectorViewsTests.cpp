#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Panels/Inspector/Views/InspectorOverlay.h"
#include "App/Panels/Inspector/Views/InspectorPanel.h"
#include "App/Panels/Inspector/Views/QtInspectInput.h"
#include "App/Shell/ViewModel/FakeShellModel.h"
#include "App/Shell/Views/QtMainExecutor.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/ToolButton.h"

#include "InspectorNodes.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QClipboard>
#include <QHBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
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
        model.shownPhase = shell::ConnectionPhase::live();
        model.selected = "sim";
    }

    // One for the whole program: work a test leaves queued runs on it after the test.
    static QtMainExecutor& mainExecutor() {
        static QtMainExecutor executor;
        return executor;
    }
    ~InspectorViewsTest() override { test::settle(20); }

    QtMainExecutor& main = mainExecutor();
    std::shared_ptr<TreeSource> source = std::make_shared<TreeSource>();
    std::shared_ptr<InspectorTool> tool = std::make_shared<InspectorTool>(main);
    test::FakeShellModel model;
};

TEST_F(InspectorViewsTest, OverlayOutlinesPinsMeasuresAndCopies) {
    QWidget stage;
    stage.resize(404, 858);
    auto* picture = new PictureStandIn(&stage);
    picture->setGeometry(stage.rect());
    auto* overlay = new InspectorOverlay(
        *tool,
        [] {
            return ShellSize{1170, 2532};
        },
        &stage);
    overlay->setGeometry(stage.rect());
    stage.show();
    tool->startInspecting();
    test::settle(50);
    ASSERT_TRUE(tool->root()) << "the overlay keeps reading while no panel does";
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

TEST_F(InspectorViewsTest, PanelListsFiltersPinsAndShowsItsStates) {
    QWidget window;
    window.resize(760, 858);
    auto* row = new QHBoxLayout(&window);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    QWidget* stage = new QWidget(&window);
    stage->setFixedWidth(404);
    auto* picture = new PictureStandIn(stage);
    picture->setGeometry(0, 0, 404, 858);
    auto* overlay = new InspectorOverlay(
        *tool,
        [] {
            return ShellSize{1170, 2532};
        },
        stage);
    overlay->setGeometry(0, 0, 404, 858);
    auto* scroll = new QScrollArea(&window);
    scroll->setWidgetResizable(true);
    auto* panel = new InspectorPanel(model, *tool);
    scroll->setWidget(panel);
    row->addWidget(stage);
    row->addWidget(scroll);
    window.show();
    test::settle(50);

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

    // A search filters; one that matches nothing says so.
    QTest::keyClicks(panel->searchField(), "sign");
    EXPECT_EQ(refs(), (std::vector<std::string>{"signin", "apple"}));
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

TEST_F(InspectorViewsTest, EscapeEndsInspectingAndPlainKeysStopAtTheWindow) {
    QWidget window;
    auto* field = new QLineEdit(&window);
    window.resize(200, 100);
    window.show();
    QApplication::setActiveWindow(&window);
    test::settle(20);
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
