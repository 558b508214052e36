#pragma once

// The panels' heads-up chrome:
// - HudBox: content under a row of accessory buttons at its top right (no row without accessories),
//   or a whole panel's fitted, scrolling card;
// - HudMessage: one status line, or a red error line;
// - HudConfirm: an inline strip asking a question, with "Cancel" (also Escape) and a confirm button,
//   which comes in from its top edge with a fade and leaves the same way (fading only under reduced
//   motion);
// - HudEmpty: a panel's empty state: symbol, title, optional detail and optional action;
// - FittedScroll: a vertical scroll area never taller than its content, growing and shrinking with
//   it on the quick spring (at once under reduced motion), which steps aside when the content
//   already stands in a pane card (the card's column scrolls).
//
//   auto* ask = new HudConfirm(QStringLiteral("Erase all content?"), QStringLiteral("Erase"),
//                              [&] { hideAsk(); }, [&] { erase(); }, parent);
//
// Every text is shown as given. Main thread only.

#include "App/Kit/TopEdgeSlide.h"

#include <QLabel>
#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QVBoxLayout;

namespace obrisk {

class MotionValue;
class PaneButton;

class HudBox : public QWidget {
public:
    HudBox(std::vector<QWidget*> accessories, QWidget* content, QWidget* parent = nullptr);
    // A panel made of one such card: `content` in a FittedScroll under the accessories, laid out
    // at the top of `panel` (which has no layout yet) with what is left of the panel empty below.
    // The gap above such a card, under the tab row.
    static constexpr int fillTop = 8;
    static HudBox* fill(QWidget& panel, QWidget* content, std::vector<QWidget*> accessories = {});
    // The accessory row, absent when there are no accessories.
    QWidget* accessoryRow() const { return row_; }

private:
    QWidget* row_ = nullptr;
};

class HudMessage : public QLabel {
public:
    HudMessage(const QString& text, bool isError = false, QWidget* parent = nullptr);
    void setMessage(const QString& text, bool isError);
    bool isError() const { return isError_; }

private:
    bool isError_ = false;
};

// Shown as it is made; setShown brings it in from its top edge with a fade, or takes it out.
class HudConfirm : public TopEdgeSlide {
public:
    HudConfirm(const QString& message, const QString& action, std::function<void()> cancel,
               std::function<void()> confirm, QWidget* parent = nullptr);
    PaneButton* cancelButton() const { return cancel_; }
    PaneButton* confirmButton() const { return confirm_; }

private:
    PaneButton* cancel_ = nullptr;
    PaneButton* confirm_ = nullptr;
};

class HudEmpty : public QWidget {
public:
    struct Action {
        QString title;
        std::function<void()> run;
    };

    HudEmpty(const QString& symbol, const QString& title, std::optional<QString> detail = std::nullopt,
             std::optional<Action> action = std::nullopt, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    QLabel* detailLabel() const { return detail_; }
    PaneButton* actionButton() const { return action_; }

private:
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    PaneButton* action_ = nullptr;
};

// A scroll area without frame, scroll bars or background of its own, whose content takes its width.
QScrollArea* bareScrollArea(QWidget* parent = nullptr);
// Puts `content` into `scroll` without the background fill the toolkit gives a scroll area's
// content: the surface below shows through it, so a card's rounded corners and hairline stay drawn
// where its content reaches them.
void setSeeThroughContent(QScrollArea& scroll, QWidget* content);

// Inside a pane card (`paneHosted`) it holds the content as it is; elsewhere it scrolls it, without
// scroll bars, and is no taller than the content.
class FittedScroll : public QWidget {
public:
    FittedScroll(QWidget* content, bool paneHosted, QWidget* parent = nullptr);
    QScrollArea* scrollArea() const { return scroll_; }
    // The content's last measured height, which the container heads for.
    std::optional<int> fittedHeight() const { return height_; }
    MotionValue& heightMotion() { return *motion_; }
    // Whether a new height is reached with motion (true at start); off, it is taken at once, as
    // for a list still being filled by its first read.
    // Turning gliding on first takes at once the height the content has asked for so far, though
    // its layout request may not have been handled yet: only later changes glide.
    void setGlides(bool glides);
    QSize sizeHint() const override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void fit();

    QWidget* content_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::optional<int> height_;
    int from_ = 0;
    bool glides_ = true;
    MotionValue* motion_ = nullptr; // 0: at `from_`, 1: at `height_`
};

} // namespace obrisk
