/*
 * Drives the shared pane controls with synthetic clicks, keys and pointer events in a shown
 * window, then reads back their geometry, look and callbacks. `Shown` hosts a control, and
 * `settle` runs between a change and the checks that depend on layout or focus. Motion is made
 * repeatable by a hand-driven clock: a test turns instant motion off, hands the control a lambda
 * over a local `now`, advances `now` and calls `step()`. The instant and reduced-motion switches
 * are static and outlive a test, so a test that changes them sets them back at its end. The last
 * test paints a card full of controls and keeps a picture of it.
 */
#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HoverRow.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Panes/Views/SectionPathText.h"
#include "QtTestApp.h"

#include <QApplication>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using test::qtApplication;
using test::settle;

enum class Level { info, debug, trace };

// A window holding the control under test, shown and active so clicks and keys reach it.
struct Shown {
    // Qt needs the application object before the first QWidget is built. Members are initialised
    // in the order they are declared, so `app` has to stay above `window`.
    QApplication& app = qtApplication();
    QWidget window;
    Shown() { window.resize(320, 240); }
    template <class W>
    W* place(W* widget, QRect at = QRect(10, 10, 240, 26)) {
        // The window becomes the owner and deletes the widget along with itself, which is why the
        // tests can pass in a bare `new` and never delete it.
        widget->setParent(&window);
        widget->setGeometry(at);
        widget->show(); // a child added to a shown window stays hidden until shown
        window.show();
        QApplication::setActiveWindow(&window);
        settle();
        return widget;
    }
};

// Hands the enter or leave event directly to the widget, so the real cursor plays no part.
// sendEvent returns after the event was handled, so the look can be read on the next line.
void hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), widget->mapToGlobal(QPointF(2, 2)),
                          widget->mapToGlobal(QPointF(2, 2)));
        QApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(widget, &leave);
    }
}

TEST(PaneSegments, ClickingAnOptionChoosesItsValueAndMovesTheThumbThere) {
    Shown shown;
    auto* picker = shown.place(
        new PaneSegmentsOf<Level>(QStringLiteral("Level"), {{Level::info, QStringLiteral("Info")},
                                                            {Level::debug, QStringLiteral("Debug")},
                                                            {Level::trace, QStringLiteral("Trace")}}));
    std::vector<Level> chosen;
    // The callback is in place before setSelection(info), yet the list checked below holds only
    // `trace`: a selection made by code is not reported, only one made by a click.
    picker->onSelect = [&](const Level& level) { chosen.push_back(level); };
    picker->setSelection(Level::info);
    EXPECT_EQ(picker->accessibleName(), "Level");
    // The thumb is a rectangle of fractions, while a button's geometry is whole pixels.
    // toAlignedRect widens it to the smallest whole-pixel rectangle that contains it, so the two
    // can be compared exactly.
    EXPECT_EQ(picker->thumbRect().toAlignedRect(), picker->optionButton(0)->geometry());

    QTest::mouseClick(picker->optionButton(2), Qt::LeftButton);
    EXPECT_EQ(chosen, std::vector<Level>{Level::trace});
    EXPECT_TRUE(picker->optionButton(2)->isChecked());
    EXPECT_FALSE(picker->optionButton(0)->isChecked());
    EXPECT_EQ(picker->thumbRect().toAlignedRect(), picker->optionButton(2)->geometry());
    // The options share the width equally, 2 points apart inside 2 points of padding.
    EXPECT_EQ(picker->optionButton(0)->width(), picker->optionButton(2)->width());
    // QRect::right() is x + width - 1, hence the extra 1 to get the real gap. At 240 wide, 4 of
    // padding and 4 of gaps leave 232 for three options, about 77.3 each, so a gap may be off by a
    // pixel after rounding.
    EXPECT_NEAR(picker->optionButton(1)->x() - picker->optionButton(0)->geometry().right() - 1, 2, 1);

    // The chosen option again: the same value once more, nothing else changes.
    QTest::mouseClick(picker->optionButton(2), Qt::LeftButton);
    EXPECT_EQ(chosen, (std::vector<Level>{Level::trace, Level::trace}));
    EXPECT_EQ(picker->selectedIndex(), 2U);
}

TEST(PaneSegments, AValueOfNoOptionDrawsNoThumbAndADisabledPickerIgnoresClicks) {
    Shown shown;
    auto* picker = shown.place(new PaneSegmentsOf<int>(
        QStringLiteral("Turn"), {{0, QStringLiteral("Upright"), QStringLiteral("iphone")},
                                 {90, QStringLiteral("Left"), QStringLiteral("iphone"), -90}}));
    int clicks = 0;
    picker->onSelect = [&](const int&) { ++clicks; };
    // 45 is neither 0 nor 90. The picker accepts it without choosing the nearest option: no button
    // is checked, the thumb is empty and the selected index is nullopt.
    picker->setSelection(45);
    EXPECT_TRUE(picker->thumbRect().isEmpty());
    EXPECT_FALSE(picker->optionButton(0)->isChecked() || picker->optionButton(1)->isChecked());
    // A symbol option still carries its title as tooltip and name.
    EXPECT_EQ(picker->optionButton(1)->toolTip(), "Left");
    EXPECT_EQ(picker->optionButton(1)->accessibleName(), "Left");

    picker->setEnabled(false);
    QTest::mouseClick(picker->optionButton(1), Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_EQ(picker->selectedIndex(), std::nullopt);

    // A picker without options is allowed. It keeps the usual height of 26, so a row holding it
    // does not collapse, and it has no thumb to draw.
    auto* empty = shown.place(new PaneSegments(QStringLiteral("Nothing"), {}), QRect(10, 60, 100, 26));
    EXPECT_EQ(empty->sizeHint().height(), 26);
    EXPECT_TRUE(empty->thumbRect().isEmpty());
    // The collector has to exist before the grabs, because grab() paints at once and a painter
    // warning would be raised during that call. Both the empty picker and the one with no
    // selection are painted.
    test::ToolkitMessages warnings({"QPainter"});
    empty->grab();
    picker->grab();
    EXPECT_TRUE(warnings.kept().empty());
}

TEST(PaneSegments, UnderReducedMotionTheThumbFadesAcrossInsteadOfSliding) {
    Shown shown;
    auto* picker = shown.place(new PaneSegmentsOf<int>(
        QStringLiteral("Quality"), {{1, QStringLiteral("Low")}, {2, QStringLiteral("High")}}));
    // Chosen while motion is still instant, so the thumb is at rest on the first option before the
    // timed part begins. With the next line moved above this one, the test would start in the
    // middle of a movement.
    picker->setSelection(1);
    MotionValue::setInstant(false);
    ReducedMotion::force(true);
    double now = 10;
    picker->thumbMotion().setClock([&] { return now; });
    picker->setSelection(2);
    // No time has passed yet, so the old option still has the whole thumb. Only the opacities are
    // animated: the rectangle already stands at the new option.
    EXPECT_DOUBLE_EQ(picker->thumbOpacity(0), 1);
    EXPECT_DOUBLE_EQ(picker->thumbOpacity(1), 0);
    EXPECT_EQ(picker->thumbRect().toAlignedRect(), picker->optionButton(1)->geometry()); // it never slides
    // After 0.06 s each option has half the thumb. The next step brings the total to 0.13 s, past
    // the end of the fade, so the values are exactly 0 and 1 and need no tolerance.
    now += 0.06;
    picker->thumbMotion().step();
    EXPECT_NEAR(picker->thumbOpacity(0), 0.5, 0.01);
    EXPECT_NEAR(picker->thumbOpacity(1), 0.5, 0.01);
    now += 0.07;
    picker->thumbMotion().step();
    EXPECT_DOUBLE_EQ(picker->thumbOpacity(0), 0);
    EXPECT_DOUBLE_EQ(picker->thumbOpacity(1), 1);

    // With motion on, the one thumb glides between the two options.
    ReducedMotion::force(false);
    // The thumb now travels back from the second option to the first. The check 0.1 s later asks
    // only for a place strictly between the two, which does not tie the test to the exact curve of
    // the spring.
    picker->setSelection(1);
    now += 0.1;
    picker->thumbMotion().step();
    QRectF between = picker->thumbRect();
    EXPECT_GT(between.x(), picker->optionButton(0)->x());
    EXPECT_LT(between.x(), picker->optionButton(1)->x());
    // Later tests read thumbs and heights right after a change and count on instant motion. A
    // failed EXPECT does not leave the test, so these two lines still run after one.
    MotionValue::setInstant(true);
    ReducedMotion::force(std::nullopt);
}

// A row's hover fill comes in and goes with the pointer: linearly in 0.12 s under reduced motion,
// on the quick spring otherwise.
TEST(HoverRow, TheHoverFillFollowsThePointerWithMotion) {
    Shown shown;
    auto* row = shown.place(new HoverRow());
    MotionValue::setInstant(false);
    ReducedMotion::force(true);
    double now = 10;
    row->hoverMotion().setClock([&] { return now; });
    row->setHovering(true);
    EXPECT_TRUE(row->hovering());
    // setHovering changes the state at once but only starts the fill, so `hovering()` is already
    // true while the value is still 0 until a step moves it.
    EXPECT_DOUBLE_EQ(row->hoverMotion().value(), 0) << "the fill came at once";
    // Half of the 0.12 s gives 0.5. The following 0.07 s makes 0.13 s in all, beyond the end, and
    // the value stops at exactly 1.
    now += 0.06;
    row->hoverMotion().step();
    EXPECT_NEAR(row->hoverMotion().value(), 0.5, 0.01);
    now += 0.07;
    row->hoverMotion().step();
    EXPECT_DOUBLE_EQ(row->hoverMotion().value(), 1);
    ReducedMotion::force(false);
    row->setHovering(false);
    EXPECT_TRUE(row->hoverMotion().isMoving()) << "the fill went at once";
    MotionValue::setInstant(true);
    ReducedMotion::force(std::nullopt);
}

TEST(PaneField, TypingReportsTheTextAndASearchFieldClearsItWithItsButton) {
    Shown shown;
    auto* search = shown.place(
        new PaneField({.placeholder = QStringLiteral("Filter"), .kind = PaneField::Kind::search}));
    QString reported = QStringLiteral("untouched");
    search->onTextChanged = [&](const QString& text) { reported = text; };
    ASSERT_NE(search->clearButton(), nullptr);
    // A search field has its clear button from the start and hides it while there is no text. A
    // plain field has none at all, so clearButton() is null there and callers must check for it.
    EXPECT_FALSE(search->clearButton()->isVisible());
    // Without a label the placeholder serves as the accessible name. The plain field below has
    // both, and there the label wins.
    EXPECT_EQ(search->editor()->accessibleName(), "Filter");

    QTest::keyClicks(search->editor(), QStringLiteral("wifi"));
    EXPECT_EQ(reported, "wifi");
    EXPECT_TRUE(search->clearButton()->isVisible());
    EXPECT_EQ(search->clearButton()->toolTip(), "Clear");
    EXPECT_EQ(search->clearButton()->accessibleName(), "Clear");
    // Clearing goes through the same callback as typing, with an empty text, so an owner that
    // filters by the reported text needs no separate signal for the button.
    QTest::mouseClick(search->clearButton(), Qt::LeftButton);
    EXPECT_EQ(reported, "");
    EXPECT_EQ(search->text(), "");
    EXPECT_FALSE(search->clearButton()->isVisible());

    auto* plain = shown.place(
        new PaneField({.placeholder = QStringLiteral("Name"), .label = QStringLiteral("Device name")}),
        QRect(10, 60, 240, 26));
    QTest::keyClicks(plain->editor(), QStringLiteral("Pixel"));
    EXPECT_EQ(plain->clearButton(), nullptr);
    EXPECT_EQ(plain->editor()->accessibleName(), "Device name");
}

TEST(PaneField, FocusEscapeSubmitAndTheErrorLine) {
    Shown shown;
    auto* field = shown.place(new PaneField({.placeholder = QStringLiteral("Host")}), QRect(10, 10, 240, 60));
    field->setFocused(false); // the window gave its only field the focus as it opened
    settle();
    // Recording starts after the focus from opening was dropped and settled. Otherwise that first
    // loss would stand in the list and the check for exactly one gain and one loss would fail.
    std::vector<bool> focusChanges;
    int submits = 0;
    field->onFocusChange = [&](bool focused) { focusChanges.push_back(focused); };
    field->onSubmit = [&] { ++submits; };

    field->setFocused(true);
    settle();
    EXPECT_TRUE(field->isFocused());
    EXPECT_EQ(field->look().outline, ControlTints::focusRing);
    // Return submits and keeps the focus. Escape is what gives it up: the list below has a single
    // `false`, and it comes after both keys.
    QTest::keyClick(field->editor(), Qt::Key_Return);
    EXPECT_EQ(submits, 1);
    QTest::keyClick(field->editor(), Qt::Key_Escape);
    settle();
    EXPECT_FALSE(field->isFocused());
    EXPECT_EQ(focusChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(field->look().outline, ControlTints::hairline);

    // An error outlines the box in red even while focused, and reads verbatim under it.
    QTest::mouseClick(field->editor(), Qt::LeftButton);
    field->setError(QStringLiteral("Use host:port, like 10.0.0.2:5555."));
    settle();
    EXPECT_TRUE(field->isFocused());
    EXPECT_EQ(field->look().outline, ControlTints::error);
    EXPECT_DOUBLE_EQ(field->look().outlineWidth, 1.5);
    EXPECT_TRUE(field->errorLabel()->isVisible());
    EXPECT_EQ(field->errorLabel()->text(), "Use host:port, like 10.0.0.2:5555.");
    EXPECT_EQ(field->errorLabel()->font().pixelSize(), 11);
    // The field still has the focus, so taking the error away brings back the focus ring and not
    // the hairline. The order is error first, then focus, then the resting outline.
    field->setError(std::nullopt);
    settle();
    EXPECT_FALSE(field->errorLabel()->isVisible());
    EXPECT_EQ(field->look().outline, ControlTints::focusRing);

    field->setEnabled(false);
    // A disabled field ignores the pointer and keeps its resting fill, unlike the drop-down tested
    // further down, which takes the hover fill even when disabled.
    hover(field->box(), true);
    EXPECT_EQ(field->look().fill, ControlTints::fill);
    EXPECT_DOUBLE_EQ(field->look().opacity, 0.45);
}

TEST(PaneField, AVerticalFieldGrowsWithItsTextBetweenItsLeastAndMostLines) {
    Shown shown;
    auto* field = shown.place(
        new PaneField(
            {.placeholder = QStringLiteral("Note"), .vertical = true, .minLines = 3, .maxLines = 6}),
        QRect(10, 10, 240, 200));
    // The text is still empty here, so this height comes from `minLines` alone.
    int three = field->editor()->height();
    field->setText(QStringLiteral("1\n2\n3\n4\n5"));
    settle();
    int five = field->editor()->height();
    // Nine lines are more than `maxLines`, so the editor stops growing at six.
    field->setText(QStringLiteral("1\n2\n3\n4\n5\n6\n7\n8\n9"));
    settle();
    int most = field->editor()->height();
    EXPECT_GT(five, three);
    EXPECT_GT(most, five);
    EXPECT_EQ(most - three, (five - three) * 3 / 2);
    // Four points of room above and below the text inside the box.
    EXPECT_EQ(field->box()->height() - field->editor()->height(), 8);
}

// A drop-down as wide as it asks to be draws its whole value, short or long; only a value past its
// widest is shortened.
TEST(PaneOptions, AtItsOwnWidthTheValueIsDrawnWhole) {
    Shown shown;
    for (const char* value : {"16", "4", "Automatic", "No limit", "Keep current", "iPhone 16 (iOS 18.2)"}) {
        auto* options = shown.place(new PaneOptionsOf<int>({{1, QString::fromUtf8(value)}}));
        options->setSelection(1);
        // The text drawn depends on the width the control has at that moment, so it must first get
        // the width it asks for. `place` gave it 240, which says nothing about its own wish.
        options->resize(options->sizeHint());
        EXPECT_EQ(options->shownText(), QString::fromUtf8(value)) << value;
    }
    // Eighty wide letters go past the upper limit of the size hint, so here even the control's own
    // width is too small and the value ends up with an ellipsis, the character U+2026.
    auto* options = shown.place(new PaneOptionsOf<int>({{1, QString(80, QLatin1Char('w'))}}));
    options->setSelection(1);
    options->resize(options->sizeHint());
    EXPECT_TRUE(options->shownText().contains(QChar(0x2026))) << "a value wider than the widest drop-down";
}

TEST(PaneOptions, ShowsTheFirstMatchingLabelAndChoosingAnItemSelectsItsValue) {
    Shown shown;
    auto* options = shown.place(new PaneOptionsOf<int>({{1, QStringLiteral("Low")},
                                                        {2, QStringLiteral("Medium")},
                                                        {2, QStringLiteral("Also medium")},
                                                        {3, QStringLiteral("High")}}));
    std::vector<int> chosen;
    options->onSelect = [&](const int& value) { chosen.push_back(value); };
    // No option has the value 7. The control then shows an empty text and checks no item in the
    // menu, instead of falling back to the first option.
    options->setSelection(7);
    EXPECT_EQ(options->valueText(), "");
    QMenu* menu = options->buildMenu();
    ASSERT_EQ(menu->actions().size(), 4);
    for (QAction* item : menu->actions()) {
        EXPECT_FALSE(item->isChecked()) << item->text().toStdString();
    }

    // Two options share the value 2. Lookup stops at the first, so "Medium" is shown and only its
    // item is checked, although "Also medium" would match as well.
    options->setSelection(2);
    EXPECT_EQ(options->valueText(), "Medium");
    menu = options->buildMenu();
    EXPECT_TRUE(menu->actions()[1]->isChecked());
    EXPECT_FALSE(menu->actions()[2]->isChecked());
    // Triggering an item stands for the user's choice: it selects the value and reports it. The
    // earlier setSelection calls left no trace in `chosen`.
    menu->actions()[3]->trigger();
    EXPECT_EQ(chosen, std::vector<int>{3});
    EXPECT_EQ(options->valueText(), "High");

    // A disabled drop-down still follows the pointer with its fill.
    options->setEnabled(false);
    hover(options, true);
    EXPECT_EQ(options->look().fill, ControlTints::hoverFill);
    EXPECT_DOUBLE_EQ(options->look().opacity, 0.45);
}

TEST(ControlSection, AReasonSwitchesTheControlsOffAndPicksTheFootnote) {
    Shown shown;
    auto* section = new ControlSection(QStringLiteral("Location"));
    int clicks = 0;
    auto* apply = new PaneButton(QStringLiteral("Apply"), ButtonKind::secondary);
    QObject::connect(apply, &QAbstractButton::clicked, [&] { ++clicks; });
    // The row names the control it holds after its own title, so the button's accessible name
    // becomes "Send" while its visible text stays "Apply".
    section->addControl(new ControlRow(QStringLiteral("Send"), apply));
    shown.place(section, QRect(10, 10, 280, 120));

    // The reason alone switches the controls off, and `explains` decides only which text the
    // footnote shows. Here it is false, so the result is shown although the controls are disabled.
    // The heading is outside the disabled content and stays enabled.
    section->setState({.reason = "Needs a booted simulator.", .result = "Sent.", .explains = false});
    settle();
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(clicks, 0);
    EXPECT_FALSE(section->content()->isEnabled());
    EXPECT_TRUE(section->heading()->isEnabled());
    EXPECT_EQ(section->footnote()->text(), "Sent.");
    EXPECT_EQ(apply->accessibleName(), "Send");

    section->setState({.reason = "Needs a booted simulator.", .result = "Sent.", .explains = true});
    settle();
    EXPECT_EQ(section->footnote()->text(), "Needs a booted simulator.");
    // An empty state has no reason and no result: the controls come back on and the footnote is
    // hidden, not left as a blank line. The count of 1 below also shows that the earlier click was
    // dropped, not held back.
    section->setState({});
    settle();
    EXPECT_FALSE(section->footnote()->isVisible());
    QTest::mouseClick(apply, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
}

// An archive folder's 64-digit name is longer than a pane's line: it wraps inside the column (which
// a plain label cannot do, and so widened the whole pane past its edge), the height follows the wrapped
// lines, and the text read back is the text as set.
TEST(SectionPathText, ARunLongerThanTheLineWrapsInsideTheColumn) {
    // Called so that the application exists before `column`, the first widget. The returned
    // reference itself is not needed.
    QApplication& app = qtApplication();
    (void)app;
    QWidget column;
    auto* layout = new QVBoxLayout(&column);
    auto* caption = new QLabel(QStringLiteral("Keep a verified copy on another volume."), &column);
    caption->setWordWrap(true);
    layout->addWidget(caption);
    auto* path = new SectionPathText(&column);
    layout->addWidget(path);
    const QString saved = QStringLiteral("Verified archive saved at /mnt/backup/storage-archive-") +
                          QString(64, QLatin1Char('7')) + QStringLiteral(".");
    path->setText(saved);
    column.resize(220, 200);
    column.show();
    settle();
    // The minimum size hint is what counts in a layout: a child whose least width exceeds 220
    // would push the column wider, whatever size was set by resize().
    EXPECT_LE(column.minimumSizeHint().width(), 220) << "the path asks for more than the column";
    EXPECT_LE(path->width(), 220);
    // The saved text is far wider than 220, so at least three line heights are expected. The bound
    // is a minimum because the exact number of lines depends on the font.
    EXPECT_GE(path->height(), 3 * path->fontMetrics().height()) << "the path was not wrapped";
    EXPECT_EQ(path->text(), saved);

    // Wider, the same text takes fewer lines.
    const int narrow = path->height();
    column.resize(900, 200);
    settle();
    EXPECT_LT(path->height(), narrow);
}

TEST(HudViews, ConfirmAnswersEscapeAndItsButtonsAndEmptyStatesSetTheirTitlesByDetail) {
    Shown shown;
    int cancels = 0;
    int confirms = 0;
    auto* confirm = shown.place(new HudConfirm(
                                    QStringLiteral("Erase all content and settings?"),
                                    QStringLiteral("Erase"), [&] { ++cancels; }, [&] { ++confirms; }),
                                QRect(10, 10, 280, 80));
    EXPECT_EQ(confirm->cancelButton()->text(), "Cancel");
    EXPECT_EQ(confirm->confirmButton()->text(), "Erase");
    EXPECT_EQ(confirm->confirmButton()->kind(), ButtonKind::secondary);
    QTest::mouseClick(confirm->confirmButton(), Qt::LeftButton);
    // The key goes to the window, not to the strip, so the strip answers Escape without holding
    // the focus. The separate counters show that confirming does not also cancel.
    QTest::keyClick(&shown.window, Qt::Key_Escape);
    EXPECT_EQ(confirms, 1);
    EXPECT_EQ(cancels, 1);

    // Without a detail line the title is small and of normal weight, and detailLabel() is null.
    // With one, as in `full` below, the title grows to 13 pixels and semi-bold to stand out above
    // it.
    HudEmpty bare(QStringLiteral("tray"), QStringLiteral("No logs yet."));
    EXPECT_EQ(bare.titleLabel()->font().pixelSize(), 12);
    EXPECT_EQ(bare.titleLabel()->font().weight(), QFont::Normal);
    EXPECT_EQ(bare.detailLabel(), nullptr);
    int runs = 0;
    HudEmpty full(QStringLiteral("tray"), QStringLiteral("No device"),
                  QStringLiteral("Start one to see it here."),
                  HudEmpty::Action{QStringLiteral("Start"), [&] { ++runs; }});
    EXPECT_EQ(full.titleLabel()->font().pixelSize(), 13);
    EXPECT_EQ(full.titleLabel()->font().weight(), QFont::DemiBold);
    EXPECT_EQ(full.detailLabel()->text(), "Start one to see it here.");
    full.actionButton()->click();
    EXPECT_EQ(runs, 1);
}

// The confirmation strip and a section's footnote come in from their top edge with a fade and
// leave the same way; under reduced motion they only fade.
TEST(HudViews, ConfirmStripAndFootnoteSlideInFromTheTopWithAFadeOrOnlyFadeWhenReduced) {
    struct Case {
        const char* name;
        bool reduced;
        bool footnote; // else the confirmation strip
    };
    for (Case c : {Case{"strip", false, false}, Case{"strip, reduced", true, false},
                   Case{"footnote", false, true}, Case{"footnote, reduced", true, true}}) {
        SCOPED_TRACE(c.name);
        Shown shown;
        // Both cases are driven through this one pointer. The confirmation strip is itself a
        // TopEdgeSlide, while a section only holds one for its footnote.
        TopEdgeSlide* slide = nullptr;
        ControlSection* section = nullptr;
        if (c.footnote) {
            section = shown.place(new ControlSection(QStringLiteral("Location")), QRect(10, 10, 280, 120));
            slide = section->footnoteSlide();
        } else {
            slide = shown.place(
                new HudConfirm(
                    QStringLiteral("Erase all content and settings?"), QStringLiteral("Erase"), [] {}, [] {}),
                QRect(10, 10, 280, 80));
            // The strip is visible once placed, whereas the footnote is hidden until there is
            // text. Hiding the strip while motion is instant gives both cases the same start.
            slide->setShown(false);
        }
        settle();
        ASSERT_FALSE(slide->isVisible());
        auto show = [&](bool on) {
            // A footnote is not shown or hidden directly: it follows the section's state, in by a
            // result and out by an empty state.
            if (section != nullptr) {
                section->setState(on ? SectionLook::Input{.result = "Sent."} : SectionLook::Input{});
            } else {
                slide->setShown(on);
            }
            settle(); // the holder is laid out before the first step
        };
        // The opacity effect exists only while the slide moves. At rest there is none, which means
        // fully opaque, so a missing effect is read as 1.
        auto opacity = [&] {
            auto* fade = qobject_cast<QGraphicsOpacityEffect*>(slide->graphicsEffect());
            return fade != nullptr ? fade->opacity() : 1.0;
        };

        ReducedMotion::force(c.reduced);
        MotionValue::setInstant(false);
        double now = 0;
        slide->motion().value().setClock([&now] { return now; });
        show(true);
        // A step with the clock still at 0 puts the first frame in place. For a slide 20 high the
        // body then stands at y -20, or at 0 under reduced motion, and is nearly transparent in
        // both cases.
        slide->motion().value().step();
        EXPECT_TRUE(slide->isVisible());
        int height = slide->height();
        // The checks half-way need room between -height and 0, so a collapsed slide ends the test
        // here.
        ASSERT_GT(height, 8);
        EXPECT_LT(opacity(), 0.05) << "it starts transparent";
        EXPECT_EQ(slide->body()->y(), c.reduced ? 0 : -height) << "a whole height above, or in place";
        now = 0.06;
        slide->motion().value().step();
        EXPECT_GT(opacity(), 0.05);
        EXPECT_LT(opacity(), 0.95);
        if (c.reduced) {
            EXPECT_EQ(slide->body()->y(), 0);
        } else {
            EXPECT_GT(slide->body()->y(), -height);
            EXPECT_LT(slide->body()->y(), 0) << "on its way down";
        }
        // Far longer than the movement lasts, so the spring has come to rest and the body can be
        // compared with the slide's rectangle exactly.
        now = 5;
        slide->motion().value().step();
        EXPECT_EQ(slide->body()->geometry(), slide->rect()) << "at rest in place";
        EXPECT_EQ(slide->graphicsEffect(), nullptr) << "at rest it draws without a fade";

        show(false);
        // Leaving began at 5, so this is 0.06 s into it. The slide keeps its full height and only
        // the body moves, so the widgets below it do not jump until the slide is hidden at the
        // end.
        now = 5.06;
        slide->motion().value().step();
        EXPECT_TRUE(slide->isVisible()) << "it keeps its room while it leaves";
        EXPECT_EQ(slide->height(), height);
        if (c.reduced) {
            EXPECT_EQ(slide->body()->y(), 0);
        } else {
            EXPECT_LT(slide->body()->y(), 0) << "leaving upwards";
        }
        now = 10;
        slide->motion().value().step();
        EXPECT_FALSE(slide->isVisible());
        ReducedMotion::force(std::nullopt);
        MotionValue::setInstant(true);
        // The clock lambda refers to `now`, which is declared after `shown` and so is destroyed
        // before the window and its widgets. Taking the clock away keeps the slide from reading a
        // variable that is gone.
        slide->motion().value().setClock({});
    }
}

TEST(HudViews, BoxMessageAndFittedScrollKeepToTheirContent) {
    Shown shown;
    auto* content = new QLabel(QStringLiteral("Content"));
    auto* box = shown.place(new HudBox({}, content), QRect(10, 10, 200, 60));
    EXPECT_EQ(box->accessoryRow(), nullptr);
    EXPECT_EQ(content->y(), 0);
    auto* withButton = shown.place(new HudBox({new PaneButton(QStringLiteral("Copy"), ButtonKind::plain)},
                                              new QLabel(QStringLiteral("Under"))),
                                   QRect(10, 80, 200, 60));
    ASSERT_NE(withButton->accessoryRow(), nullptr);

    // The second argument marks the message as an error, which turns its text red. These messages
    // are built on the stack and never shown, since text and palette can be read without a window.
    HudMessage error(QStringLiteral("The device did not answer."), true);
    EXPECT_EQ(error.text(), "The device did not answer.");
    EXPECT_EQ(error.palette().color(QPalette::WindowText), ShellStyle::red());

    // With `true` the content is not put in a scroll area of its own, and scrollArea() is null.
    // Code that reaches for the viewport has to allow for that.
    FittedScroll hosted(new QLabel(QStringLiteral("In a card")), true);
    EXPECT_EQ(hosted.scrollArea(), nullptr);
    auto* shortContent = new QLabel(QStringLiteral("Short"));
    auto* fitted = shown.place(new FittedScroll(shortContent, false), QRect(10, 150, 200, 80));
    ASSERT_NE(fitted->scrollArea(), nullptr);
    settle();
    // The limit is the height the content needs at the viewport's width. The widget was placed 80
    // high, but the maximum holds it down to the label's height, so no scroll bar is needed.
    EXPECT_EQ(fitted->maximumHeight(),
              shortContent->heightForWidth(fitted->scrollArea()->viewport()->width()));
    EXPECT_EQ(fitted->height(), fitted->maximumHeight()) << "exactly as tall as its short content";
    EXPECT_EQ(fitted->scrollArea()->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
}

TEST(HudViews, FittedScrollFollowsItsContentOnTheQuickSpringOrAtOnceWhenReduced) {
    Shown shown;
    auto* content = new QLabel(QStringLiteral("One line"));
    content->setWordWrap(true);
    auto* fitted = shown.place(new FittedScroll(content, false), QRect(10, 10, 200, 220));
    settle();
    int one = fitted->maximumHeight();
    // `fittedHeight` is the height aimed for and `maximumHeight` the one in force now. They agree
    // at rest and differ only while the change is being animated.
    ASSERT_EQ(fitted->fittedHeight(), one);
    MotionValue::setInstant(false);
    double now = 0;
    fitted->heightMotion().setClock([&now] { return now; });
    content->setText(QStringLiteral("One line\nTwo\nThree\nFour"));
    settle();
    ASSERT_TRUE(fitted->fittedHeight());
    int four = *fitted->fittedHeight();
    EXPECT_GT(four, one);
    EXPECT_EQ(fitted->maximumHeight(), one) << "it starts from where it stood";
    // Only the clock and a step move the height on. At 0.08 s it lies strictly between one line
    // and four, and at 5 s it has reached the goal.
    now = 0.08;
    fitted->heightMotion().step();
    EXPECT_GT(fitted->maximumHeight(), one);
    EXPECT_LT(fitted->maximumHeight(), four) << "on its way";
    now = 5;
    fitted->heightMotion().step();
    EXPECT_EQ(fitted->maximumHeight(), four);

    // No step follows this change: under reduced motion the height skips the animation altogether,
    // where the thumb and the slides still fade.
    ReducedMotion::force(true);
    content->setText(QStringLiteral("One line"));
    settle();
    EXPECT_EQ(fitted->maximumHeight(), one) << "reduced motion: at once";
    ReducedMotion::force(std::nullopt);
    MotionValue::setInstant(true);
    fitted->heightMotion().setClock({});
}

// A list that is empty when the window opens and fills when its first read arrives stands at its
// full height at once, so what sits below it is already where a first click aims.
TEST(HudViews, FittedScrollTakesItsFirstContentAtOnceThenMoves) {
    Shown shown;
    auto* content = new QWidget;
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    auto* fitted = shown.place(new FittedScroll(content, false), QRect(10, 10, 200, 220));
    settle();
    EXPECT_EQ(fitted->maximumHeight(), 0);
    // Instant motion is off before the rows are added, so the jump to full height below can come
    // only from the rule for first content, not from the switch.
    MotionValue::setInstant(false);
    double now = 0;
    fitted->heightMotion().setClock([&now] { return now; });
    auto* rows = new QWidget;
    auto* rowColumn = new QVBoxLayout(rows);
    rowColumn->setContentsMargins(0, 0, 0, 0);
    for (const char* line : {"First", "Second", "Third"}) {
        rowColumn->addWidget(new QLabel(QString::fromUtf8(line), rows));
    }
    // The three rows are filled in first and added as one widget, so the list goes from height 0
    // to its full height in a single change.
    column->addWidget(rows);
    settle();
    ASSERT_TRUE(fitted->fittedHeight());
    EXPECT_GT(*fitted->fittedHeight(), 0);
    EXPECT_EQ(fitted->maximumHeight(), *fitted->fittedHeight()) << "the first rows arrive at their height";

    // From there on a change glides.
    int three = *fitted->fittedHeight();
    column->addWidget(new QLabel(QStringLiteral("Fourth"), content));
    settle();
    EXPECT_GT(*fitted->fittedHeight(), three);
    // The goal has already grown, but no step was made since the row was added, so the height in
    // force is still that of three rows.
    EXPECT_EQ(fitted->maximumHeight(), three) << "a later row moves in from where the list stood";
    MotionValue::setInstant(true);
    fitted->heightMotion().setClock({});
}

TEST(PaneButton, HoverLoadingAndFocusChangeTheLookButNotTheClick) {
    Shown shown;
    auto* button =
        shown.place(new PaneButton(QStringLiteral("Pair"), ButtonKind::secondary), QRect(10, 10, 80, 26));
    int clicks = 0;
    QObject::connect(button, &QAbstractButton::clicked, [&] { ++clicks; });
    EXPECT_EQ(button->look().fill, ControlTints::fill);
    hover(button, true);
    EXPECT_EQ(button->look().fill, ControlTints::hoverFill);
    hover(button, false);
    // The size is taken with the pointer gone and before loading starts. It must stay the same
    // while loading, or the widgets beside the button would shift.
    QSize before = button->sizeHint();
    button->setLoading(true);
    EXPECT_EQ(button->sizeHint(), before);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1); // loading does not disable
    button->setFocus();
    EXPECT_EQ(button->look().outline, ControlTints::focusRing);
    button->setEnabled(false);
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(clicks, 1);
    // The preview sets the pressed look without a mouse. It applies even though the button is
    // disabled and gives the same fill as hovering.
    button->setPreview(ControlPreview::pressed);
    EXPECT_EQ(button->look().fill, ControlTints::hoverFill);
    test::ToolkitMessages warnings({"QPainter"});
    // Paints the button with loading, disabled and the pressed preview all set at once, and
    // expects the painter to raise no warning.
    button->grab();
    EXPECT_TRUE(warnings.kept().empty());
}

} // namespace
} // namespace obrisk

namespace obrisk {
namespace {

// Every shared control on one card, painted without a single toolkit warning, kept as a picture.
TEST(PaneControlsGallery, PaintsEveryControlOnACardCleanly) {
    qtApplication();
    // Set up before the card, so that warnings raised while widgets and layouts are being built
    // are kept too, not only those from painting.
    test::ToolkitMessages warnings({"QPainter", "QLayout", "QWidget"});
    QWidget card;
    card.resize(320, 620);
    QPalette background = card.palette();
    background.setColor(QPalette::Window, ShellStyle::windowBackground());
    card.setPalette(background);
    card.setAutoFillBackground(true);
    auto* column = new QVBoxLayout(&card);
    column->setContentsMargins(14, 12, 14, 12);
    column->setSpacing(10);
    auto* picker = new PaneSegmentsOf<int>(
        QStringLiteral("Level"),
        {{0, QStringLiteral("Info")}, {1, QStringLiteral("Debug")}, {2, QStringLiteral("Error")}});
    picker->setSelection(1);
    column->addWidget(picker);
    auto* search =
        new PaneField({.placeholder = QStringLiteral("Filter lines"), .kind = PaneField::Kind::search});
    search->setText(QStringLiteral("wifi"));
    column->addWidget(search);
    auto* host = new PaneField({.placeholder = QStringLiteral("host:port")});
    host->setText(QStringLiteral("10.0.0"));
    host->setError(QStringLiteral("Use host:port, like 10.0.0.2:5555."));
    column->addWidget(host);
    auto* quality = new PaneOptionsOf<int>({{0, QStringLiteral("Auto")}, {1, QStringLiteral("High")}});
    quality->setSelection(0);
    auto* section = new ControlSection(QStringLiteral("PICTURE"));
    section->addControl(new ControlRow(QStringLiteral("Quality"), quality));
    section->setState({.result = "Applied to the next frame."});
    column->addWidget(section);
    // Made without a parent. The buttons get theirs when addLayout hands this row to the card's
    // column, and from then on the card owns them all.
    auto* buttons = new QHBoxLayout();
    for (ButtonKind kind :
         {ButtonKind::primary, ButtonKind::secondary, ButtonKind::plain, ButtonKind::destructive}) {
        const char* names[] = {"Save", "Copy", "Cancel", "Erase"};
        // The label is picked by the enum's number, so `names` has to follow the order in which
        // ButtonKind declares its values. A kind added in between would shift the labels after it.
        buttons->addWidget(new PaneButton(QString::fromLatin1(names[static_cast<int>(kind)]), kind));
    }
    column->addLayout(buttons);
    column->addWidget(new HudMessage(QStringLiteral("The device did not answer."), true));
    column->addWidget(new HudConfirm(
        QStringLiteral("Erase all content and settings?"), QStringLiteral("Erase"), [] {}, [] {}));
    column->addWidget(new HudEmpty(QStringLiteral("tray"), QStringLiteral("No crash reports"),
                                   QStringLiteral("Reports of this device's apps show here."),
                                   HudEmpty::Action{QStringLiteral("Refresh"), [] {}}));
    // Takes up the height left over from the card's 620, so the controls stay together at the top
    // instead of being spread apart.
    column->addStretch(1);
    card.show();
    settle();
    QImage picture = test::screenshot(card, QStringLiteral("pane-controls"));
    EXPECT_FALSE(picture.isNull());
    // The streamed part is evaluated only when the check fails, which is when at least one warning
    // was kept, so front() is not called on an empty list.
    EXPECT_TRUE(warnings.kept().empty()) << warnings.kept().front();
}

} // namespace
} // namespace obrisk
