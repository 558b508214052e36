#pragma once

// The pieces every panel builds its content from, so that all panels read alike:
// - PaneSectionTitle: the small secondary heading;
// - TuneNote: a note under a control or heading (an explanation, a result or a failure), wrapped
//   whole, red when it reports a failure, so an error line reads the same in every tune section;
// - ControlSection: a heading over a column of controls that a reason switches off (dimmed to 0.4),
//   with a footnote (the reason when the section explains itself, else its last result) that
//   comes in from its top edge with a fade and leaves the same way (fading only under reduced motion);
// - ControlRow: a title at the left, one control at the right;
// - PaneHeaderLabel: a card header's symbol and semibold title;
// - beginPaneSurface, endPaneSurface: a card's background, clip and hairline.
//
//   auto* section = new ControlSection(QStringLiteral("Appearance"), parent);
//   section->addControl(new ControlRow(QStringLiteral("Dark"), toggle));
//   section->setState({.reason = "Needs a booted device.", .explains = true});
//
// Main thread only.

#include "App/Panes/PaneControlRules.h"

#include <QLabel>
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace obrisk {

class TopEdgeSlide;

class PaneSectionTitle : public QLabel {
public:
    explicit PaneSectionTitle(const QString& text, QWidget* parent = nullptr);
};

class TuneNote : public QLabel {
public:
    TuneNote(const QString& text, bool isError, QWidget* parent = nullptr);
    void setNote(const QString& text, bool isError);
    bool isError() const { return isError_; }

private:
    bool isError_ = false;
};

class ControlSection : public QWidget {
public:
    explicit ControlSection(const QString& title, QWidget* parent = nullptr);

    void addControl(QWidget* control);
    void setState(const SectionLook::Input& state);
    const SectionLook& look() const { return look_; }
    QWidget* content() const { return content_; }
    QLabel* footnote() const { return footnote_; }
    // Holds the footnote, which comes in from its top edge and leaves the same way.
    TopEdgeSlide* footnoteSlide() const { return footnoteSlide_; }
    PaneSectionTitle* heading() const { return title_; }

private:
    PaneSectionTitle* title_ = nullptr;
    QWidget* content_ = nullptr;
    QVBoxLayout* controls_ = nullptr;
    QLabel* footnote_ = nullptr;
    TopEdgeSlide* footnoteSlide_ = nullptr;
    SectionLook look_;
};

class ControlRow : public QWidget {
public:
    // The control takes `title` as its accessible name and keeps its own size.
    ControlRow(const QString& title, QWidget* control, QWidget* parent = nullptr);
    QWidget* control() const { return control_; }

private:
    QWidget* control_ = nullptr;
};

class PaneHeaderLabel : public QWidget {
public:
    // No symbol: the title alone, with no room kept before it.
    PaneHeaderLabel(const QString& title, const QString& symbol = {}, QWidget* parent = nullptr);
    QLabel* titleLabel() const { return title_; }
    bool hasSymbol() const { return symbol_ != nullptr; }

private:
    QLabel* title_ = nullptr;
    QWidget* symbol_ = nullptr;
};

// A symbol drawn on its own in a `size`-point square, `inset` points in from its edges.
class SymbolView : public QWidget {
public:
    SymbolView(QString symbol, int size, double inset, QColor colour, double weight, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    double inset_;
    QColor colour_;
    double weight_;
};

// Gives a label's text the colour.
void colourText(QLabel* label, const QColor& colour);

// A card's surface: the window background in a rounded rectangle of `radius` behind `content`
// (which the caller paints between begin and end, clipped to it), then the hairline inside the edge.
void beginPaneSurface(QPainter& painter, const QRectF& rect, double radius);
void endPaneSurface(QPainter& painter, const QRectF& rect, double radius);

} // namespace obrisk
