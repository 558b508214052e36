#include "App/Studio/Views/AccessPane.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Studio/Views/AuditFindingRow.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace obrisk {

namespace accessPaneDetail {

// Later, not at once: the widget may be the one whose click led here.
void clear(QWidget* box) {
    while (QLayoutItem* item = box->layout()->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
}

QWidget* column(QWidget* parent, int spacing) {
    auto* box = new QWidget(parent);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return box;
}

} // namespace accessPaneDetail

QString AccessPane::summary(std::size_t findings) {
    return findings == 0 ? QStringLiteral("Nothing found on this screen.")
                         : QStringLiteral("%1 to look at").arg(findings);
}

QString AccessPane::orderTitle(ControlDeviceKind kind) {
    bool android = kind == ControlDeviceKind::emulator || kind == ControlDeviceKind::androidPhone;
    return android ? QStringLiteral("TalkBack order") : QStringLiteral("VoiceOver order");
}

AccessPane::AccessPane(StudioModel& studio, QWidget* parent) : QWidget(parent), studio_(studio) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    audit_ = new PaneButton(QStringLiteral("Audit this screen"), PaneButton::Kind::secondary, this);
    audit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(audit_, &QPushButton::clicked, this, [this] { studio_.runAudit(); });
    column->addWidget(audit_);
    message_ = new HudMessage(QString(), false, this);
    column->addWidget(message_);

    results_ = accessPaneDetail::column(this, 8);
    showsFindings_ = new QCheckBox(QStringLiteral("Show findings"), results_);
    QObject::connect(showsFindings_, &QCheckBox::toggled, this,
                     [this](bool on) { studio_.showsFindings.set(on); });
    showsOrder_ = new QCheckBox(results_);
    QObject::connect(showsOrder_, &QCheckBox::toggled, this, [this](bool on) { studio_.showsOrder.set(on); });
    summary_ = new QLabel(results_);
    summary_->setFont(ShellStyle::font(12, QFont::Medium));
    rowBox_ = accessPaneDetail::column(results_, 2);
    order_ = accessPaneDetail::column(results_, 4);
    for (QWidget* part : {static_cast<QWidget*>(showsFindings_), static_cast<QWidget*>(showsOrder_),
                          static_cast<QWidget*>(summary_), rowBox_, order_}) {
        results_->layout()->addWidget(part);
    }
    column->addWidget(results_);

    studio::AuditState& audit = studio_.audit;
    auto changed = [this](const auto&) { refresh(); };
    auto listChanged = [this](const auto&) { rebuildRows(); };
    watches_.push_back(audit.isAuditing.observe(changed));
    watches_.push_back(audit.hasAudited.observe(changed));
    watches_.push_back(audit.message.observe(changed));
    watches_.push_back(studio_.showsFindings.observe(changed));
    watches_.push_back(studio_.showsOrder.observe(listChanged));
    watches_.push_back(audit.findings.observe(listChanged));
    watches_.push_back(audit.stops.observe(listChanged));
    watches_.push_back(audit.selectedFinding.observe([this](const auto&) { showSelection(); }));
    refresh();
    rebuildRows();
}

void AccessPane::refresh() {
    studio::AuditState& audit = studio_.audit;
    bool auditing = audit.isAuditing.get();
    audit_->setLoading(false);
    audit_->setEnabled(!auditing);
    audit_->setText(auditing                 ? QStringLiteral("Auditing")
                    : audit.hasAudited.get() ? QStringLiteral("Audit again")
                                             : QStringLiteral("Audit this screen"));
    auto failure = audit.message.get();
    message_->setVisible(failure.has_value());
    if (failure) {
        message_->setMessage(QString::fromStdString(*failure), false);
    }
    results_->setVisible(audit.hasAudited.get());
    QSignalBlocker quietFindings(showsFindings_);
    showsFindings_->setChecked(studio_.showsFindings.get());
    QSignalBlocker quietOrder(showsOrder_);
    showsOrder_->setChecked(studio_.showsOrder.get());
    showsOrder_->setText(orderTitle(studio_.kind()));
}

void AccessPane::rebuildRows() {
    studio::AuditState& audit = studio_.audit;
    accessPaneDetail::clear(rowBox_);
    accessPaneDetail::clear(order_);
    rows_.clear();
    const auto& findings = audit.findings.get();
    summary_->setText(summary(findings.size()));
    for (const studio::AuditFinding& finding : findings) {
        std::string_view rule = studio::ruleTitle(finding.rule);
        auto* row = new AuditFindingRow(QString::fromUtf8(rule.data(), static_cast<int>(rule.size())),
                                        QString::fromStdString(finding.detail), rowBox_);
        std::string id = finding.id();
        QObject::connect(row, &QAbstractButton::clicked, this, [this, id] {
            // A second click on the picked finding lets it go.
            studio::AuditState& state = studio_.audit;
            state.selectedFinding.set(state.selectedFinding.get() == id ? std::nullopt
                                                                        : std::optional<std::string>(id));
        });
        rowBox_->layout()->addWidget(row);
        rows_.push_back(row);
    }
    bool showsOrder = studio_.showsOrder.get();
    order_->setVisible(showsOrder);
    if (showsOrder) {
        order_->layout()->addWidget(
            new PaneSectionTitle(QStringLiteral("Reading order, predicted from the tree"), order_));
        for (const studio::ReadingStop& stop : audit.stops.get()) {
            auto* line = new QLabel(QStringLiteral("<b>%1</b>&nbsp;&nbsp;%2")
                                        .arg(stop.position)
                                        .arg(QString::fromStdString(stop.spoken).toHtmlEscaped()),
                                    order_);
            line->setFont(ShellStyle::font(11));
            line->setWordWrap(true);
            order_->layout()->addWidget(line);
        }
    }
    showSelection();
    refresh();
}

void AccessPane::showSelection() {
    const auto& findings = studio_.audit.findings.get();
    std::optional<std::string> selected = studio_.audit.selectedFinding.get();
    for (std::size_t index = 0; index < rows_.size() && index < findings.size(); ++index) {
        rows_[index]->setChecked(selected == findings[index].id());
    }
}

} // namespace obrisk
