#pragma once

// The colour the loupe picked, in the Studio's Design tab: a swatch as wide as the pane, then one
// row per code format with the snippet on one line (shrinking to 0.7 of its size before it is cut).
// Clicking a row copies its snippet; its symbol turns into a checkmark for 1.2 seconds after that
// click, each click starting its own reset.
//
//   auto* rows = new ColorRows(colour, [](const QString& text) { copyToClipboard(text); }, parent);
//
// Main thread only.

#include "App/Studio/Overlay/PickedColor.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <vector>

namespace obrisk {

class MotionValue;

class ColorRow final : public QAbstractButton {
public:
    // Runs `work` after the copied mark's 1.2 seconds (a test runs it when it chooses).
    using After = std::function<void(QObject* owner, std::function<void()> work)>;
    static void setAfter(After after);
    static constexpr int copiedMilliseconds = 1200;

    ColorRow(const QString& title, const QString& snippet, std::function<void()> copy,
             QWidget* parent = nullptr);

    bool copied() const { return copied_; }
    const QString& snippet() const { return snippet_; }
    // The snippet's font size drawn in the row's width now: 10, or down to 7 before it is cut.
    double snippetSize() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString title_;
    QString snippet_;
    std::function<void()> copy_;
    bool copied_ = false;
    MotionValue* mark_ = nullptr; // 0: the copy symbol, 1: the checkmark
};

class ColorRows final : public QWidget {
public:
    ColorRows(const studio::PickedColor& colour, std::function<void(const QString&)> copy,
              QWidget* parent = nullptr);
    const std::vector<ColorRow*>& rows() const { return rows_; }
    QWidget* swatch() const noexcept { return swatch_; }

private:
    QWidget* swatch_ = nullptr;
    std::vector<ColorRow*> rows_;
};

} // namespace obrisk
