/*
 * Shows one category's part of a selection and turns each edit into a complete new selection for
 * onRequest. The row doesn't store the edit itself: requested_ changes only in show, which the
 * owner calls, and the next edit builds on that copy. The menus per label are made on first
 * expansion, so show can run before they exist; makePickers then fills them from what show last
 * stored.
 */
#include "App/Panels/Tune/Services/Views/TuneServiceCategoryRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panels/Tune/Services/Views/TuneElidedLabel.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/TuneDisclosure.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace tunecategoryrow_detail {

// The switch's title beside it, wrapped (a category's name may be longer than the pane is wide),
// toggling it when clicked as the switch's own text would.
class SwitchTitle final : public QLabel {
public:
    // The title only borrows the switch; the row is the parent of both.
    SwitchTitle(const QString& text, QCheckBox* toggle, QWidget* parent)
        : QLabel(text, parent), toggle_(toggle) {
        setTextFormat(Qt::PlainText);
        setWordWrap(true);
        // Its first line level with the switch, however many lines it takes.
        setAlignment(Qt::AlignLeft | Qt::AlignTop);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        // A release outside the label is ignored, so dragging off it abandons the click. Going
        // through click() makes the switch emit toggled, so the title and the box share one path
        // to onRequest.
        if (event->button() == Qt::LeftButton && toggle_->isEnabled() && rect().contains(event->pos())) {
            toggle_->click();
        }
    }

private:
    QCheckBox* toggle_;
};

} // namespace tunecategoryrow_detail

TuneServiceCategoryRow::TuneServiceCategoryRow(ServiceCategory category, QWidget* parent)
    : QWidget(parent), category_(std::move(category)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);

    const QString title = QString::fromStdString(TuneServiceRows::switchTitle(category_));
    auto* line = new QHBoxLayout();
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(6);
    switch_ = new QCheckBox(this);
    switch_->setAccessibleName(title);
    // Checked means the category is off, so the new state is passed on as it is, without inverting
    // it.
    QObject::connect(switch_, &QCheckBox::toggled, this, [this](bool off) {
        if (onRequest) {
            onRequest(TuneServiceRows::withCategory(requested_, category_.id, off));
        }
    });
    line->addWidget(switch_, 0, Qt::AlignTop);
    title_ = new tunecategoryrow_detail::SwitchTitle(title, switch_, this);
    line->addWidget(title_, 1);
    column->addLayout(line);

    impact_ = new TuneNote(QString::fromStdString(category_.impact), false, this);
    column->addWidget(impact_);
    off_ = new TuneNote(QString(), false, this);
    off_->setVisible(false);
    column->addWidget(off_);

    group_ = new TuneDisclosure(QString::fromUtf8(TuneServiceRows::individualServices.data(),
                                                  TuneServiceRows::individualServices.size()),
                                ShellStyle::primary(), this);
    // A category holds up to a few dozen labels: their menus are made only when someone looks.
    group_->onFirstExpand = [this] { makePickers(); };
    column->addWidget(group_);
}

void TuneServiceCategoryRow::makePickers() {
    std::vector<std::pair<ServiceChoice, QString>> options;
    for (ServiceChoice choice : allCases<ServiceChoice>()) {
        std::string_view text = rawValue(choice);
        options.emplace_back(choice, QString::fromUtf8(text.data(), static_cast<int>(text.size())));
    }
    // Every menu as wide as its longest choice, with a little room, so none cuts its value short and
    // they line up.
    int width = 0;
    {
        // A throwaway picker is measured with each choice selected in turn, and the widest hint
        // counts: hints of 90, 70 and 110 would make every menu 110 + 8 = 118 wide.
        ChoicePicker measure(options);
        for (ServiceChoice choice : allCases<ServiceChoice>()) {
            measure.setSelection(choice);
            width = std::max(width, measure.sizeHint().width());
        }
        width += 8;
    }
    for (const std::string& label : category_.labels) {
        auto* picker = new ChoicePicker(options);
        // The label is captured by copy, but requested_ is read through this when the choice is
        // made, so an edit starts from the latest selection shown and not from the one at
        // creation.
        picker->onSelect = [this, label](const ServiceChoice& choice) {
            if (onRequest) {
                onRequest(TuneServiceRows::withChoice(requested_, label, choice));
            }
        };
        const QString title = QString::fromStdString(label);
        picker->setAccessibleLabel(title);
        picker->setFixedWidth(width);
        auto* choiceLine = new QWidget(group_->content());
        auto* row = new QHBoxLayout(choiceLine);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        row->addWidget(new TuneElidedLabel(title, 12, choiceLine), 1);
        picker->setParent(choiceLine);
        row->addWidget(picker);
        group_->column()->addWidget(choiceLine);
        // Pickers are added in the order of category_.labels; showChoices pairs the two by index,
        // so that order must hold.
        pickers_.push_back(picker);
    }
    // New menus don't know the selection yet; this brings in the values and enabled state from the
    // last show.
    showChoices();
}

void TuneServiceCategoryRow::show(const std::optional<ServiceStatus>& services,
                                  const ServiceSelection& requested, bool enabled) {
    requested_ = requested;
    enabled_ = enabled;
    {
        // Without the blocker, setChecked would emit toggled and send the owner's own change back
        // to it as a new edit.
        const QSignalBlocker quiet(switch_);
        switch_->setChecked(TuneServiceRows::isOff(requested_, category_.id));
    }
    switch_->setEnabled(enabled);
    title_->setEnabled(enabled);
    std::optional<std::string> off = TuneServiceRows::offNote(category_, services);
    // With nothing to report the note is emptied and hidden, so it takes no room in the column.
    off_->setNote(QString::fromStdString(off.value_or("")), false);
    off_->setVisible(off.has_value());
    showChoices();
}

void TuneServiceCategoryRow::showChoices() {
    // Until the group is first opened pickers_ is empty and this does nothing.
    for (std::size_t i = 0; i < pickers_.size(); ++i) {
        pickers_[i]->setSelection(TuneServiceRows::choice(requested_, category_.labels[i]));
        pickers_[i]->setEnabled(enabled_);
    }
}

} // namespace obrisk
