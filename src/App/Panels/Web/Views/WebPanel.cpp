#include "App/Panels/Web/Views/WebPanel.h"

#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Panels/Web/Views/WebConsoleList.h"
#include "App/Panels/Web/Views/WebPageHeader.h"
#include "App/Panels/Web/Views/WebRequestList.h"
#include "App/Panels/Web/Views/WebSectionSlide.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"

#include <QHideEvent>
#include <QShowEvent>
#include <QVBoxLayout>

#include <utility>

namespace obrisk {

namespace webpanel_detail {

QString counted(const char* title, std::size_t count) {
    QString text = QString::fromUtf8(title);
    if (count > 0) {
        text += QStringLiteral(" ") + QString::number(static_cast<qulonglong>(count));
    }
    return text;
}

// "Front page", then each page by its title (its address when untitled), a web view with its
// browser after it.
std::vector<std::pair<std::optional<std::string>, QString>>
pickerOptions(const std::vector<ControlWebPage>& pages) {
    std::vector<std::pair<std::optional<std::string>, QString>> options{
        {std::nullopt, QStringLiteral("Front page")}};
    for (const ControlWebPage& page : pages) {
        QString title = QString::fromStdString(page.title.empty() ? page.url : page.title);
        if (page.kind == "webview") {
            title += QStringLiteral(" (") + QString::fromStdString(page.browser) + QStringLiteral(")");
        }
        options.emplace_back(page.id, title);
    }
    return options;
}

} // namespace webpanel_detail

using namespace webpanel_detail;

WebPanel::WebPanel(std::shared_ptr<WebTool> tool, PaneEngagement engagement, QWidget* parent)
    : QWidget(parent), tool_(std::move(tool)), engagement_(std::move(engagement)),
      polling_([tool = tool_] { return tool->startRun(); }) {
    setObjectName(QStringLiteral("webPanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 8);
    column->setSpacing(8);

    auto* head = new QVBoxLayout();
    head->setContentsMargins(14, 0, 14, 0);
    head->setSpacing(6);
    picker_ = new PagePicker({});
    picker_->setAccessibleLabel(QStringLiteral("Page"));
    picker_->onSelect = [this](const std::optional<std::string>& id) { tool_->setChosenPage(id); };
    // The picker comes down from the top edge as it fades in, and what stands below moves with it.
    pickerSlide_ = new TopEdgeSlide(picker_, content);
    pickerSlide_->setRoomFollows(true);
    header_ = new WebPageHeader(content);
    auto* switcher =
        new PaneSegmentsOf<WebTool::Section>(QStringLiteral("Show"),
                                             {{WebTool::Section::console, QStringLiteral("Console")},
                                              {WebTool::Section::requests, QStringLiteral("Requests")}},
                                             content);
    switcher->onSelect = [this](const WebTool::Section& section) { tool_->setSection(section); };
    sections_ = switcher;
    head->addWidget(pickerSlide_);
    head->addWidget(header_);
    head->addWidget(sections_);
    column->addLayout(head);

    console_ = new WebConsoleList(*tool_);
    requests_ = new WebRequestList(*tool_);
    lists_ = new WebSectionSlide(console_, requests_, content);
    lists_->setFixedHeight(listHeight);
    column->addWidget(lists_);
    column->addStretch(1);

    clear_ = new ToolButton(nullptr);
    clear_->onClick = [this] { tool_->clearConsole(); };
    box_ = new HudBox({clear_}, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box_);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tool_->pages.observe(changed));
    watches_.push_back(tool_->chosenPage.observe(changed));
    watches_.push_back(tool_->section.observe(changed));
    watches_.push_back(tool_->console.observe(changed));
    watches_.push_back(tool_->requests.observe(changed));
    watches_.push_back(engagement_.observe([this] { follow(); }));
    if (tool_->source()) {
        watches_.push_back(tool_->source()->observe([this] { follow(); }));
    }
    refresh();
}

WebPanel::~WebPanel() {
    watches_.clear();
    polling_.follow(false, {});
}

QWidget* WebPanel::shownList() const {
    return lists_->currentPage();
}

void WebPanel::refresh() {
    const WebTool& tool = *tool_;
    const std::vector<ControlWebPage> pages = tool.pages.get();
    pickerSlide_->setShown(pages.size() >= 2);
    picker_->setOptions(pickerOptions(pages));
    picker_->setSelection(tool.chosenPage.get());
    std::optional<ControlWebPage> page = tool.page();
    header_->setVisible(page.has_value());
    if (page) {
        header_->setPage(*page);
    }
    const WebTool::Section section = tool.section.get();
    static_cast<PaneSegmentsOf<WebTool::Section>*>(sections_)->setSelection(section);
    sections_->setOptionTitle(0, counted("Console", tool.console.share()->size()));
    sections_->setOptionTitle(1, counted("Requests", tool.requests.share()->size()));
    lists_->setCurrent(section == WebTool::Section::requests ? WebSectionSlide::trailing
                                                             : WebSectionSlide::leading);
    ToolButtonState clear{.title = "Clear console", .symbol = "trash"};
    if (section == WebTool::Section::requests) {
        clear.disabledReason = "Only the console can be cleared.";
    }
    clear_->setState(std::move(clear));
}

void WebPanel::follow() {
    const bool engaged = engagement_.engaged();
    std::optional<std::string> live = engaged && tool_->source() ? tool_->source()->liveKey() : std::nullopt;
    polling_.follow(onScreen_, {.runs = engaged, .liveKey = std::move(live)});
}

void WebPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen_ = true;
    follow();
}

void WebPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    onScreen_ = false;
    follow();
}

} // namespace obrisk
