#pragma once

// The panes' segmented picker: equally wide options in a softly filled rounded box, the chosen one on
// a thumb that glides to a new choice on the gentle spring (under reduced motion it fades out at the
// old option and in at the new one in 0.12 s). An option shows a symbol (which may be turned) or a
// short title; the title is always its tooltip and accessible name.
//
//   auto* level = new PaneSegmentsOf<LogLevel>(QStringLiteral("Level"),
//       {{LogLevel::info, QStringLiteral("Info")}, {LogLevel::debug, QStringLiteral("Debug")}}, parent);
//   level->setSelection(settings.level);
//   level->onSelect = [&](LogLevel chosen) { settings.level = chosen; };
//
// A selection equal to no option draws no thumb. Main thread only.

#include "App/Panes/PaneControlRules.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace obrisk {

class MotionValue;

class PaneSegments : public QWidget {
public:
    struct Option {
        QString title;
        QString symbol; // empty: the title is shown
        double rotation = 0; // degrees, turns the symbol only
        bool titled = false; // the title follows the symbol (a card's tab)
    };

    PaneSegments(const QString& label, std::vector<Option> options, QWidget* parent = nullptr);

    // Shows `index` as chosen (none: no thumb), moving the thumb there.
    void setSelectedIndex(std::optional<std::size_t> index);
    std::optional<std::size_t> selectedIndex() const { return selected_; }
    // A click on an option, which is chosen from then on (clicking the chosen one again too).
    std::function<void(std::size_t)> onClick;
    // A card's tab track: the fill without the hairline, and options drawn as icon buttons (the
    // unchosen ones in the resting icon colour, with the hover fill under the pointer).
    void setTabTrack(bool tabs);
    // A new title for an option (a count that changes), which is also its tooltip and name.
    void setOptionTitle(std::size_t index, const QString& title);

    QAbstractButton* optionButton(std::size_t index) const { return buttons_.at(index); }
    std::size_t optionCount() const { return buttons_.size(); }
    // Where the thumb is drawn now, in the picker's coordinates; empty while none is chosen.
    QRectF thumbRect() const;
    // The thumb's opacity now at the option `index` (1 at rest; cross-fading under reduced motion).
    double thumbOpacity(std::size_t index) const;
    MotionValue& thumbMotion() { return *motion_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QRectF optionRect(std::size_t index) const;

    std::vector<Option> options_;
    std::vector<QAbstractButton*> buttons_;
    std::optional<std::size_t> selected_;
    std::optional<std::size_t> previous_;
    bool outlined_ = true;
    MotionValue* motion_ = nullptr; // 0: at `previous_`, 1: at `selected_`
};

// The picker over a value type of the panel's own.
template <class Value>
class PaneSegmentsOf : public PaneSegments {
public:
    struct Choice {
        Value value;
        QString title;
        QString symbol{};
        double rotation = 0;
        bool titled = false; // the title follows the symbol
    };

    PaneSegmentsOf(const QString& label, std::vector<Choice> choices, QWidget* parent = nullptr)
        : PaneSegments(label, optionsOf(choices), parent) {
        for (auto& choice : choices) {
            values_.push_back(std::move(choice.value));
        }
        onClick = [this](std::size_t index) {
            if (onSelect) {
                onSelect(values_[index]);
            }
        };
    }

    void setSelection(const Value& value) { setSelectedIndex(PaneChoice::index(values_, value)); }
    std::function<void(const Value&)> onSelect;

private:
    static std::vector<Option> optionsOf(const std::vector<Choice>& choices) {
        std::vector<Option> options;
        for (const auto& choice : choices) {
            options.push_back({choice.title, choice.symbol, choice.rotation, choice.titled});
        }
        return options;
    }

    std::vector<Value> values_;
};

} // namespace obrisk
