#include "App/Studio/Views/StudioPanel.h"

#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Studio/Views/AccessPane.h"
#include "App/Studio/Views/CapturePane.h"
#include "App/Studio/Views/DesignPane.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace obrisk {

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
    auto* content = new QVBoxLayout;
    content->setContentsMargins(14, 0, 14, 12);
    content->addWidget(stack_);
    column->addLayout(content);

    status_ = new HudMessage(QString(), true, this);
    column->addWidget(status_);
    column->addStretch(1);

    watches_.push_back(studio_.tab.observe([this](const StudioModel::Tab& tab) { showTab(tab); }));
    watches_.push_back(
        studio_.message.observe([this](const std::optional<std::string>& message) { showMessage(message); }));
    showTab(studio_.tab.get());
    showMessage(studio_.message.get());
}

void StudioPanel::showTab(StudioModel::Tab tab) {
    tabs_->setSelection(tab);
    QWidget* shown = tab == StudioModel::Tab::capture  ? static_cast<QWidget*>(capture_)
                     : tab == StudioModel::Tab::design ? static_cast<QWidget*>(design_)
                                                       : static_cast<QWidget*>(access_);
    stack_->setCurrentWidget(shown);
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
    status_->setVisible(message.has_value());
    if (message) {
        status_->setMessage(QString::fromStdString(*message), true);
    }
}

} // namespace obrisk
