#include "App/Panels/Web/Views/WebRequestList.h"

#include "App/Kit/CountLabel.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panels/Web/Views/WebRequestRow.h"
#include "App/Panels/Web/WebTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/VirtualRowList.h"

#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace obrisk {

WebRequestList::WebRequestList(WebTool& tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    reason_ = new HudEmpty(QStringLiteral("network.slash"), QString(), std::nullopt, std::nullopt, this);
    empty_ = new HudEmpty(
        QStringLiteral("network"), QStringLiteral("No requests yet"),
        QStringLiteral(
            "Requests are recorded from when this tab first read the page. Reload the page to see it load."),
        std::nullopt, this);
    // Its numbers roll as requests arrive and fail.
    summary_ = new CountLabel(this);
    summary_->setFont(ShellStyle::monospacedDigits(11));
    summary_->setContentsMargins(14, 0, 14, 0);
    colourText(summary_, ShellStyle::secondary());
    scroll_ = bareScrollArea(this);
    rows_ =
        new VirtualRowList({
                               .make = [](QWidget* parent) -> QWidget* { return new WebRequestRow(parent); },
                               .bind =
                                   [this](QWidget* row, std::size_t index) {
                                       if (index < shown_.size()) {
                                           static_cast<WebRequestRow*>(row)->setRequest(shown_[index]);
                                       }
                                   },
                           },
                           nullptr);
    rows_->setContentsMargins(14, 0, 14, 6);
    rows_->setSpacing(2);
    setSeeThroughContent(*scroll_, rows_);
    column->addWidget(reason_);
    column->addWidget(empty_);
    column->addWidget(summary_);
    column->addWidget(scroll_, 1);

    watches_.push_back(tool_.requests.observe([this](const auto&) { refresh(); }));
    watches_.push_back(tool_.requestsReason.observe([this](const auto&) { refresh(); }));
    refresh();
}

void WebRequestList::refresh() {
    std::optional<std::string> why = tool_.requestsReason.get();
    shown_ = tool_.requests.get();
    reason_->setVisible(why.has_value());
    reason_->titleLabel()->setText(QString::fromStdString(why.value_or("")));
    empty_->setVisible(!why && shown_.empty());
    const bool listed = !why && !shown_.empty();
    summary_->setVisible(listed);
    scroll_->setVisible(listed);
    const std::int64_t failed = tool_.failedRequests();
    const auto count = static_cast<qlonglong>(shown_.size());
    summary_->setCount(failed == 0 ? QStringLiteral("%1 requests").arg(count)
                                   : QStringLiteral("%1 requests, %2 failed").arg(count).arg(failed));
    std::vector<std::string> keys;
    keys.reserve(shown_.size());
    for (const ControlWebRequest& request : shown_) {
        keys.push_back(std::to_string(request.sequence));
    }
    // A request's status and duration arrive after it is first listed: every row in view is bound again.
    rows_->setItems(std::move(keys), true);
}

std::vector<WebRequestRow*> WebRequestList::shownRows() const {
    std::vector<WebRequestRow*> rows;
    for (const auto& [index, row] : rows_->rows()) {
        rows.push_back(static_cast<WebRequestRow*>(row));
    }
    return rows;
}

} // namespace obrisk
