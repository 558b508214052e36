#include "App/Panels/Build/Views/BuildInsightsView.h"

#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/PaneSections.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace buildInsightsDetail {

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    colourText(label, colour);
    return label;
}

// A number over its label ("12.3s" over "P50").
QWidget* stat(const QString& title, double seconds, QWidget* parent) {
    auto* column = new QWidget(parent);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(label(QString::fromStdString(BuildRecords::format(seconds)),
                            ShellStyle::monospacedDigits(13, QFont::Medium), ShellStyle::primary(), column));
    layout->addWidget(label(title, ShellStyle::font(9, QFont::Medium), ShellStyle::secondary(), column));
    return column;
}

struct Mark {
    QString symbol;
    QColor colour;
};

Mark markOf(BuildRecord::Outcome outcome) {
    switch (outcome) {
    case BuildRecord::Outcome::succeeded:
        return {QStringLiteral("checkmark"), ShellStyle::green()};
    case BuildRecord::Outcome::failed:
        return {QStringLiteral("xmark"), ShellStyle::red()};
    case BuildRecord::Outcome::cancelled:
        return {QStringLiteral("minus"), ShellStyle::secondary()};
    }
    return {};
}

} // namespace buildInsightsDetail

BuildInsightsView::BuildInsightsView(const BuildToolModel& tool, QWidget* parent) : QWidget(parent) {
    namespace detail = buildInsightsDetail;
    setObjectName(QStringLiteral("buildInsights"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 8, 14, 8);
    layout->setSpacing(10);
    if (tool.records().all().empty()) {
        // Nothing to tell yet, not even the heading of the recent runs.
        layout->setContentsMargins(0, 0, 0, 0);
        hide();
        return;
    }
    if (const std::optional<BuildInsight> insight = tool.currentInsight()) {
        auto* block = new QVBoxLayout();
        block->setSpacing(4);
        addTimings(*insight, block);
        layout->addLayout(block);
    }
    auto* recent = new QVBoxLayout();
    recent->setSpacing(2);
    recent->addWidget(new PaneSectionTitle(QStringLiteral("Recent"), this));
    const auto now = std::chrono::system_clock::now();
    for (const BuildRecord& record : tool.records().recent()) {
        QWidget* row = recordRow(record, now);
        rows_.push_back(row);
        recent->addWidget(row);
    }
    layout->addLayout(recent);
    layout->addStretch(1);
}

void BuildInsightsView::addTimings(const BuildInsight& insight, QVBoxLayout* layout) {
    namespace detail = buildInsightsDetail;
    heading_ =
        detail::label(QStringLiteral("%1, %2 %3")
                          .arg(QString::fromStdString(insight.selection))
                          .arg(insight.builds)
                          .arg(insight.builds == 1 ? QStringLiteral("build") : QStringLiteral("builds")),
                      ShellStyle::font(11, QFont::DemiBold), ShellStyle::secondary(), this);
    layout->addWidget(heading_);
    auto* stats = new QHBoxLayout();
    stats->setSpacing(14);
    stats->addWidget(detail::stat(QStringLiteral("P50"), insight.p50, this));
    stats->addWidget(detail::stat(QStringLiteral("P75"), insight.p75, this));
    stats->addWidget(detail::stat(QStringLiteral("P95"), insight.p95, this));
    stats->addStretch(1);
    layout->addLayout(stats);
    if (insight.latestAgainstMedian) {
        if (std::optional<QString> text = comparisonText(*insight.latestAgainstMedian)) {
            const bool slower = *insight.latestAgainstMedian > 0;
            comparison_ = detail::label(*text, ShellStyle::font(11),
                                        slower ? ShellStyle::orange() : ShellStyle::secondary(), this);
            comparison_->setWordWrap(true);
            layout->addWidget(comparison_);
        }
    }
    if (insight.failures > 0) {
        failures_ =
            detail::label(QStringLiteral("%1 failed, not counted in these times.").arg(insight.failures),
                          ShellStyle::font(11), ShellStyle::secondary(), this);
        failures_->setWordWrap(true);
        layout->addWidget(failures_);
    }
}

QWidget* BuildInsightsView::recordRow(const BuildRecord& record, std::chrono::system_clock::time_point now) {
    namespace detail = buildInsightsDetail;
    auto* row = new QWidget(this);
    row->setFixedHeight(20);
    const QDateTime finished = QDateTime::fromSecsSinceEpoch(record.finishedAt.time_since_epoch().count());
    const QLocale locale;
    row->setToolTip(QString::fromStdString(record.project + " on " + record.device + ", ") +
                    locale.toString(finished.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(" at ") +
                    locale.toString(finished.time(), QLocale::ShortFormat));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    const detail::Mark mark = detail::markOf(record.outcome);
    auto* symbol = new SymbolView(mark.symbol, 14, 2, mark.colour, 1.6, row);
    symbol->setAccessibleName(QString::fromUtf8(rawValue(record.outcome).data()));
    layout->addWidget(symbol);
    auto* what =
        detail::label(QString::fromStdString(record.selection.empty() ? record.project : record.selection),
                      ShellStyle::font(11), ShellStyle::primary(), row);
    layout->addWidget(what);
    auto* ago =
        detail::label(agoText(record.finishedAt, now), ShellStyle::font(11), ShellStyle::tertiary(), row);
    // The first part to give up its width.
    ago->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    ago->setMinimumWidth(0);
    layout->addWidget(ago, 1);
    layout->addWidget(detail::label(QString::fromStdString(BuildRecords::format(record.buildSeconds)),
                                    ShellStyle::monospacedDigits(11), ShellStyle::secondary(), row));
    return row;
}

QString BuildInsightsView::heading() const {
    return heading_ ? heading_->text() : QString();
}

QString BuildInsightsView::comparison() const {
    return comparison_ ? comparison_->text() : QString();
}

QString BuildInsightsView::failures() const {
    return failures_ ? failures_->text() : QString();
}

std::optional<QString> BuildInsightsView::comparisonText(double latestAgainstMedian) {
    const double size = std::abs(latestAgainstMedian);
    if (!(size >= 0.1)) {
        return std::nullopt;
    }
    return QStringLiteral("Latest was %1% %2 than usual.")
        .arg(std::lround(size * 100))
        .arg(latestAgainstMedian > 0 ? QStringLiteral("slower") : QStringLiteral("faster"));
}

QString BuildInsightsView::agoText(BuildRecord::Date finished, std::chrono::system_clock::time_point now) {
    const long long seconds =
        std::max<long long>(0, std::chrono::duration_cast<std::chrono::seconds>(now - finished).count());
    struct Unit {
        long long seconds;
        const char* one;
        const char* many;
    };
    // Abbreviated units, the largest that fits whole.
    static constexpr Unit units[] = {{365LL * 86400, "yr.", "yr."}, {30LL * 86400, "mo.", "mo."},
                                     {7LL * 86400, "wk.", "wk."},   {86400, "day", "days"},
                                     {3600, "hr.", "hr."},          {60, "min.", "min."}};
    for (const Unit& unit : units) {
        if (seconds >= unit.seconds) {
            const long long count = seconds / unit.seconds;
            return QStringLiteral("%1 %2 ago")
                .arg(count)
                .arg(QLatin1String(count == 1 ? unit.one : unit.many));
        }
    }
    return QStringLiteral("%1 sec. ago").arg(seconds);
}

} // namespace obrisk
