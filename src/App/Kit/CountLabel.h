#pragma once

// A one-line label whose numbers change by rolling: when a new text keeps the words of the old one
// and only its numbers differ, each changed number slides out (up when the count grows, down when
// it falls, or always up for a reading that counts up) and fades while the new one slides in from
// the other side, on the quick spring; with less motion the changed numbers only cross-fade. Any
// other change cross-fades the whole line.
//
//   auto* summary = new CountLabel(parent);
//   summary->setCount(QStringLiteral("4 requests, 1 failed"));
//   auto* usage = new CountLabel(parent, CountLabel::Roll::up);
//
// Main thread only.

#include <QLabel>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace obrisk {

class MotionValue;

class CountLabel final : public QLabel {
public:
    // One stretch of a text: a run of digits or a run of anything else.
    struct Run {
        QString text;
        bool digits = false;
        bool operator==(const Run&) const = default;
    };
    // How the old text becomes the new one, run by run: `before` and `after` are equal where the
    // run stays; nothing when the two texts differ in more than their numbers.
    struct Change {
        Run before;
        Run after;
        bool operator==(const Change&) const = default;
    };
    static std::vector<Run> runs(const QString& text);
    static std::optional<std::vector<Change>> between(const QString& before, const QString& after);
    // +1 when the first changed number grows, -1 when it falls, 0 without a changed number.
    static int direction(const std::vector<Change>& changes);

    // Which way a changed number rolls: the way its count went, or always up.
    enum class Roll : std::uint8_t { withCount, up };

    explicit CountLabel(QWidget* parent = nullptr, Roll roll = Roll::withCount);

    // Shows the text, rolling from the one shown when the window is on screen.
    void setCount(const QString& text);
    bool isRolling() const;
    MotionValue& roll() { return *roll_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString before_;
    MotionValue* roll_;
    Roll way_;
};

} // namespace obrisk
