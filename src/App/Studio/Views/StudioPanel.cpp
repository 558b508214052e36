#include "App/Studio/Views/StudioPanel.h"

#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/Views/AccessPane.h"
#include "App/Studio/Views/CapturePane.h"
#include "App/Studio/Views/DesignPane.h"

#include <QStackedWidget>

#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace obrisk {

namespace {

// How far the content of a new tab comes up from as it fades in.
constexpr double tabRise = 6;
constexpr int contentSide = 14;
constexpr int contentBelow = 12;

} // namespace

StudioPanel::StudioPanel(StudioModel& studio, OpenEditor openEditor, QWidget* parent)
    : QWidget(parent), studio_(studio) {
    setObjectName(QStringLiteral("StudioPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    tabs_ = new PaneSegmentsOf<StudioModel::Tab>(QStringLiteral("Tool"),
                                                 {{StudioModel::Tab::capture, QStringLiteral("Capture")},
                                                  {StudioModel::Tab::design, QStringLiteral("Design")},
                                                  {StudioModel::Tab::access, QStringLiteral("Access")}},
                                                 this);
    tabs_->onSelect = [this](const StudioModel::Tab& tab) { studio_.tab.set(tab); };
    auto* tabRow = new QVBoxLayout;
    tabRow->setContentsMargins(14, 0, 14, 8);
    tabRow->addWidget(tabs_);
    column->addLayout(tabRow);

    stack_ = new QStackedWidget(this);
    capture_ = new CapturePane(studio_, std::move(openEditor), stack_);
    design_ = new DesignPane(studio_, stack_);
    access_ = new AccessPane(studio_, stack_);
    stack_->addWidget(capture_);
    stack_->addWidget(design_);
    stack_->addWidget(access_);
    content_ = new QVBoxLayout;
    content_->setContentsMargins(contentSide, 0, contentSide, contentBelow);
    // The tab's content scrolls by itself when the room is short, so the tab control above it and
    // the status line below stay in view.
    scroll_ = new FittedScroll(stack_, false, this);
    content_->addWidget(scroll_);
    column->addLayout(content_);

    status_ = new HudMessage(QString(), true, this);
    status_->hide();
    statusRoom_ = new QVBoxLayout;
    statusRoom_->setContentsMargins(0, 0, 0, 0);
    statusRoom_->addWidget(status_);
    column->addLayout(statusRoom_);
    column->addStretch(1);

    // The content moves inside its own room, so the rows under it stay where they are.
    contentMotion_ = new WidgetMotion(stack_, StageMotion::quick, StageMotion::fromBottom(tabRise), this);
    contentMotion_->onLook = [this](const StageMotion::Look& look) {
        int below = std::clamp(static_cast<int>(std::lround(look.offset)), 0, contentBelow);
        content_->setContentsMargins(contentSide, below, contentSide, contentBelow - below);
    };
    // The status line is the last row, so room it takes above itself on its way moves nothing.
    statusMotion_ = new WidgetMotion(status_, StageMotion::quick, StageMotion::fade, this);
    statusMotion_->onLook = [this](const StageMotion::Look& look) {
        statusRoom_->setContentsMargins(0, std::max(0, static_cast<int>(std::lround(look.offset))), 0, 0);
    };

    watches_.push_back(studio_.tab.observe([this](const StudioModel::Tab& tab) { showTab(tab); }));
    watches_.push_back(
        studio_.message.observe([this](const std::optional<std::string>& message) { showMessage(message); }));
    showTab(studio_.tab.get());
    showMessage(studio_.message.get());
}

void StudioPanel::setMotionClock(const MotionValue::Clock& clock) {
    contentMotion_->value().setClock(clock);
    statusMotion_->value().setClock(clock);
    design_->setMotionClock(clock);
    access_->setMotionClock(clock);
}

void StudioPanel::showTab(StudioModel::Tab tab) {
    tabs_->setSelection(tab);
    QWidget* shown = tab == StudioModel::Tab::capture  ? static_cast<QWidget*>(capture_)
                     : tab == StudioModel::Tab::design ? static_cast<QWidget*>(design_)
                                                       : static_cast<QWidget*>(access_);
    bool changed = shownTab_ && *shownTab_ != tab;
    shownTab_ = tab;
    if (changed) {
        // The old content goes as a picture sinking the same 6 points; the new one rises into place.
        fadeOutPicture(stack_->currentWidget(), this, StageMotion::quick,
                       QPoint(0, static_cast<int>(tabRise)));
    }
    stack_->setCurrentWidget(shown);
    if (changed && MotionValue::playsIn(stack_)) {
        contentMotion_->value().jump(0);
        contentMotion_->setShown(true);
    }
    // The stack is as tall as the tab shown, not the tallest tab.
    for (int index = 0; index < stack_->count(); ++index) {
        QWidget* page = stack_->widget(index);
        page->setSizePolicy(QSizePolicy::Preferred,
                            page == shown ? QSizePolicy::Preferred : QSizePolicy::Ignored);
    }
    stack_->adjustSize();
}

void StudioPanel::showMessage(const std::optional<std::string>& message) {
    // Successes read in the same look as failures: one status line for everything Studio reports.
    if (message) {
        status_->setMessage(QString::fromStdString(*message), true);
        // It rises from its own height below; a text that replaces another changes in place.
        statusMotion_->setTransition(StageMotion::fromBottom(status_->sizeHint().height()));
    }
    statusMotion_->setShown(message.has_value());
}

} // namespace obrisk
