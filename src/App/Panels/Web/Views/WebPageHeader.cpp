#include "App/Panels/Web/Views/WebPageHeader.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"

#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

namespace webpageheader_detail {

QLabel* oneLine(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    colourText(label, colour);
    return label;
}

} // namespace webpageheader_detail

using namespace webpageheader_detail;

WebPageHeader::WebPageHeader(QWidget* parent) : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    title_ = oneLine(ShellStyle::font(12, QFont::DemiBold), ShellStyle::primary(), this);
    url_ = oneLine(ShellStyle::font(11), ShellStyle::secondary(), this);
    url_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    browser_ = oneLine(ShellStyle::font(10), ShellStyle::tertiary(), this);
    column->addWidget(title_);
    column->addWidget(url_);
    column->addWidget(browser_);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void WebPageHeader::setPage(const ControlWebPage& page) {
    QString title = page.title.empty() ? QStringLiteral("Untitled page") : QString::fromStdString(page.title);
    QString browser = QString::fromStdString(page.browser);
    if (page.engine && !page.engine->empty()) {
        browser += QStringLiteral(" · ") + QString::fromStdString(*page.engine);
    }
    title_->setText(QFontMetrics(title_->font()).elidedText(title, Qt::ElideRight, std::max(width(), 40)));
    title_->setToolTip(title);
    fullURL_ = QString::fromStdString(page.url);
    browser_->setText(browser);
    elideURL();
    setAccessibleName(title + QStringLiteral(", ") + fullURL_ + QStringLiteral(", ") + browser);
}

void WebPageHeader::elideURL() {
    url_->setText(QFontMetrics(url_->font()).elidedText(fullURL_, Qt::ElideMiddle, std::max(width(), 40)));
    url_->setToolTip(fullURL_);
}

void WebPageHeader::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideURL();
    if (!title_->toolTip().isEmpty()) {
        title_->setText(QFontMetrics(title_->font())
                            .elidedText(title_->toolTip(), Qt::ElideRight, std::max(width(), 40)));
    }
}

QString WebPageHeader::titleText() const {
    return title_->toolTip();
}

QString WebPageHeader::urlText() const {
    return fullURL_;
}

QString WebPageHeader::browserText() const {
    return browser_->text();
}

} // namespace obrisk
