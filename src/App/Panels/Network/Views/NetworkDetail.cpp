#include "App/Panels/Network/Views/NetworkDetail.h"

#include "App/Kit/WidgetMotion.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Network/Views/FittedText.h"
#include "App/Panels/Network/Views/NetworkClipboard.h"
#include "App/Panels/Network/Views/NetworkTimingBars.h"
#include "App/Panes/NetworkFormat.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/SectionCaption.h"
#include "SkarvoClient/CurlExport.h"
#include "SkarvoClient/NetworkText.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

#include <utility>

namespace obrisk {

namespace networkdetail_detail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setTextFormat(Qt::PlainText);
    made->setFont(font);
    colourText(made, colour);
    return made;
}

} // namespace networkdetail_detail

using namespace networkdetail_detail;

NetworkDetail::NetworkDetail(NetworkRecord record, std::function<void()> back, QWidget* parent)
    : QWidget(parent), record_(std::move(record)) {
    setObjectName(QStringLiteral("networkDetail"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(6);

    auto* header = new QHBoxLayout();
    header->setContentsMargins(8, 0, 8, 0);
    header->setSpacing(6);
    back_ = new ToolButton({.title = "Back", .symbol = "chevron.left"}, std::move(back), this);
    method_ = label(qt(record_.method), SectionCaption::monospaced(11), ShellStyle::primary(), this);
    QFont methodFont = method_->font();
    methodFont.setWeight(QFont::DemiBold);
    method_->setFont(methodFont);
    status_ = label(record_.status ? QString::number(*record_.status) : QString(),
                    SectionCaption::monospaced(11), ShellStyle::secondary(), this);
    copy_ = new ToolButton(
        {.title = "Copy as cURL", .symbol = "doc.on.doc"}, [this] { copyCurl(); }, this);
    header->addWidget(back_);
    header->addWidget(method_);
    header->addWidget(status_);
    header->addStretch(1);
    header->addSpacing(4);
    header->addWidget(copy_);
    outer->addLayout(header);

    column_ = new QWidget();
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(12, 0, 12, 10);
    column->setSpacing(8);
    auto* url = new FittedText(column_);
    url->setObjectName(QStringLiteral("url"));
    url->addBlock(qt(record_.url), ShellStyle::font(11), ShellStyle::primary());
    column->addWidget(url);
    if (record_.error) {
        QLabel* error = label(qt(*record_.error), ShellStyle::font(11), ShellStyle::red(), column_);
        error->setObjectName(QStringLiteral("error"));
        error->setWordWrap(true);
        // An empty error still keeps its line.
        error->setMinimumHeight(error->fontMetrics().height());
        column->addWidget(error);
    }
    QLabel* summary = label(qt(facts(record_)), ShellStyle::font(10), ShellStyle::secondary(), column_);
    summary->setObjectName(QStringLiteral("facts"));
    summary->setWordWrap(true);
    column->addWidget(summary);
    if (!record_.timing.isEmpty()) {
        bars_ = new NetworkTimingBars(record_.timing, record_.durationMs, column_);
        bars_->setObjectName(QStringLiteral("timing"));
        column->addWidget(bars_);
    }
    addHeaders("requestHeaders", "Request headers", record_.requestHeaders);
    addBody("requestBody", "Request body", record_.requestBody);
    addHeaders("responseHeaders", "Response headers", record_.responseHeaders);
    addBody("responseBody", "Response body", record_.responseBody);
    if (record_.bodyTruncated) {
        QLabel* note =
            label(QString::fromUtf8(truncatedNote), ShellStyle::font(10), ShellStyle::tertiary(), column_);
        note->setObjectName(QStringLiteral("note"));
        note->setWordWrap(true);
        column->addWidget(note);
    }
    column->addStretch(1);

    scroll_ = bareScrollArea(this);
    setSeeThroughContent(*scroll_, column_);
    outer->addWidget(scroll_, 1);
}

std::string NetworkDetail::facts(const NetworkRecord& record) {
    const std::string parts[] = {
        NetworkFormat::duration(record.durationMs),
        record.responseBodySize && *record.responseBodySize >= 0
            ? PaneSummary::caches(static_cast<std::uint64_t>(*record.responseBodySize))
            : std::string(),
        record.networkProtocol.value_or(""),
        record.mocked ? "mocked by Skarvo" : "",
        record.appID.value_or(""),
    };
    std::string joined;
    for (const std::string& part : parts) {
        if (part.empty()) {
            continue;
        }
        if (!joined.empty()) {
            joined += " \u00B7 ";
        }
        joined += part;
    }
    return joined;
}

std::optional<std::string> NetworkDetail::bodyText(const std::optional<std::string>& body) {
    if (!body || body->empty()) {
        return std::nullopt;
    }
    if (body->size() <= shownBodyBytes) {
        return *body;
    }
    return NetworkText::block(*body, shownBodyBytes).text;
}

std::vector<QWidget*> NetworkDetail::parts() const {
    std::vector<QWidget*> shown;
    for (QObject* child : column_->children()) {
        auto* widget = qobject_cast<QWidget*>(child);
        if (widget != nullptr && !widget->objectName().isEmpty()) {
            shown.push_back(widget);
        }
    }
    return shown;
}

QWidget* NetworkDetail::part(const QString& name) const {
    return column_->findChild<QWidget*>(name, Qt::FindDirectChildrenOnly);
}

void NetworkDetail::copyCurl() {
    NetworkClipboard::copy(CurlExport::command(record_));
    if (!copied_) {
        // "Copy as cURL" fades into "Copied".
        if (FadingPicture* old = fadeOutPicture(copy_, copy_->parentWidget(), StageMotion::quick)) {
            old->keepsOnTop = true;
        }
    }
    markCopied();
}

void NetworkDetail::markCopied() {
    copied_ = true;
    copy_->setState({.title = "Copied", .symbol = "checkmark"});
}

void NetworkDetail::addHeaders(const char* name, const char* title,
                               const std::vector<NetworkHeader>& headers) {
    if (headers.empty()) {
        return;
    }
    // One text for the whole list: a name over its value, repeated names each in their place.
    FittedText* text = addSection(name, title);
    for (const NetworkHeader& header : headers) {
        text->addBlock(qt(header.name), ShellStyle::font(10, QFont::Medium), ShellStyle::secondary());
        text->addBlock(qt(header.value), SectionCaption::monospaced(10), ShellStyle::primary());
    }
}

void NetworkDetail::addBody(const char* name, const char* title, const std::optional<std::string>& body) {
    if (std::optional<std::string> shown = bodyText(body)) {
        addSection(name, title)->addBlock(qt(*shown), SectionCaption::monospaced(10), ShellStyle::primary());
    }
}

FittedText* NetworkDetail::addSection(const char* name, const char* title) {
    auto* section = new QWidget(column_);
    section->setObjectName(QString::fromLatin1(name));
    auto* lines = new QVBoxLayout(section);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(3);
    lines->addWidget(label(QString::fromLatin1(title), ShellStyle::font(11, QFont::DemiBold),
                           ShellStyle::primary(), section));
    auto* text = new FittedText(section);
    lines->addWidget(text);
    column_->layout()->addWidget(section);
    return text;
}

} // namespace obrisk
