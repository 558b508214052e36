#include "App/Panels/Web/Views/WebRequestRow.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/NetworkFormat.h"
#include "App/Panes/PaneSummary.h"

#include <QPainter>

namespace obrisk {

namespace webrequestrow_detail {

QFont monospaced(QFont::Weight weight) {
    return ShellStyle::monospaced(10, weight);
}

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace webrequestrow_detail

using namespace webrequestrow_detail;

WebRequestRow::WebRequestRow(QWidget* parent) : QWidget(parent) {
    setFixedHeight(rowHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void WebRequestRow::setRequest(const ControlWebRequest& request) {
    request_ = request;
    setToolTip(qt(request.url));
    setAccessibleName(qt(request.method) + QStringLiteral(" ") + qt(request.url) + QStringLiteral(", ") +
                      outcomeText());
    update();
}

QString WebRequestRow::outcomeText() const {
    if (request_.failure) {
        return qt(*request_.failure);
    }
    if (request_.status) {
        return QString::number(*request_.status);
    }
    return QStringLiteral("…");
}

QColor WebRequestRow::outcomeColour() const {
    return request_.isFailed() ? ShellStyle::red() : ShellStyle::secondary();
}

QString WebRequestRow::durationText() const {
    return qt(NetworkFormat::duration(request_.milliseconds));
}

QString WebRequestRow::sizeText() const {
    if (!request_.bytes || *request_.bytes < 0) {
        return {};
    }
    return qt(PaneSummary::caches(static_cast<std::uint64_t>(*request_.bytes)));
}

void WebRequestRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const int spacing = 6;
    const QFont method = monospaced(QFont::DemiBold);
    const QFont outcome = monospaced(QFont::Medium);
    const QFont small = ShellStyle::font(10);
    const QFont address = ShellStyle::font(11);
    const int firstHeight = QFontMetrics(method).height();
    const int secondHeight = QFontMetrics(address).height();
    const int top = (height() - firstHeight - 2 - secondHeight) / 2;
    const QRect first(0, top, width(), firstHeight);

    // The trailing texts first: the outcome takes what room the line leaves them.
    int right = width();
    for (const QString& trailing : {sizeText(), durationText()}) {
        if (trailing.isEmpty()) {
            continue;
        }
        int w = QFontMetrics(small).horizontalAdvance(trailing);
        painter.setFont(small);
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRect(right - w, first.top(), w, first.height()), Qt::AlignRight | Qt::AlignVCenter,
                         trailing);
        right -= w + spacing;
    }
    const QString methodText = qt(request_.method);
    const int methodWidth = QFontMetrics(method).horizontalAdvance(methodText);
    painter.setFont(method);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(0, first.top(), methodWidth, first.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     methodText);
    const int outcomeLeft = methodWidth + spacing;
    const int room = std::max(right - 4 - outcomeLeft, 0);
    painter.setFont(outcome);
    painter.setPen(outcomeColour());
    painter.drawText(QRect(outcomeLeft, first.top(), room, first.height()),
                     Qt::AlignLeft | Qt::AlignVCenter | Qt::TextDontClip,
                     QFontMetrics(outcome).elidedText(outcomeText(), Qt::ElideRight, room));

    painter.setFont(address);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(0, first.bottom() + 3, width(), secondHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QFontMetrics(address).elidedText(qt(request_.url), Qt::ElideMiddle, width()));
}

} // namespace obrisk
