#include "App/Studio/Views/AccessPane.h"

#include "App/Kit/ColumnMotion.h"
#include "App/Kit/CountLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Studio/Views/AuditFindingRow.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <map>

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

// One stop of the reading order: its number right-aligned in an 18-point box, then what the
// reader says, on at most two lines, the two on one first baseline.
QWidget* stopLine(const studio::ReadingStop& stop, QWidget* parent) {
    auto* line = new QWidget(parent);
    auto* row = new QHBoxLayout(line);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto* number = new QLabel(QString::number(stop.position), line);
    number->setFont(ShellStyle::monospacedDigits(10, QFont::Bold));
    number->setFixedWidth(18);
    number->setAlignment(Qt::AlignRight | Qt::AlignTop);
    auto* spoken = new QLabel(QString::fromStdString(stop.spoken), line);
    spoken->setTextFormat(Qt::PlainText);
    spoken->setFont(ShellStyle::font(11));
    spoken->setWordWrap(true);
    spoken->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    spoken->setMaximumHeight(2 * spoken->fontMetrics().lineSpacing());
    // The smaller number sits lower by the difference of the two fonts' ascents.
    int drop = spoken->fontMetrics().ascent() - number->fontMetrics().ascent();
    number->setContentsMargins(0, std::max(0, drop), 0, 0);
    row->addWidget(number, 0, Qt::AlignTop);
    row->addWidget(spoken, 1, Qt::AlignTop);
    return line;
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
    audit_->setLeadingSymbol(QStringLiteral("checklist"), 12);
    audit_->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    QObject::connect(audit_, &QPushButton::clicked, this, [this] { studio_.runAudit(); });
    column->addWidget(audit_);
    message_ = new HudMessage(QString(), false, this);
    // Without the message's own side insets its text lines up with the rest of the pane.
    message_->setContentsMargins(0, 8, 0, 8);
    message_->hide();
    column->addWidget(message_);
    messageMotion_ = new WidgetMotion(message_, StageMotion::quick, StageMotion::fade, this);

    results_ = accessPaneDetail::column(this, 8);
    showsFindings_ = new QCheckBox(QStringLiteral("Show findings"), results_);
    QObject::connect(showsFindings_, &QCheckBox::toggled, this,
                     [this](bool on) { studio_.showsFindings.set(on); });
    showsOrder_ = new QCheckBox(results_);
    QObject::connect(showsOrder_, &QCheckBox::toggled, this, [this](bool on) { studio_.showsOrder.set(on); });
    summary_ = new CountLabel(results_);
    summary_->setFont(ShellStyle::font(12, QFont::Medium));
    // Rows, the order's title and its lines stand 8 apart like the pane's other items.
    rowBox_ = accessPaneDetail::column(results_, 8);
    order_ = accessPaneDetail::column(results_, 8);
    order_->layout()->addWidget(
        new PaneSectionTitle(QStringLiteral("Reading order, predicted from the tree"), order_));
    orderLines_ = accessPaneDetail::column(order_, 8);
    order_->layout()->addWidget(orderLines_);
    order_->hide();
    orderMotion_ = new WidgetMotion(order_, StageMotion::quick, StageMotion::fade, this);
    for (QWidget* part : {static_cast<QWidget*>(showsFindings_), static_cast<QWidget*>(showsOrder_),
                          static_cast<QWidget*>(summary_), rowBox_, order_}) {
        results_->layout()->addWidget(part);
    }
    column->addWidget(results_);
    results_->hide();
    resultsMotion_ = new WidgetMotion(results_, StageMotion::quick, StageMotion::fade, this);
    glide_ = new ColumnGlide(StageMotion::gentle, this);
    glide_->trackEach(*column);
    glide_->trackEach(*results_->layout());

    studio::AuditState& audit = studio_.audit;
    auto changed = [this](const auto&) { refresh(); };
    // New findings move the pane on the gentle spring; the results and the order list coming or
    // going are small changes, on the quick one.
    auto findingsChanged = [this](const auto&) {
        glide_->setSpring(StageMotion::gentle);
        rebuildRows();
    };
    auto orderChanged = [this](const auto&) { rebuildOrder(); };
    watches_.push_back(audit.isAuditing.observe(changed));
    watches_.push_back(audit.hasAudited.observe([this](const auto&) {
        glide_->setSpring(StageMotion::quick);
        refresh();
    }));
    watches_.push_back(audit.message.observe(changed));
    watches_.push_back(studio_.showsFindings.observe(changed));
    watches_.push_back(studio_.showsOrder.observe([this](const auto&) {
        glide_->setSpring(StageMotion::quick);
        refresh(); // its switch, when the order was asked for from elsewhere
        rebuildOrder();
    }));
    watches_.push_back(audit.findings.observe(findingsChanged));
    watches_.push_back(audit.stops.observe(orderChanged));
    watches_.push_back(audit.selectedFinding.observe([this](const auto&) { showSelection(); }));
    refresh();
    rebuildRows();
    rebuildOrder();
}

void AccessPane::setMotionClock(const MotionValue::Clock& clock) {
    for (WidgetMotion* motion : {messageMotion_, resultsMotion_, orderMotion_}) {
        motion->value().setClock(clock);
    }
    glide_->setClock(clock);
    clock_ = clock;
}

void AccessPane::refresh() {
    studio::AuditState& audit = studio_.audit;
    bool auditing = audit.isAuditing.get();
    audit_->setEnabled(!auditing);
    // The title says what a press does; a running audit shows as the spinner beside it.
    audit_->setText(audit.hasAudited.get() ? QStringLiteral("Audit again")
                                           : QStringLiteral("Audit this screen"));
    audit_->setLeadingBusy(auditing);
    auto failure = audit.message.get();
    if (failure) {
        message_->setMessage(QString::fromStdString(*failure), false);
    }
    messageMotion_->setShown(failure.has_value());
    resultsMotion_->setShown(audit.hasAudited.get());
    QSignalBlocker quietFindings(showsFindings_);
    showsFindings_->setChecked(studio_.showsFindings.get());
    QSignalBlocker quietOrder(showsOrder_);
    showsOrder_->setChecked(studio_.showsOrder.get());
    showsOrder_->setText(orderTitle(studio_.kind()));
}

void AccessPane::rebuildRows() {
    studio::AuditState& audit = studio_.audit;
    const auto& findings = audit.findings.get();
    summary_->setCount(summary(findings.size()));
    // A finding that stays keeps its row, which glides to its new place; a new one fades in where
    // it lands, and a row whose finding went fades out where it stood.
    std::map<std::string, AuditFindingRow*> kept;
    for (std::size_t index = 0; index < rows_.size() && index < shownFindings_.size(); ++index) {
        kept[shownFindings_[index]] = rows_[index];
    }
    QLayout* box = rowBox_->layout();
    while (QLayoutItem* item = box->takeAt(0)) {
        delete item;
    }
    rows_.clear();
    for (const studio::AuditFinding& finding : findings) {
        std::string id = finding.id();
        QString detail = QString::fromStdString(finding.detail);
        if (auto found = kept.find(id); found != kept.end()) {
            AuditFindingRow* row = found->second;
            kept.erase(found);
            row->detailLabel()->setText(detail);
            box->addWidget(row);
            rows_.push_back(row);
            continue;
        }
        std::string_view rule = studio::ruleTitle(finding.rule);
        auto* row = new AuditFindingRow(QString::fromUtf8(rule.data(), static_cast<int>(rule.size())), detail,
                                        rowBox_);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, id] {
            // A second click on the picked finding lets it go.
            studio::AuditState& state = studio_.audit;
            state.selectedFinding.set(state.selectedFinding.get() == id ? std::nullopt
                                                                        : std::optional<std::string>(id));
        });
        box->addWidget(row);
        rows_.push_back(row);
        glide_->track(row);
        row->hide();
        auto* fade = new WidgetMotion(row, StageMotion::gentle, StageMotion::fade, row);
        if (clock_) {
            fade->value().setClock(clock_);
        }
        fade->setShown(true);
    }
    for (const auto& [id, row] : kept) {
        fadeOutPicture(row, rowBox_, StageMotion::gentle);
        // Later, not at once: the row may be the one whose click led here.
        row->hide();
        row->deleteLater();
    }
    shownFindings_.clear();
    for (const studio::AuditFinding& finding : findings) {
        shownFindings_.push_back(finding.id());
    }
    showSelection();
    refresh();
}

void AccessPane::rebuildOrder() {
    studio::AuditState& audit = studio_.audit;
    bool showsOrder = studio_.showsOrder.get();
    // Switched off, the list keeps its lines while it fades out.
    if (showsOrder) {
        accessPaneDetail::clear(orderLines_);
        for (const studio::ReadingStop& stop : audit.stops.get()) {
            orderLines_->layout()->addWidget(accessPaneDetail::stopLine(stop, orderLines_));
        }
    }
    orderMotion_->setShown(showsOrder);
}

void AccessPane::showSelection() {
    const auto& findings = studio_.audit.findings.get();
    std::optional<std::string> selected = studio_.audit.selectedFinding.get();
    for (std::size_t index = 0; index < rows_.size() && index < findings.size(); ++index) {
        rows_[index]->setChecked(selected == findings[index].id());
    }
}

} // namespace obrisk
