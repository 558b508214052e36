#include "App/Panes/Views/PaneSections.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace obrisk {

SymbolView::SymbolView(QString symbol, int size, double inset, QColor colour, double weight, QWidget* parent)
    : QWidget(parent), symbol_(std::move(symbol)), inset_(inset), colour_(colour), weight_(weight) {
    setFixedSize(size, size);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    Symbols::paint(painter, QRectF(rect()).adjusted(inset_, inset_, -inset_, -inset_), symbol_, colour_,
                   weight_);
}

void colourText(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

PaneSectionTitle::PaneSectionTitle(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFont(ShellStyle::font(11, QFont::DemiBold));
    colourText(this, ShellStyle::secondary());
    setAccessibleName(text);
    setAccessibleDescription(QStringLiteral("heading"));
}

TuneNote::TuneNote(const QString& text, bool isError, QWidget* parent) : QLabel(parent) {
    setFont(ShellStyle::font(11));
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    // Under its control or heading, however much room the column gives it.
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // As tall as its wrapped lines at the width it gets (a policy set after the wrap would lose that
    // until the text next changes).
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setNote(text, isError);
}

void TuneNote::setNote(const QString& text, bool isError) {
    isError_ = isError;
    setText(text);
    colourText(this, isError ? ShellStyle::red() : ShellStyle::secondary());
}

ControlSection::ControlSection(const QString& title, QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    title_ = new PaneSectionTitle(title, this);
    column->addWidget(title_);
    content_ = new QWidget(this);
    controls_ = new QVBoxLayout(content_);
    controls_->setContentsMargins(0, 0, 0, 0);
    controls_->setSpacing(5);
    column->addWidget(content_);
    footnote_ = new QLabel();
    footnote_->setWordWrap(true);
    footnote_->setFont(ShellStyle::font(11));
    colourText(footnote_, ShellStyle::secondary());
    footnoteSlide_ = new TopEdgeSlide(footnote_, this);
    footnoteSlide_->hide();
    column->addWidget(footnoteSlide_);
}

void ControlSection::addControl(QWidget* control) {
    controls_->addWidget(control);
}

void ControlSection::setState(const SectionLook::Input& state) {
    look_ = SectionLook::of(state);
    content_->setEnabled(look_.enabled);
    setOpacity(content_, look_.contentOpacity);
    if (look_.footnote) {
        footnote_->setText(QString::fromStdString(*look_.footnote));
    }
    footnoteSlide_->setShown(look_.footnote.has_value());
}

ControlRow::ControlRow(const QString& title, QWidget* control, QWidget* parent)
    : QWidget(parent), control_(control) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    auto* label = new QLabel(title, this);
    label->setFont(ShellStyle::font(12));
    colourText(label, ShellStyle::primary());
    row->addWidget(label);
    row->addStretch(1);
    control->setParent(this);
    control->setAccessibleName(title);
    control->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    row->addWidget(control);
}

PaneHeaderLabel::PaneHeaderLabel(const QString& title, const QString& symbol, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    if (!symbol.isEmpty()) {
        symbol_ = new SymbolView(symbol, 16, 2, ShellStyle::primary(), 1, this);
        row->addWidget(symbol_);
    }
    title_ = new QLabel(title, this);
    title_->setFont(ShellStyle::font(12, QFont::DemiBold));
    colourText(title_, ShellStyle::primary());
    row->addWidget(title_);
    setAccessibleName(title);
    setAccessibleDescription(QStringLiteral("heading"));
}

void beginPaneSurface(QPainter& painter, const QRectF& rect, double radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(rect, radius, radius);
    painter.fillPath(shape, ShellStyle::windowBackground());
    painter.setClipPath(shape);
}

void endPaneSurface(QPainter& painter, const QRectF& rect, double radius) {
    painter.setClipping(false);
    ShellStyle::paintControlBox(painter, rect, radius, Qt::transparent, ShellStyle::hairline(), 1);
    painter.restore();
}

} // namespace obrisk
