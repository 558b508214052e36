#include "App/Panels/Crashes/Views/CrashReportsPanel.h"

#include "App/Kit/FileDialogStart.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Crashes/CrashReportsModel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/OneShot.h"

#include <QDateTime>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace crashespanel_detail {

constexpr int listHeight = 220;
constexpr int previewHeight = 220;

QLabel* secondaryLine(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(ShellStyle::font(11));
    colourText(label, ShellStyle::secondary());
    return label;
}

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace crashespanel_detail

using namespace crashespanel_detail;

// --- Row -------------------------------------------------------------------------------------------

QString CrashReportRow::shownDate(const std::optional<std::string>& date) {
    if (!date) {
        return {};
    }
    QDateTime when = QDateTime::fromString(QString::fromStdString(*date), Qt::ISODate);
    return when.isValid() ? when.toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString();
}

CrashReportRow::CrashReportRow(const QString& name, const QString& app, const QString& date, bool selected,
                               QWidget* parent)
    : QAbstractButton(parent), app_(app), date_(date), selected_(selected),
      hover_(new MotionValue(StageMotion::quick, 0, this)) {
    hover_->onChange = [this](double) { update(); };
    setText(name);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(date.isEmpty() ? name : name + QStringLiteral(", ") + date);
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize CrashReportRow::sizeHint() const {
    int height = 5 + QFontMetrics(ShellStyle::font(12, QFont::Medium)).height() + 5;
    if (!app_.isEmpty()) {
        height += 1 + QFontMetrics(ShellStyle::font(11)).height();
    }
    return {200, height};
}

void CrashReportRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = selected_ ? ShellStyle::hoverFill() : ShellStyle::controlFill();
    if (!selected_) {
        fill.setAlphaF(fill.alphaF() * static_cast<float>(std::clamp(hover_->value(), 0.0, 1.0)));
    }
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QRect inner = rect().adjusted(8, 5, -8, -5);
    // The date stands at the right of the name's line; the name gives way to it.
    int nameWidth = inner.width();
    if (!date_.isEmpty()) {
        QFont dateFont = ShellStyle::font(11);
        QFontMetrics dateMetrics(dateFont);
        int dateWidth = dateMetrics.horizontalAdvance(date_);
        painter.setFont(dateFont);
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRect(inner.right() - dateWidth, inner.top(), dateWidth + 1,
                               QFontMetrics(ShellStyle::font(12, QFont::Medium)).height()),
                         Qt::AlignRight | Qt::AlignVCenter, date_);
        nameWidth = std::max(inner.width() - dateWidth - 8, 0);
    }
    QFont nameFont = ShellStyle::font(12, QFont::Medium);
    QFontMetrics nameMetrics(nameFont);
    painter.setFont(nameFont);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(inner.left(), inner.top(), nameWidth, nameMetrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(text(), Qt::ElideRight, nameWidth));
    if (!app_.isEmpty()) {
        QFont appFont = ShellStyle::font(11);
        QFontMetrics appMetrics(appFont);
        painter.setFont(appFont);
        painter.setPen(ShellStyle::secondary());
        painter.drawText(
            QRect(inner.left(), inner.top() + nameMetrics.height() + 1, inner.width(), appMetrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, appMetrics.elidedText(app_, Qt::ElideRight, inner.width()));
    }
}

void CrashReportRow::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    setHovering(true);
}

void CrashReportRow::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    setHovering(false);
}

void CrashReportRow::setHovering(bool hovering) {
    hovering_ = hovering;
    if (MotionValue::playsIn(this)) {
        hover_->setTarget(hovering ? 1 : 0);
    } else {
        hover_->jump(hovering ? 1 : 0);
    }
    update();
}

// --- Panel -----------------------------------------------------------------------------------------

CrashReportsPanel::CrashReportsPanel(std::shared_ptr<CrashReportsModel> model, PaneEngagement engagement,
                                     QWidget* parent)
    : QWidget(parent), model_(std::move(model)), engagement_(std::move(engagement)) {
    setObjectName(QStringLiteral("crashReportsPanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 12);
    column->setSpacing(8);

    auto* filterRow = new QHBoxLayout();
    filterRow->setSpacing(2);
    search_ = new PaneField(
        {.placeholder = QStringLiteral("Filter by report or app"), .kind = PaneField::Kind::search}, content);
    search_->onTextChanged = [this](const QString& text) { model_->setSearch(text.toStdString()); };
    refresh_ = new ToolButton(
        {.title = "Refresh", .symbol = "arrow.clockwise"}, [this] { model_->refresh(); }, content);
    filterRow->addWidget(search_, 1);
    filterRow->addWidget(refresh_);
    column->addLayout(filterRow);

    coverage_ = secondaryLine(content);
    column->addWidget(coverage_);

    loading_ = new ProgressRing(16, content);
    column->addWidget(loading_, 0, Qt::AlignLeft);
    message_ = new HudMessage(QString(), false, content);
    column->addWidget(message_);
    empty_ = new HudEmpty(QStringLiteral("exclamationmark.triangle"), qt(crashes::noCrashes), std::nullopt,
                          std::nullopt, content);
    filtered_ = new HudEmpty(QStringLiteral("line.3.horizontal.decrease"), qt(crashes::noMatches),
                             std::nullopt, std::nullopt, content);
    column->addWidget(empty_);
    column->addWidget(filtered_);
    list_ = new QScrollArea(content);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setWidgetResizable(true);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->viewport()->setAutoFillBackground(false);
    auto* rows = new QWidget();
    rowsLayout_ = new QVBoxLayout(rows);
    rowsLayout_->setContentsMargins(0, 0, 0, 0);
    rowsLayout_->setSpacing(2);
    rowsLayout_->addStretch(1);
    setSeeThroughContent(*list_, rows);
    column->addWidget(list_);

    previewBox_ = new QWidget(content);
    auto* preview = new QVBoxLayout(previewBox_);
    preview->setContentsMargins(0, 0, 0, 0);
    preview->setSpacing(6);
    auto* header = new QHBoxLayout();
    previewTitle_ = new QLabel(previewBox_);
    previewTitle_->setTextFormat(Qt::PlainText);
    previewTitle_->setFont(ShellStyle::font(12, QFont::DemiBold));
    previewTitle_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    save_ = new PaneButton(QStringLiteral("Save As…"), ButtonKind::secondary, previewBox_);
    close_ = new PaneButton(QStringLiteral("Close"), ButtonKind::secondary, previewBox_);
    QObject::connect(save_, &QAbstractButton::clicked, this, [this] { model_->save(); });
    QObject::connect(close_, &QAbstractButton::clicked, this, [this] { model_->closePreview(); });
    header->addWidget(previewTitle_, 1);
    header->addWidget(save_);
    header->addWidget(close_);
    preview->addLayout(header);
    previewError_ = new HudMessage(QString(), true, previewBox_);
    preview->addWidget(previewError_);
    previewText_ = new QPlainTextEdit(previewBox_);
    previewText_->setReadOnly(true);
    // Wrapped at the pane's width: a report's long lines (stack frames, paths) read without a
    // sideways scroll in a pane this narrow.
    previewText_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    previewText_->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    previewText_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    previewText_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    previewText_->setFont(ShellStyle::monospaced(11));
    previewText_->setFixedHeight(previewHeight);
    preview->addWidget(previewText_);
    previewNote_ = secondaryLine(previewBox_);
    previewNote_->setText(qt(crashes::readAll));
    preview->addWidget(previewNote_);
    previewLoading_ = new ProgressRing(16, previewBox_);
    preview->addWidget(previewLoading_, 0, Qt::AlignLeft);
    column->addWidget(previewBox_);
    column->addStretch(1);

    auto* box = new HudBox({}, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box);

    watch_ = model_->revision.observe([this](std::uint64_t) { refresh(); });
    engagementWatch_ = engagement_.observe([this] { model_->setEngaged(engagement_.engaged()); });
    model_->setEngaged(engagement_.engaged());
    refresh();
}

CrashReportsPanel::~CrashReportsPanel() {
    watch_.reset();
    engagementWatch_.reset();
    model_->setOnScreen(false);
}

void CrashReportsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    model_->setEngaged(engagement_.engaged());
    model_->setOnScreen(true);
}

void CrashReportsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (!event->spontaneous()) {
        model_->setOnScreen(false);
    }
}

void CrashReportsPanel::refresh() {
    const CrashReportsModel& model = *model_;
    if (search_->text().toStdString() != model.search()) {
        search_->setText(QString::fromStdString(model.search()));
    }
    std::optional<std::string> coverage = model.coverageLine();
    coverage_->setVisible(coverage.has_value());
    coverage_->setText(coverage ? QString::fromStdString(*coverage) : QString());

    CrashReportsModel::ListArea area = model.listArea();
    loading_->setVisible(area == CrashReportsModel::ListArea::loading);
    message_->setVisible(area == CrashReportsModel::ListArea::message);
    if (std::optional<std::string> line = model.messageLine()) {
        message_->setMessage(QString::fromStdString(*line), false);
    }
    bool empty = area == CrashReportsModel::ListArea::empty;
    empty_->setVisible(empty && model.search().empty());
    filtered_->setVisible(empty && !model.search().empty());
    list_->setVisible(area == CrashReportsModel::ListArea::rows);
    rebuildRows();

    CrashReportsModel::PreviewArea preview = model.previewArea();
    previewBox_->setVisible(preview != CrashReportsModel::PreviewArea::hidden);
    if (model.selected()) {
        previewTitle_->setText(QString::fromStdString(model.selected()->name));
    }
    save_->setEnabled(model.canSave());
    previewError_->setVisible(preview == CrashReportsModel::PreviewArea::failed);
    previewError_->setMessage(QString::fromStdString(model.previewMessage().value_or(std::string())), true);
    bool text = preview == CrashReportsModel::PreviewArea::text;
    previewText_->setVisible(text);
    previewLoading_->setVisible(preview == CrashReportsModel::PreviewArea::fetching);
    std::optional<std::string> shown = text ? model.preview() : std::nullopt;
    if (shown != shownPreview_) {
        shownPreview_ = shown;
        readablePreview_ = shown ? crashes::shownPreview(*shown) : crashes::ShownPreview{};
        previewText_->setPlainText(qt(readablePreview_.text));
    }
    previewNote_->setVisible(text && readablePreview_.cut);
}

void CrashReportsPanel::rebuildRows() {
    std::vector<CrashReport> visible = model_->visibleReports();
    std::vector<std::string> ids;
    ids.reserve(visible.size());
    for (const CrashReport& report : visible) {
        ids.push_back(report.id);
    }
    std::optional<std::string> selected =
        model_->selected() ? std::optional<std::string>(model_->selected()->id) : std::nullopt;
    if (ids == rowIDs_ && selected == rowSelected_) {
        return;
    }
    rowIDs_ = std::move(ids);
    rowSelected_ = selected;
    for (CrashReportRow* row : rows_) {
        rowsLayout_->removeWidget(row);
        row->hide();
        row->deleteLater();
    }
    rows_.clear();
    QWidget* holder = list_->widget();
    int at = 0;
    for (const CrashReport& report : visible) {
        auto* row =
            new CrashReportRow(QString::fromStdString(report.name), QString::fromStdString(report.app),
                               CrashReportRow::shownDate(report.date), selected == report.id, holder);
        QObject::connect(row, &QAbstractButton::clicked, this, [this, report] { model_->select(report); });
        rowsLayout_->insertWidget(at++, row);
        rows_.push_back(row);
    }
    // As tall as its rows, up to the list's height; it scrolls beyond that.
    int height = 0;
    for (CrashReportRow* row : rows_) {
        height += row->sizeHint().height() + rowsLayout_->spacing();
    }
    list_->setFixedHeight(std::min(std::max(height - rowsLayout_->spacing(), 0), listHeight));
}

QString CrashReportsPanel::listText() const {
    if (message_->isVisibleTo(this)) {
        return message_->text();
    }
    if (empty_->isVisibleTo(this)) {
        return empty_->titleLabel()->text();
    }
    if (filtered_->isVisibleTo(this)) {
        return filtered_->titleLabel()->text();
    }
    return {};
}

QString CrashReportsPanel::coverageText() const {
    return coverage_->isVisibleTo(this) ? coverage_->text() : QString();
}

QString CrashReportsPanel::previewText() const {
    return previewText_->isVisibleTo(this) ? previewText_->toPlainText() : QString();
}

QString CrashReportsPanel::previewNote() const {
    return previewNote_->isVisibleTo(this) ? previewNote_->text() : QString();
}

QString CrashReportsPanel::previewError() const {
    return previewError_->isVisibleTo(this) ? previewError_->text() : QString();
}

// --- Save dialog -----------------------------------------------------------------------------------

boost::asio::awaitable<std::optional<std::filesystem::path>>
QtCrashSavePicker::chooseFile(std::string suggestedName) {
    OneShot<std::optional<std::filesystem::path>> answer;
    // A window of its own, not attached to the stage; it goes when answered.
    auto* dialog = new QFileDialog(nullptr, QStringLiteral("Save Crash Report"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    startInHome(*dialog);
    dialog->selectFile(QString::fromStdString(suggestedName));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::optional<std::filesystem::path> chosen;
        QStringList files = dialog->selectedFiles();
        if (result == QDialog::Accepted && !files.isEmpty() && !files.front().isEmpty()) {
            chosen = std::filesystem::path(files.front().toStdString());
        }
        answer.settle(std::move(chosen));
    });
    dialog->open();
    co_return co_await answer.value();
}

} // namespace obrisk
