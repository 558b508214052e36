#include "App/Panels/Inspector/Views/InspectorPanel.h"

#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Inspector/InspectorMotion.h"
#include "App/Panels/Inspector/InspectorTool.h"
#include "App/ShellAreas/ShellDeviceWindows.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPicture.h"
#include "App/ShellAreas/ShellStage.h"
#include "App/ShellAreas/ShellTools.h"

#include <QAccessibleWidget>
#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <unordered_map>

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

// A place in the panel's column for a card that comes in from the top edge and leaves towards it:
// the place opens to the card's height (and the space under it) as the card moves down into it,
// so that what lies below moves rather than jumps. Absent while the card is away.
class CardSlot : public QWidget {
public:
    CardSlot(QWidget* card, QMargins margins, QWidget* parent)
        : QWidget(parent), card_(card), margins_(margins) {
        card_->setParent(this);
        card_->hide();
        motion_ = new WidgetMotion(card_, InspectorMotion::spring, InspectorMotion::panelTransition(0), this);
        motion_->onLook = [this](const StageMotion::Look&) { follow(); };
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
        hide();
    }

    WidgetMotion& motion() { return *motion_; }

    void setShown(bool shown) {
        if (shown) {
            QWidget::show();
        }
        motion_->setTransition(InspectorMotion::panelTransition(cardHeight(laidOutWidth())));
        motion_->setShown(shown);
        follow();
    }

    // The card's content changed: its height may have.
    void contentChanged() {
        // The panel refreshes on every change of the model; only a new height asks for a new layout.
        if (int height = cardHeight(laidOutWidth()); height != laidOutCard_) {
            laidOutCard_ = height;
            updateGeometry();
        }
        place();
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override {
        double open = std::clamp(motion_->value().value(), 0.0, 1.0);
        return static_cast<int>(std::lround(open * (cardHeight(width) + margins_.top() + margins_.bottom())));
    }
    QSize sizeHint() const override {
        int wide = card_->sizeHint().width() + margins_.left() + margins_.right();
        return {wide, heightForWidth(width() > 0 ? width() : wide)};
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    // Before its first layout the place takes the column's width.
    int laidOutWidth() const {
        return width() > 0 || parentWidget() == nullptr ? width() : parentWidget()->width();
    }

    int cardHeight(int width) const {
        int inner = std::max(0, width - margins_.left() - margins_.right());
        return card_->hasHeightForWidth() ? card_->heightForWidth(inner) : card_->sizeHint().height();
    }

    void follow() {
        if (!motion_->isMoving() && !motion_->shown()) {
            QWidget::hide();
        }
        updateGeometry();
        place();
    }

    void place() {
        int inner = std::max(0, width() - margins_.left() - margins_.right());
        int offset = static_cast<int>(std::lround(motion_->look().offset));
        card_->setGeometry(margins_.left(), margins_.top() + offset, inner, cardHeight(laidOutWidth()));
    }

    QWidget* card_;
    QMargins margins_;
    WidgetMotion* motion_ = nullptr;
    int laidOutCard_ = -1;
};

// The notice while the tool brings the device's accessibility reader back: a small spinner before its
// words, read as one element.
QWidget* makeRecoveryNotice(QWidget* parent) {
    auto* notice = new QWidget(parent);
    notice->setObjectName(QStringLiteral("InspectorRecovering"));
    const QString words = QString::fromUtf8(InspectorPanelStatus::recoveringText);
    notice->setAccessibleName(words);
    auto* row = new QHBoxLayout(notice);
    row->setContentsMargins(14, 8, 14, 8);
    row->setSpacing(8);
    auto* spinner = new ProgressRing(14, notice);
    row->addWidget(spinner, 0, Qt::AlignVCenter);
    QLabel* text = label(words, 12, ShellStyle::secondary(), notice);
    text->setWordWrap(true);
    row->addWidget(text, 1, Qt::AlignVCenter);
    return notice;
}

QColor fillOf(const InspectorRowLook& look) {
    switch (look.fill) {
    case InspectorRowLook::Fill::pinned:
        return ShellStyle::withAlpha(ShellStyle::accent(), 0.22);
    case InspectorRowLook::Fill::hover:
        return ShellStyle::hoverFill();
    case InspectorRowLook::Fill::clear:
        break;
    }
    return Qt::transparent;
}

// A row as a screen reader reads it: its element's role and title as drawn ("button Settings"),
// the role alone for an element without a title.
QString rowName(const ControlNode& node) {
    std::optional<std::string> title = InspectorTitle::text(node);
    return title ? qt(node.role + " " + *title) : qt(node.role);
}

// The row as assistive technology meets it: one button named by its element, pressed as a click
// presses it (copying the selector), selected while its element is pinned, and with the chevron's
// "Expand" or "Collapse" as a second action where the element has children.
class RowAccessible final : public QAccessibleWidget {
public:
    explicit RowAccessible(InspectorRowView* row) : QAccessibleWidget(row, QAccessible::Button) { }

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = view()->isPinned();
        return state;
    }
    QStringList actionNames() const override {
        QStringList names = QAccessibleWidget::actionNames() << pressAction();
        if (view()->row().hasChildren) {
            names << disclosure();
        }
        return names;
    }
    void doAction(const QString& action) override {
        if (action == pressAction()) {
            view()->copySelector();
        } else if (view()->row().hasChildren && action == disclosure()) {
            view()->toggleFold();
        } else {
            QAccessibleWidget::doAction(action);
        }
    }

private:
    InspectorRowView* view() const { return static_cast<InspectorRowView*>(widget()); }
    QString disclosure() const {
        const InspectorRow& row = view()->row();
        return qt(InspectorRowLook::of(row.depth, row.hasChildren, view()->isFolded(), false, false)
                      .disclosureLabel);
    }
};

QAccessibleInterface* rowAccessible(const QString&, QObject* object) {
    auto* row = dynamic_cast<InspectorRowView*>(object);
    return row != nullptr ? new RowAccessible(row) : nullptr;
}

} // namespace inspectorpanel_detail

// --- Row ------------------------------------------------------------------------------------------

InspectorRowView::InspectorRowView(InspectorTool& tool, InspectorRow row, bool folded, bool copied,
                                   bool pinned, QWidget* parent)
    : QWidget(parent), tool_(tool), row_(std::move(row)), folded_(folded), copied_(copied), pinned_(pinned),
      fillMotion_(InspectorMotion::spring, 1, this),
      copiedMotion_(InspectorMotion::spring, copied ? 1 : 0, this),
      foldMotion_(InspectorMotion::spring, folded ? 0 : 1, this) {
    static const bool accessible = [] {
        QAccessible::installFactory(inspectorpanel_detail::rowAccessible);
        return true;
    }();
    (void)accessible;
    fillTo_ = inspectorpanel_detail::fillOf(
        InspectorRowLook::of(row_.depth, row_.hasChildren, folded_, hovering_, pinned_));
    fillFrom_ = fillTo_;
    for (MotionValue* value : {&fillMotion_, &copiedMotion_, &foldMotion_}) {
        value->onChange = [this](double) { update(); };
    }
    setFixedHeight(inspectorpanel_detail::rowHeight);
    setToolTip(QStringLiteral("Click to copy its selector"));
    describeForAccessibility();
    setMouseTracking(true);
}

QSize InspectorRowView::sizeHint() const {
    return {200, inspectorpanel_detail::rowHeight};
}

void InspectorRowView::setState(InspectorRow row, bool folded, bool copied, bool pinned) {
    bool moving = onScreen();
    row_ = std::move(row);
    if (folded != folded_) {
        folded_ = folded;
        if (moving && InspectorMotion::moves(InspectorMotion::Change::rowFold, ReducedMotion::isOn())) {
            foldMotion_.setTarget(folded ? 0 : 1);
        } else {
            foldMotion_.jump(folded ? 0 : 1);
        }
    }
    if (copied != copied_) {
        copied_ = copied;
        if (moving) {
            copiedMotion_.setTarget(copied ? 1 : 0);
        } else {
            copiedMotion_.jump(copied ? 1 : 0);
        }
    }
    if (pinned != pinned_) {
        pinned_ = pinned;
        QAccessible::State selected;
        selected.selected = true;
        QAccessibleStateChangeEvent event(this, selected);
        QAccessible::updateAccessibility(&event);
    }
    retargetFill();
    describeForAccessibility();
    update();
}

void InspectorRowView::describeForAccessibility() {
    setAccessibleName(inspectorpanel_detail::rowName(row_.node));
    setAccessibleDescription(inspectorpanel_detail::qt(row_.node.role));
}

bool InspectorRowView::onScreen() const {
    return isVisible();
}

void InspectorRowView::retargetFill() {
    QColor fill = inspectorpanel_detail::fillOf(
        InspectorRowLook::of(row_.depth, row_.hasChildren, folded_, hovering_, pinned_));
    if (fill == fillTo_) {
        return;
    }
    fillFrom_ = shownFill();
    fillTo_ = fill;
    fillMotion_.jump(0);
    if (onScreen()) {
        fillMotion_.setTarget(1);
    } else {
        fillMotion_.jump(1);
    }
}

QColor InspectorRowView::shownFill() const {
    return ShellStyle::blend(fillFrom_, fillTo_, fillMotion_.value());
}

StageMotion::Look InspectorRowView::copiedLook() const {
    return StageMotion::look(InspectorMotion::copiedMark, copiedMotion_.value(), ReducedMotion::isOn());
}

double InspectorRowView::chevronAngle() const {
    return InspectorMotion::chevronAngle(foldMotion_.value());
}

std::vector<MotionValue*> InspectorRowView::motions() {
    return {&fillMotion_, &copiedMotion_, &foldMotion_};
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
    if (QColor fill = shownFill(); fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    QRectF chevron = disclosureRect();
    if (look.disclosure) {
        painter.save();
        painter.translate(chevron.center());
        painter.rotate(chevronAngle());
        Symbols::paint(painter, QRectF(-4, -4, 8, 8), QStringLiteral("chevron.right"),
                       ShellStyle::secondary(), 1.6);
        painter.restore();
    }
    double x = chevron.right() + 4;
    StageMotion::Look mark = copiedLook();
    double right = width() - 6 - (copied_ || mark.opacity > 0 ? 14 : 0);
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
    if (mark.opacity > 0) {
        // Grows from 0.9 about its centre as it fades in (only fades under reduced motion).
        QRectF box(width() - 6 - 10, (height() - 10) / 2.0, 10, 10);
        painter.setOpacity(mark.opacity);
        painter.translate(box.center());
        painter.scale(mark.scale, mark.scale);
        painter.translate(-box.center());
        Symbols::paint(painter, box, QStringLiteral("checkmark"), ShellStyle::green(), 1.8);
    }
}

void InspectorRowView::enterEvent(QEnterEvent* event) {
    QWidget::enterEvent(event);
    hovering_ = true;
    tool_.highlight.set(row_.node);
    retargetFill();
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
    retargetFill();
    update();
}

void InspectorRowView::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || !rect().contains(event->position().toPoint())) {
        return;
    }
    if (row_.hasChildren && disclosureRect().adjusted(-2, -2, 2, 2).contains(event->position())) {
        toggleFold();
        return;
    }
    copySelector();
}

void InspectorRowView::copySelector() {
    tool_.copySelector(row_.node);
}

void InspectorRowView::toggleFold() {
    if (row_.hasChildren) {
        tool_.setFolded(row_.node.ref, !folded_);
    }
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

void InspectSelection::refresh(const ShellSize& picture) {
    InspectSelectionCard card = InspectSelectionCard::of(tool_, picture);
    if (card.showsHint) {
        text_->setFont(ShellStyle::font(11));
        text_->setText(QString::fromUtf8(InspectSelectionCard::hint));
        buttons_->hide();
    } else {
        // At most three lines, shortened in the middle.
        QFont mono = ShellStyle::monospaced(10);
        text_->setFont(mono);
        QFontMetricsF metrics(mono);
        double room = std::max(60.0, static_cast<double>(text_->width() > 0 ? text_->width() : 260)) * 3;
        text_->setText(metrics.elidedText(QString::fromStdString(card.selector), Qt::ElideMiddle, room));
        selector_->setText(QString::fromStdString(card.selectorButton));
        frame_->setText(QString::fromStdString(card.frameButton));
        size_->setText(QString::fromStdString(card.size));
        buttons_->show();
    }
}

void InspectSelection::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ShellStyle::controlFill());
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
}

// --- Panel ----------------------------------------------------------------------------------------

InspectorPanel::InspectorPanel(ShellInventory& inventory, ShellStage& stage, ShellPicture& picture,
                               ShellDeviceWindows& windows, ShellTools& tools, InspectorTool& tool,
                               PaneEngagement engagement, QWidget* parent)
    : QWidget(parent), inventory_(inventory), stage_(stage), picture_(picture), windows_(windows),
      tools_(tools), tool_(tool), engagement_(std::move(engagement)),
      revealMotion_(InspectorMotion::spring, 0, this) {
    using namespace inspectorpanel_detail;
    setObjectName(QStringLiteral("InspectorPanel"));
    revealMotion_.onChange = [this](double position) {
        if (revealing_) {
            revealing_->verticalScrollBar()->setValue(static_cast<int>(std::lround(position)));
        }
    };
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
    buttons_[0]->onClick = [this] { tools_.toggleInspect(); };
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
    selectionSlot_ = new CardSlot(selection_, QMargins(6, 0, 6, 6), this);
    column->addWidget(selectionSlot_);
    recovery_ = makeRecoveryNotice(this);
    recoverySlot_ = new CardSlot(recovery_, QMargins(), this);
    column->addWidget(recoverySlot_);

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
    modelWatch_ = inventory_.observe([this] {
        refresh();
        followKey();
    });
    engagementWatch_ = engagement_.observe([this] { followKey(); });
    refresh();
    rebuildRows();
}

InspectorPanel::~InspectorPanel() {
    modelWatch_ = {};
    engagementWatch_ = {};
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

WidgetMotion& InspectorPanel::selectionMotion() const {
    return static_cast<inspectorpanel_detail::CardSlot*>(selectionSlot_)->motion();
}

WidgetMotion& InspectorPanel::recoveryMotion() const {
    return static_cast<inspectorpanel_detail::CardSlot*>(recoverySlot_)->motion();
}

std::vector<MotionValue*> InspectorPanel::motions() {
    std::vector<MotionValue*> out{&selectionMotion().value(), &recoveryMotion().value(), &revealMotion_};
    for (InspectorRowView* row : rowViews()) {
        std::vector<MotionValue*> own = row->motions();
        out.insert(out.end(), own.begin(), own.end());
    }
    return out;
}

void InspectorPanel::setMotionClock(const MotionValue::Clock& clock) {
    motionClock_ = clock;
    for (MotionValue* value : motions()) {
        value->setClock(clock);
    }
}

void InspectorPanel::refresh() {
    using namespace inspectorpanel_detail;
    std::optional<std::string> unsupported = stage_.unsupportedReason(shell::ControlFeature::inspector);
    std::array<ToolButtonState, 3> states =
        InspectorPanelButtons::of(tool_, unsupported, windows_.selectedIsPoppedOut());
    for (std::size_t i = 0; i < states.size(); ++i) {
        buttons_[i]->setState(states[i]);
    }
    auto* selectionSlot = static_cast<CardSlot*>(selectionSlot_);
    if (tool_.isInspecting.get()) {
        selection_->refresh(picture_.pictureSize().value_or(ShellSize{}));
        selectionSlot->contentChanged();
    }
    selectionSlot->setShown(tool_.isInspecting.get());
    InspectorPanelStatus status = InspectorPanelStatus::of(tool_, unsupported);
    // The recovery notice comes and goes on its own, in place of every other status.
    static_cast<CardSlot*>(recoverySlot_)->setShown(status.kind == InspectorPanelStatus::Kind::recovering);
    status_->setVisible(status.kind != InspectorPanelStatus::Kind::none &&
                        status.kind != InspectorPanelStatus::Kind::recovering);
    spinner_->setVisible(status.kind == InspectorPanelStatus::Kind::loading);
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
    // Rows keep their element's view from one listing to the next, so that hovering and the row's
    // motion carry over; views of elements no longer listed go.
    std::unordered_map<std::string, InspectorRowView*> before;
    while (QLayoutItem* item = rows_->takeAt(0)) {
        if (auto* view = dynamic_cast<InspectorRowView*>(item->widget())) {
            before.emplace(view->row().node.ref, view);
        }
        delete item;
    }
    std::optional<InspectorTool::Copied> copied = tool_.copied.get();
    std::optional<ControlNode> pinned = tool_.pinned.get();
    const auto rows = tool_.rows.share();
    const auto collapsed = tool_.collapsed.share();
    for (const InspectorRow& row : *rows) {
        bool folded = collapsed->contains(row.node.ref);
        bool isCopied = copied && copied->ref == row.node.ref;
        bool isPinned = pinned && pinned->ref == row.node.ref;
        InspectorRowView* view = nullptr;
        if (auto kept = before.find(row.node.ref); kept != before.end()) {
            view = kept->second;
            before.erase(kept);
            view->setState(row, folded, isCopied, isPinned);
        } else {
            view = new InspectorRowView(tool_, row, folded, isCopied, isPinned, tree_);
            if (motionClock_) {
                for (MotionValue* value : view->motions()) {
                    value->setClock(motionClock_);
                }
            }
        }
        rows_->addWidget(view);
    }
    for (auto& [ref, view] : before) {
        view->hide();
        view->deleteLater();
    }
    tree_->setVisible(!tool_.rows.share()->empty());
}

void InspectorPanel::followKey() {
    std::optional<std::string> live = tool_.source() ? tool_.source()->liveKey() : std::nullopt;
    std::optional<std::string> key = inspectorReadingKey(shown_ && engagement_.engaged(), live,
                                                         picture_.pictureSize().value_or(ShellSize{}));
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
                // Where the row sits in the middle; the scroll goes there with the panel's spring.
                QScrollBar* bar = scroll->verticalScrollBar();
                int from = bar->value();
                scroll->ensureWidgetVisible(row, 0, std::max(0, scroll->viewport()->height() / 2));
                int to = bar->value();
                revealing_ = scroll;
                if (to == from || !isVisible()) {
                    revealMotion_.jump(to);
                    return;
                }
                bar->setValue(from);
                revealMotion_.jump(from);
                revealMotion_.setTarget(to);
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
