#pragma once

// The button look of the panes and dialogs in four kinds: the accent fill (primary), a soft fill
// with a hairline (secondary), no fill (plain) or a soft red (destructive). Hover and press warm the
// fill on the gentle and quick springs, a press shrinks the button a little, keyboard focus draws an
// accent ring, and a loading button keeps its width but shows a small spinner in place of its title.
// Disabled buttons are drawn at 45 %.
//
//   auto* save = new PaneButton(QStringLiteral("Save"), PaneButton::Kind::primary, parent);
//   save->setLoading(true);
//   auto* close = new PaneButton(QString(), PaneButton::Kind::plain, parent);
//   close->setSymbol(QStringLiteral("xmark"), 10, 1.3);   // a glyph in place of a title
//
// Main thread only.

#include "App/Kit/Look/PaneControlLook.h"

#include <QColor>
#include <QPushButton>
#include <QString>

#include <optional>

namespace obrisk {

class MotionValue;
class ProgressRing;

class PaneButton : public QPushButton {
public:
    using Kind = ButtonKind;

    PaneButton(const QString& title, Kind kind, QWidget* parent = nullptr);

    Kind kind() const { return kind_; }
    bool loading() const { return loading_; }
    void setLoading(bool loading);
    // Draws the symbol (Symbols), `size` points square in the label's colour, in place of the title;
    // `weight` thickens its lines. The button's accessible name and tooltip are the owner's to set.
    void setSymbol(QString name, double size, double weight = 1);
    const QString& symbol() const { return symbol_; }
    // Draws the symbol `size` points square before the title, in the label's colour.
    void setLeadingSymbol(QString name, double size);
    const QString& leadingSymbol() const { return leading_; }
    // A small spinner in place of the leading symbol, the title staying (work under way).
    void setLeadingBusy(bool busy);
    bool leadingBusy() const { return leadingBusy_; }
    // The label's colour in place of the kind's (a red Stop, say); none gives the kind's own back.
    void setTint(std::optional<QColor> tint);
    const std::optional<QColor>& tint() const { return tint_; }
    // Forces a look without interaction (for pictures of a chosen state).
    void setPreview(std::optional<ControlPreview> preview);
    // The look for the button's state now (what it is heading for while it moves).
    PaneButtonLook look() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    void retarget();
    // Where the leading symbol goes: it and the title are centred together.
    QRectF leadingRect() const;
    void placeRing();

    Kind kind_;
    bool loading_ = false;
    QString symbol_;
    double symbolSize_ = 0;
    double symbolWeight_ = 1;
    QString leading_;
    double leadingSize_ = 0;
    bool leadingBusy_ = false;
    std::optional<QColor> tint_;
    bool hovering_ = false;
    std::optional<ControlPreview> preview_;
    ProgressRing* ring_ = nullptr;
    MotionValue* hot_ = nullptr; // 0: resting fill, 1: hot fill
    MotionValue* press_ = nullptr; // 0: full size, 1: pressed size
};

} // namespace obrisk
