#include "App/Panels/Inspector/Views/InspectorPanel.h"

#include "App/Panels/Inspector/InspectorTool.h"
#include "App/Shell/ViewModel/ShellModel.h"
#include "App/Shell/Views/ShellStyle.h"
#include "App/Shell/Views/Symbols.h"
#include "App/Shell/Views/ToolButton.h"

#include <QContextMenuEvent>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace obrisk {

namespace inspectorpanel_detail {

constexpr int rowHeight = 22;

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QLabel* label(const QString& text, double size, QColor colour, QWidget* parent) {
    auto* made = new QLabel(text, parent);
    made->setFont(ShellStyle::font(size));
    QPalette palette = made->palette();
    palette.setColor(QPalette::WindowText, colour);
    made->setPalette(palette);
    return made;
}

} // namespace inspectorpanel_detail

// --- Row ------------------------------------------------------------------------------------------

InspectorRowView::InspectorRowView(InspectorTool& tool, InspectorRow row, bool folded, bool copied,
                                   bool pinned, QWidget* parent)
    : QWidget(parent), tool_(tool), row_(std::move(row)), folded_(folded), copied_(copied), pinned_(pinned) {
    setFixedHeight(inspectorpanel_detail::rowHeight);
    setToolTip(QStringLiteral("Click to copy its selector"));
    setAccessibleName(inspectorpanel_detail::qt(row_.node.role));
    setMouseTracking(true);
}

QSize InspectorRowView::sizeHint() const {
    return {200, inspectorpanel_detail::rowHeight};
}

QRectF InspectorRowView::disclosureRect() const {
    InspectorRowLook look = InspectorRowLook::of(row_.depth, row_.hasChildren, folded_, hovering_, pinned_);
    return {look.leading, 2, 12, 18};
}

void InspectorRowView::paintEvent(QPaintEvent*) {
    using namespace inspectorpanel_detail;
    InspectorRowLook look = InspectorRowLook::of(row_.depth, row_.hasChildren, folded_, hovering_, pinned_);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (look.fill != InspectorRowLook::Fill::clear) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(look.fill == InspectorRowLook::Fill::pinned
                             ? ShellStyle::withAlpha(ShellStyle::accent(), 0.22)
                             : ShellStyle::hoverFill());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QRectF chevron = disclosureRect();
    if (look.disclosure) {
        painter.save();
        painter.translate(chevron.center());
        painter.rotate(folded_ ? 0 : 90);
        Symbols::paint(painter, QRectF(-4, -4, 8, 8), QStringLiteral("chevron.right"),
                       ShellStyle::secondary(), 1.6);
        painter.restore();
    }
    double x = chevron.right() + 4;
    double right = width() - 6 - (copied_ ? 14 : 0);
    QFont roleFont = ShellStyle::font(10, QFont::Medium);
    QString role = qt(row_.node.role);
    double roleWidth = QFontMetricsF(roleFont).horizontalAdvance(role);
    painter.setFont(roleFont);
    painter.setPen(row_.node.interactive ? ShellStyle::accent() : ShellStyle::secondary());
    painter.drawText(QRectF(x, 0, std::max(0.0, right - x), height()), Qt::AlignVCenter | Qt::AlignLeft,
                     role);
    x += roleWidth + 4;
    if (std::optional<std::string> title = InspectorTitle::text(row_.node); title && x < right) {
        QFont titleFont = ShellStyle::font(11);
        QString shown = QFontMetricsF(titleFont).elidedText(qt(*title), Qt::ElideMiddle, right - x);
        painter.setFont(titleFont);
        painter.setPen(ShellStyle::primary());
        painter.drawText(QRectF(x, 0, right - x, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
    }
    if (copied_) {
        Symbols::paint(painter, QRectF(width() - 6 - 10, (height() - 10) / 2.0, 10, 10),
                       QStringLiteral("checkmark"), ShellStyle::green(), 1.8);
    }
}

void InspectorRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    tool_.highlight.set(row_.node);
    update();
}

void InspectorRowView::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    hovering_ = false;
    // A highlight that moved on to another row is left alone.
    if (const std::optional<ControlNode>& shown = tool_.highlight.get();
        shown && shown->ref == row_.node.ref) {
        tool_.highlight.set(std::nullopt);
    }
    update();
}

void InspectorRowView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    if (row_.hasChildren && disclosureRect().adjusted(-2, -2, 2, 2).contains(event->position())) {
        tool_.setFolded(row_.node.ref, !folded_);
        return;
    }
    tool_.copySelector(row_.node);
}

void InspectorRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu menu(this);
    ControlNode node = row_.node;
    InspectorTool* tool = &tool_;
    menu.addAction(QStringLiteral("Copy Selector"), [tool, node] { tool->copySelector(node); });
    menu.addAction(QStringLiteral("Copy Frame"), [tool, node] { tool->copyFrame(node); });
    menu.exec(event->globalPos());
}

// --- Selection card -------------------------------------------------------------------------------

InspectSelection::InspectSelection(InspectorTool& tool, QWidget* parent) : QWidget(parent), tool_(tool) {
    using namespace inspectorpanel_detail;
    setObjectName(QStringLiteral("InspectSelection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 8, 8, 8);
    column->setSpacing(6);
    text_ = label({}, 11, ShellStyle::secondary(), this);
    text_->setWordWrap(true);
    text_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(text_);
    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    selector_ = new QPushButton(buttons_);
    frame_ = new QPushButton(buttons_);
    for (QPushButton* button : {selector_, frame_}) {
        button->setFont(ShellStyle::font(11));
        row->addWidget(button);
    }
    row->addStretch(1);
    size_ = label({}, 10, ShellStyle::secondary(), buttons_);
    size_->setFont(ShellStyle::monospacedDigits(10));
    row->addWidget(size_);
    column->addWidget(buttons_);
    QObject::connect(selector_, &QPushButton::clicked, this, [this] {
        if (const std::optional<ControlNode>& pinned = tool_.pinned.get()) {
            tool_.copySelector(*pinned);
        }
    });
    QObject::connect(frame_, &QPushButton::clicked, this, [this] {
        if (const std::optional<ControlNode>& pinned = tool_.pinned.get()) {
            tool_.copyFrame(*pinned);
        }
    });
}

void InspectSelection::show(const ShellSize& picture) {
    InspectSelectionCard card = InspectSelectionCard::of(tool_, picture);
    if (card.showsHint) {
        text_->setFont(ShellStyle::font(11));
        text_->setText(QString::fromUtf8(InspectSelectionCard::hint));
        buttons_->hide();
    } else {
        // At most three lines, shortened in the middle.
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(10);
        text_->setFont(mono);
        QFontMetricsF metrics(mono);
        double room = std::max(60.0, static_cast<double>(text_->width() > 0 ? text_->width() : 260)) * 3;
        text_->setText(metrics.elidedText(QString::fromStdString(card.selector), Qt::ElideMiddle, room));
        selector_->setText(QString::fromStdString(card.selectorButton));
        frame_->setText(QString::fromStdString(card.frameButton));
        size_->setText(QString::fromStdString(card.size));
        buttons_->QWidget::show();
    }
    QWidget::show();
}

void InspectSelection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::controlFill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- Panel ----------------------------------------------------------------------------------------

InspectorPanel::InspectorPanel(ShellModel& model, InspectorTool& tool, QWidget* parent)
    : QWidget(parent), model_(model), tool_(tool) {
    using namespace inspectorpanel_detail;
    setObjectName(QStringLiteral("InspectorPanel"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(14, 6, 8, 6);
    toolbar->addStretch(1);
    for (int i = 0; i < 3; ++i) {
        auto* button = new ToolButton(this);
        buttons_.push_back(button);
        toolbar->addWidget(button);
    }
    buttons_[0]->onClick = [this] { model_.toggleInspect(); };
    buttons_[1]->onClick = [this] { tool_.isLive.set(!tool_.isLive.get()); };
    buttons_[2]->onClick = [this] { tool_.reload(); };
    column->addLayout(toolbar);

    search_ = new QLineEdit(this);
    search_->setPlaceholderText(QStringLiteral("Name, role or label"));
    search_->setClearButtonEnabled(true);
    search_->setFont(ShellStyle::font(12));
    QObject::connect(search_, &QLineEdit::textEdited, this,
                     [this](const QString& text) { tool_.setSearch(text.toStdString()); });
    auto* searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(14, 0, 14, 6);
    searchRow->addWidget(search_);
    column->addLayout(searchRow);

    selection_ = new InspectSelection(tool_, this);
    auto* selectionRow = new QHBoxLayout;
    selectionRow->setContentsMargins(6, 0, 6, 6);
    selectionRow->addWidget(selection_);
    column->addLayout(selectionRow);

    status_ = new QWidget(this);
    auto* statusColumn = new QVBoxLayout(status_);
    statusColumn->setContentsMargins(14, 8, 14, 8);
    statusColumn->setSpacing(6);
    statusSymbol_ = new QLabel(status_);
    statusSymbol_->setAlignment(Qt::AlignCenter);
    statusText_ = label({}, 12, ShellStyle::secondary(), status_);
    statusText_->setWordWrap(true);
    auto* bar = new QProgressBar(status_);
    bar->setRange(0, 0);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 6);
    spinner_ = bar;
    statusColumn->addWidget(statusSymbol_);
    statusColumn->addWidget(spinner_, 0, Qt::AlignHCenter);
    statusColumn->addWidget(statusText_);
    column->addWidget(status_);

    tree_ = new QWidget(this);
    rows_ = new QVBoxLayout(tree_);
    rows_->setContentsMargins(6, 0, 6, 6);
    rows_->setSpacing(0);
    column->addWidget(tree_);
    column->addStretch(1);

    auto changed = [this](const auto&) { refresh(); };
    watches_.push_back(tool_.isInspecting.observe(changed));
    watches_.push_back(tool_.isLive.observe(changed));
    watches_.push_back(tool_.isRecovering.observe(changed));
    watches_.push_back(tool_.message.observe(changed));
    watches_.push_back(tool_.isLoading.observe(changed));
    watches_.push_back(tool_.pinned.observe([this](const auto&) {
        refresh();
        rebuildRows();
    }));
    watches_.push_back(tool_.copied.observe([this](const auto&) {
        refresh();
        rebuildRows();
    }));
    watches_.push_back(tool_.rows.observe([this](const auto&) {
        refresh();
        rebuildRows();
    }));
    watches_.push_back(tool_.collapsed.observe([this](const auto&) { rebuildRows(); }));
    watches_.push_back(tool_.search.observe([this](const std::string& text) {
        if (search_->text().toStdString() != text) {
            search_->setText(QString::fromStdString(text));
        }
        refresh();
    }));
    watches_.push_back(tool_.reveals.observe([this](const auto&) { reveal(); }));
    modelWatch_ = model_.observe([this] {
        refresh();
        followKey();
    });
    refresh();
    rebuildRows();
}

InspectorPanel::~InspectorPanel() {
    modelWatch_ = {};
    watches_.clear();
    reading_.cancel();
}

std::vector<InspectorRowView*> InspectorPanel::rowViews() const {
    std::vector<InspectorRowView*> out;
    for (int i = 0; i < rows_->count(); ++i) {
        if (auto* row = dynamic_cast<InspectorRowView*>(rows_->itemAt(i)->widget())) {
            out.push_back(row);
        }
    }
    return out;
}

void InspectorPanel::refresh() {
    using namespace inspectorpanel_detail;
    std::optional<std::string> unsupported = model_.unsupportedReason(shell::ControlFeature::inspector);
    std::array<ToolButtonState, 3> states =
        InspectorPanelButtons::of(tool_, unsupported, model_.selectedIsPoppedOut());
    for (std::size_t i = 0; i < states.size(); ++i) {
        buttons_[i]->setState(states[i]);
    }
    if (tool_.isInspecting.get()) {
        selection_->show(model_.pictureSize().value_or(ShellSize{}));
    } else {
        selection_->hide();
    }
    InspectorPanelStatus status = InspectorPanelStatus::of(tool_, unsupported);
    status_->setVisible(status.kind != InspectorPanelStatus::Kind::none);
    spinner_->setVisible(status.kind == InspectorPanelStatus::Kind::loading ||
                         status.kind == InspectorPanelStatus::Kind::recovering);
    statusSymbol_->setVisible(status.kind == InspectorPanelStatus::Kind::empty);
    if (status.kind == InspectorPanelStatus::Kind::empty) {
        statusSymbol_->setPixmap(
            Symbols::pixmap(qt(status.symbol), 20, ShellStyle::secondary(), devicePixelRatioF()));
    }
    statusText_->setVisible(!status.text.empty());
    statusText_->setText(qt(status.text));
    bool centred = status.kind == InspectorPanelStatus::Kind::empty;
    statusText_->setAlignment(centred ? Qt::AlignCenter : Qt::AlignLeft | Qt::AlignVCenter);
    statusText_->setFont(ShellStyle::font(centred ? 13 : 12));
    QPalette palette = statusText_->palette();
    palette.setColor(QPalette::WindowText, status.isError ? ShellStyle::red()
                                           : centred      ? ShellStyle::primary()
                                                          : ShellStyle::secondary());
    statusText_->setPalette(palette);
}

void InspectorPanel::rebuildRows() {
    QWidget* focus = nullptr;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            if (widget->underMouse()) {
                focus = widget;
            }
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    (void)focus;
    const std::optional<InspectorTool::Copied>& copied = tool_.copied.get();
    const std::optional<ControlNode>& pinned = tool_.pinned.get();
    for (const InspectorRow& row : tool_.rows.get()) {
        bool folded = tool_.collapsed.get().contains(row.node.ref);
        bool isCopied = copied && copied->ref == row.node.ref;
        bool isPinned = pinned && pinned->ref == row.node.ref;
        auto* view = new InspectorRowView(tool_, row, folded, isCopied, isPinned, tree_);
        rows_->addWidget(view);
    }
    tree_->setVisible(!tool_.rows.get().empty());
}

void InspectorPanel::followKey() {
    std::optional<std::string> live = tool_.source() ? tool_.source()->liveKey() : std::nullopt;
    std::optional<std::string> key =
        inspectorReadingKey(shown_, live, model_.pictureSize().value_or(ShellSize{}));
    if (key == key_ && (reading_ || !key)) {
        return;
    }
    key_ = key;
    reading_.cancel();
    reading_ = key ? tool_.startRun() : MainTask{};
}

void InspectorPanel::reveal() {
    const std::optional<ControlNode>& pinned = tool_.pinned.get();
    if (!pinned) {
        return;
    }
    for (InspectorRowView* row : rowViews()) {
        if (row->row().node.ref != pinned->ref) {
            continue;
        }
        for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
            if (auto* scroll = dynamic_cast<QScrollArea*>(up)) {
                scroll->ensureWidgetVisible(row, 0, std::max(0, scroll->viewport()->height() / 2));
                break;
            }
        }
        return;
    }
}

void InspectorPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    shown_ = true;
    followKey();
}

void InspectorPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    shown_ = false;
    reading_.cancel();
    reading_ = {};
    key_.reset();
    tool_.highlight.set(std::nullopt);
    tool_.stopInspecting();
}

} // namespace obrisk
