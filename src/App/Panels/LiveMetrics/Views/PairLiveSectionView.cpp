/*
 * Shows one row per pair member and a row for their sum, and keeps the usage sampling in step with
 * what is visible. A change in the pair or its usage calls refresh, which either updates the
 * figures in place or rebuilds the rows when their make-up differs, and then calls follow.
 * Engagement and visibility affect only the sampling, so they call follow directly. values_ and
 * tints_ run in parallel, members first and the sum last, and the update in place relies on that
 * order.
 */
#include "App/Panels/LiveMetrics/Views/PairLiveSectionView.h"

#include "App/Kit/CountLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/PairTool.h"
#include "App/Pair/PairControl.h"
#include "App/Pair/PairViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/PlatformWords.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include <variant>

namespace obrisk {

namespace pairLiveSectionDetail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Joins title, tag and value with single spaces; a row without a tag has just one space between
// title and value. The result becomes the row's accessible name, which rowTexts reads back.
QString readsAs(const PairLiveSection::Row& row) {
    return qt(row.title) + (row.tag ? QStringLiteral(" ") + qt(*row.tag) : QString()) + QStringLiteral(" ") +
           qt(row.value);
}

// The value in the primary colour once measured, the secondary while it reads; its figures roll up
// as they change, and with a new reading its colour moves on the stack's quick spring too (or in
// 0.12 s under reduced motion).
void showValue(CountLabel& value, MotionValue& tint, const PairLiveSection::Row& row) {
    value.setCount(qt(row.value));
    // The label's parent is the row widget made in valueRow, so the name lands on the whole row.
    // Putting the label inside another container would move the name away from the widgets
    // rowTexts looks at.
    value.parentWidget()->setAccessibleName(readsAs(row));
    const double measured = row.measured ? 1 : 0;
    // Where motion does not play the tint goes straight to its end, so the colour is right without
    // an animation.
    if (MotionValue::playsIn(&value)) {
        tint.setTarget(measured);
    } else {
        tint.jump(measured);
    }
}

// Title, tag, a gap of at least 12 points, and the value.
QWidget* valueRow(const PairLiveSection::Row& row, bool total, QWidget* parent, CountLabel*& shown,
                  MotionValue*& tint) {
    auto* widget = new QWidget(parent);
    auto* line = new QHBoxLayout(widget);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    auto* title = new QLabel(qt(row.title), widget);
    title->setTextFormat(Qt::PlainText);
    title->setFont(ShellStyle::font(12, total ? QFont::DemiBold : QFont::Normal));
    colourText(title, ShellStyle::primary());
    line->addWidget(title);
    if (row.tag) {
        auto* tag = new QLabel(qt(*row.tag), widget);
        tag->setFont(ShellStyle::font(10, QFont::Medium));
        colourText(tag, ShellStyle::secondary());
        line->addWidget(tag);
    }
    line->addSpacing(12);
    line->addStretch(1);
    auto* value = new CountLabel(widget, CountLabel::Roll::up);
    value->setFont(ShellStyle::monospacedDigits(12, total ? QFont::DemiBold : QFont::Normal));
    line->addWidget(value);
    tint = new MotionValue(StageMotion::quick, row.measured ? 1 : 0, value);
    // Captures the label pointer by value, since the local variable is gone once valueRow returns.
    tint->onChange = [value](double measured) {
        colourText(value, ShellStyle::blend(ShellStyle::secondary(), ShellStyle::primary(), measured));
    };
    // Comes after onChange is set; the constructor above ran before there was a handler to colour
    // the label.
    tint->jump(row.measured ? 1 : 0);
    showValue(*value, *tint, row);
    shown = value;
    return widget;
}

} // namespace pairLiveSectionDetail

PairLiveSectionView::PairLiveSectionView(PairTool& pair, PairControl& pairs, const Executor& main,
                                         PaneEngagement engagement, QWidget* parent)
    : QWidget(parent), pair_(pair), pairs_(pairs), main_(main), engagement_(std::move(engagement)) {
    using namespace pairLiveSectionDetail;
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(new PaneSectionTitle(qt(PairLiveSection::title), this));
    rows_ = new QVBoxLayout();
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(6);
    column->addLayout(rows_);
    stop_ = new PaneButton(qt(PairLiveSection::stopTitle), PaneButton::Kind::secondary, this);
    stop_->setToolTip(qt(PairLiveSection::stopHelp));
    connect(stop_, &QPushButton::clicked, this, [this] { pairs_.stopPair(); });
    column->addWidget(stop_, 0, Qt::AlignLeft);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(pair_.phase.observe(changed));
    watches_.push_back(pair_.record.observe(changed));
    watches_.push_back(pair_.outcome.observe(changed));
    watches_.push_back(pairs_.metrics().usage.observe(changed));
    // Engagement changes no row, so only the sampling is looked at again.
    watches_.push_back(engagement_.observe([this] { follow(); }));
    refresh();
}

PairLiveSectionView::~PairLiveSectionView() {
    // Dropped before the cancel, so that a late change cannot call follow and start a new task.
    watches_.clear();
    sampling_.cancel();
}

// The shape lists what the rows are made of without their figures. A row titled "Agent Phone"
// tagged "Lean" without a note gives "Agent Phone", "Lean" and "~" on three lines, so going from
// 512 MB to 520 MB keeps the shape, while a new tag or note changes it.
void PairLiveSectionView::refresh() {
    using namespace pairLiveSectionDetail;
    const PairLiveSection section = PairLiveSection::of(pair_, pairs_.metrics().usage.get());
    std::vector<PairLiveSection::Row> rows = section.members;
    rows.push_back(section.both);
    std::vector<std::string> shape;
    // Taken by value, so clearing the figures here leaves those in rows intact for showValue
    // below.
    for (PairLiveSection::Row row : rows) {
        row.value.clear();
        row.measured = false;
        shape.push_back(row.title + '\n' + row.tag.value_or("") + '\n' + row.note.value_or("~"));
    }
    // Savings count towards the shape as they stand, so a change in their text rebuilds the rows.
    shape.push_back(section.savings.value_or("~"));
    // Set before the early return below, so the button follows the pair even when no row is
    // rebuilt.
    stop_->setEnabled(section.canStop);
    // On the first call shape_ is empty while shape holds at least the sum and the savings entry,
    // so the rows are built. With two members there are three rows and four shape entries.
    if (shape == shape_ && values_.size() == rows.size()) {
        for (std::size_t i = 0; i < rows.size(); ++i) {
            showValue(*values_[i], *tints_[i], rows[i]);
        }
        follow();
        return;
    }
    shape_ = std::move(shape);
    // These pointers refer to children of the rows about to go, so they are cleared along with
    // them.
    values_.clear();
    tints_.clear();
    for (QWidget* widget : rowWidgets_) {
        // Deletion waits for the event loop; hiding at once keeps the old rows from showing beside
        // the new ones until then.
        widget->hide();
        widget->deleteLater();
    }
    rowWidgets_.clear();
    // Recording each widget here is what lets the next rebuild remove it; one added to rows_
    // directly would stay behind.
    auto add = [this](QWidget* widget) {
        rows_->addWidget(widget);
        rowWidgets_.push_back(widget);
    };
    CountLabel* value = nullptr;
    MotionValue* tint = nullptr;
    for (const PairLiveSection::Row& row : section.members) {
        add(valueRow(row, false, this, value, tint));
        values_.push_back(value);
        tints_.push_back(tint);
        if (row.note) {
            add(new TuneNote(qt(*row.note), false, this));
        }
    }
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setStyleSheet(QStringLiteral("color: rgba(128,128,128,0.3);"));
    add(divider);
    // The sum goes in after the members, matching its place at the end of rows, which the index
    // loop above depends on.
    add(valueRow(section.both, true, this, value, tint));
    values_.push_back(value);
    tints_.push_back(tint);
    if (section.savings) {
        add(new TuneNote(qt(*section.savings), false, this));
    }
    add(new TuneNote(QString::fromStdString("Physical footprint and CPU of each device's processes on " +
                                            std::string(PlatformWords::thisComputer) +
                                            ". 100% CPU is one core."),
                     false, this));
    follow();
}

std::vector<QString> PairLiveSectionView::rowTexts() const {
    std::vector<QString> texts;
    for (QWidget* widget : rowWidgets_) {
        // Value rows are picked out by the accessible name that showValue gives them; widgets
        // without one are passed over.
        if (!widget->accessibleName().isEmpty()) {
            texts.push_back(widget->accessibleName());
        }
    }
    return texts;
}

void PairLiveSectionView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen_ = true;
    follow();
}

void PairLiveSectionView::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    onScreen_ = false;
    follow();
}

// A key is formed only while the pair runs, the section is on screen and its pane is engaged. If
// one of these ends, the key becomes none and the task is cancelled without a successor.
void PairLiveSectionView::follow() {
    std::optional<std::string> key;
    if (std::holds_alternative<PairTool::Running>(pair_.phase.get()) && onScreen_ && engagement_.engaged()) {
        key = pairs_.sourcesKey();
    }
    // Usage readings come back here through refresh, so an unchanged key must leave the running
    // task as it is.
    if (key == samplingKey_) {
        return;
    }
    samplingKey_ = key;
    sampling_.cancel();
    sampling_ = {};
    if (key) {
        sampling_ = MainTask::start(
            main_,
            [pairs = &pairs_](std::stop_token stop) {
                // The sources are read when the task runs, not when follow forms the key.
                return pairs->metrics().run(pairs->pairSources(), PairControl::sampleInterval, stop);
            },
            "pair live section usage");
    }
}

} // namespace obrisk
