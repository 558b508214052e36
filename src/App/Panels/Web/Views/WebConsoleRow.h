#pragma once

// One console line of the web pane: a level dot (none for debug and info, orange for warnings, red
// for errors) and the text in a small monospaced face, at most six lines, selectable, coloured by
// its level. Its tooltip names where the line came from; assistive technology reads the level and
// the text.
//
// Main thread only.

#include "DeviceControl/Protocol/ControlWebTypes.h"

#include <QColor>
#include <QWidget>

#include <optional>

class QLabel;

namespace obrisk {

class WebConsoleRow final : public QWidget {
public:
    static constexpr int mostLines = 6;

    explicit WebConsoleRow(QWidget* parent = nullptr);

    void setEntry(const ControlWebConsoleEntry& entry);
    QString text() const;
    QColor textColour() const { return colour_; }
    // None for the levels that show no dot.
    std::optional<QColor> dotColour() const { return dot_; }

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* text_;
    QColor colour_;
    std::optional<QColor> dot_;
};

} // namespace obrisk
