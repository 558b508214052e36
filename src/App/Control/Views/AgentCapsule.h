#pragma once

// A capsule of translucent glass behind a row of small views: the look the agent pill and the
// recent-action badge share. The row is the widget's layout, with the given inner margins.

#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace obrisk {

class AgentCapsule : public QWidget {
public:
    AgentCapsule(QWidget* parent, int leading, int trailing, int vertical);

    QHBoxLayout* row() const noexcept { return row_; }

    // A one-line label in the system font of `points`, cut with an ellipsis when too long.
    static QLabel* label(QWidget* parent, int points, int weight, bool monospaced = false);
    // Sets the text on one line, cut with an ellipsis at `width` pixels; the whole text is the tooltip
    // when cut.
    static void setElided(QLabel* label, const QString& text, int width);
    // Shows the app's drawing of the symbol `name` in the label, `size` pixels square, in the
    // label's text colour (set its colour role first).
    static void setSymbol(QLabel* label, const char* name, double size);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* row_;
};

} // namespace obrisk
