// The stage's cards as they lay out: the gaps between their rows, and long texts that wrap inside
// them rather than being cut.

#include "App/Kit/StageCards.h"
#include "QtTestApp.h"

#include <QLabel>
#include <QLayout>
#include <QPushButton>

#include <gtest/gtest.h>

namespace obrisk {
namespace {

using Button = StageCard::Button;

// The room between two rows of a card, from the foot of one to the head of the next.
int cardRowGap(const QWidget* above, const QWidget* below) {
    return below->geometry().top() - above->geometry().bottom() - 1;
}

TEST(StatusCardView, AMessageKeepsItsRowsTogetherAndASpinnerCardSpacesEveryRowAlike) {
    test::qtApplication();
    StatusCardView card;
    card.resize(300, 400);
    card.setVisible(true);
    struct Case {
        const char* name;
        StageCard content;
        int inMessage; // between title and detail
        int toButtons; // between detail and the buttons
    };
    const Case cases[] = {
        {"lost",
         {.symbol = "cable.connector.slash",
          .title = "Connection lost",
          .detail = "Pixel 8",
          .buttons = {Button::tryAgain}},
         8,
         14},
        {"popped out",
         {.symbol = "macwindow.on.rectangle",
          .title = "Open in its own window",
          .detail = "Pixel 8",
          .buttons = {Button::showWindow, Button::bringBack}},
         8,
         14},
        {"reconnecting",
         {.title = "Reconnecting",
          .detail = "Trying again in 4 s",
          .progress = true,
          .buttons = {Button::stop}},
         12,
         12},
    };
    for (const Case& each : cases) {
        SCOPED_TRACE(each.name);
        card.show(each.content, nullptr);
        card.layout()->activate();
        const QWidget* buttons = card.button(each.content.buttons.front())->parentWidget();
        int shownButtons = 0;
        for (const QPushButton* made : buttons->findChildren<QPushButton*>()) {
            shownButtons += made->isVisible() ? 1 : 0;
        }
        EXPECT_EQ(shownButtons, static_cast<int>(each.content.buttons.size())) << "the last card's are gone";
        EXPECT_EQ(cardRowGap(card.title(), card.detail()), each.inMessage);
        EXPECT_EQ(cardRowGap(card.detail(), buttons), each.toButtons);
        test::screenshot(card,
                         QStringLiteral("stage-card-") + QString::fromLatin1(each.name).replace(' ', '-'));
    }
}

// The unsupported card's note keeps its symbol, on the note's line just before its words; a note
// without a symbol shows none.
TEST(StatusCardView, ANoteWithASymbolShowsItBeforeItsWords) {
    test::qtApplication();
    StatusCardView card;
    card.resize(300, 400);
    card.setVisible(true);
    card.show({.symbol = "rectangle.dashed",
               .title = "No control",
               .detail = "This phone is too old.",
               .note = "Use Xcode Device Hub",
               .noteSymbol = "arrow.up.forward.app"},
              nullptr);
    card.layout()->activate();
    ASSERT_TRUE(card.noteSymbol()->isVisible());
    EXPECT_FALSE(card.noteSymbol()->pixmap().isNull());
    const QRect symbol = card.noteSymbol()->geometry();
    const QRect words = card.note()->geometry();
    EXPECT_LE(symbol.right(), words.left()) << "before the words";
    EXPECT_GE(words.left() - symbol.right(), 4);
    EXPECT_NEAR(symbol.center().y(), words.center().y(), 2) << "on their line";
    const int middle = (symbol.left() + words.right()) / 2;
    EXPECT_NEAR(middle, card.width() / 2, 2) << "centred together";
    test::screenshot(card, QStringLiteral("stage-card-unsupported"));

    card.show({.title = "Can't connect", .note = "Connect only if nothing else is using it."}, nullptr);
    EXPECT_FALSE(card.noteSymbol()->isVisibleTo(&card));
}

TEST(StageCards, LongTextsWrapInsideTheirCards) {
    test::qtApplication();
    DropCardView drop;
    drop.show(std::string("A very long application package name that goes on and on.apk"));
    drop.adjustSize();
    drop.setVisible(true);
    EXPECT_LE(drop.width(), 220);
    const int line = drop.text()->fontMetrics().lineSpacing();
    EXPECT_GT(drop.text()->height(), line) << "the name wraps";
    EXPECT_LE(drop.text()->height(), 2 * line + 2) << "to two lines at most";
    EXPECT_TRUE(drop.text()->text().endsWith(QChar(0x2026))) << "a cut name says it is cut";

    // A narrow stage: the input box grows in height rather than cutting its explanation.
    InputTakenOverBox box([] {}, [] {});
    ASSERT_TRUE(box.hasHeightForWidth());
    EXPECT_GT(box.heightForWidth(220), box.heightForWidth(600));
    box.resize(220, box.heightForWidth(220));
    box.setVisible(true);
    test::screenshot(box, QStringLiteral("stage-input-taken-over-narrow"));
    test::screenshot(drop, QStringLiteral("stage-drop-card-installing"));
}

} // namespace
} // namespace obrisk
