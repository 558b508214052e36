#pragma once

// The cards the device area shows when it does not simply show the picture: a status card (symbol,
// title, detail, an optional spinner, a small note and the card's buttons, from StageCard), the
// box shown while another tool drives a simulator's input, and the drop-to-install card. They hold
// no state: each is rebuilt from what the stage reads.
//
//   auto* card = new StatusCardView(parent);
//   card->show(stageCardOf(model, layers.status), [&](StageCard::Button b) { pressStageCard(...); });
//
// Main thread only.

#include "App/Kit/StageCard.h"

#include <QWidget>

#include <functional>

class QHBoxLayout;
class QLabel;
class QPushButton;
class QSpacerItem;
class QVBoxLayout;

namespace obrisk {

// A turning arc: the large indeterminate progress indicator.
class ProgressRing : public QWidget {
public:
    explicit ProgressRing(double size, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int timer_ = 0;
    int angle_ = 0;
};

// A button of the cards, with its symbol: the accent fill (primary), a soft fill (secondary) or the
// plain default look.
QPushButton* makeCardButton(StageCard::Button button, QWidget* parent);

class StatusCardView : public QWidget {
public:
    explicit StatusCardView(QWidget* parent = nullptr);

    // Shows the card; a click on one of its buttons goes to `pressed`.
    void show(const StageCard& card, std::function<void(StageCard::Button)> pressed);
    // The fill behind the card: none (the stage draws it) or a rounded window-coloured card.
    void setFill(bool fill, double radius) {
        fill_ = fill;
        radius_ = radius;
        update();
    }
    QPushButton* button(StageCard::Button button) const;
    QLabel* title() const { return title_; }
    QLabel* detail() const { return detail_; }
    QLabel* note() const { return note_; }
    QLabel* noteSymbol() const { return noteSymbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* symbol_ = nullptr;
    ProgressRing* progress_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* detail_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* noteSymbol_ = nullptr;
    QHBoxLayout* noteRow_ = nullptr;
    QSpacerItem* gap_ = nullptr; // between the message and its note and buttons
    QWidget* buttons_ = nullptr;
    std::vector<std::pair<StageCard::Button, QPushButton*>> made_;
    bool fill_ = false;
    double radius_ = 0;
};

class InputTakenOverBox : public QWidget {
public:
    InputTakenOverBox(std::function<void()> takeBack, std::function<void()> checkAgain,
                      QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class DropCardView : public QWidget {
public:
    explicit DropCardView(QWidget* parent = nullptr);
    // Installing that file, or "Drop to install" without one.
    void show(const std::optional<std::string>& file);
    QLabel* text() const { return text_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* symbol_ = nullptr;
    ProgressRing* progress_ = nullptr;
    QLabel* text_ = nullptr;
};

} // namespace obrisk
