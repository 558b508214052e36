#include "App/Shell/Views/FullWindowColumns.h"

#include "App/Panels/Devices/DeviceRowText.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ReducedMotion.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/HudViews.h"
#include "App/ShellAreas/ShellInventory.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/ShellAreas/ShellTools.h"

#include <QAbstractButton>
#include <QContextMenuEvent>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QScrollArea>
#include <QTimer>

#include <algorithm>

namespace obrisk {

namespace fullcolumns_detail {

// The list's section titles, in kind order.
const char* kindTitle(shell::DeviceKind kind) {
    switch (kind) {
    case shell::DeviceKind::iPhone:
        return "iPhones";
    case shell::DeviceKind::simulator:
        return "Simulators";
    case shell::DeviceKind::androidPhone:
        return "Android Phones";
    case shell::DeviceKind::emulator:
        return "Emulators";
    }
    return "";
}

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

constexpr int sideInset = 8;

// A tool row as screen readers see it: a button over the row the column draws, drawing nothing of
// its own and leaving the pointer to the column (its hover fill, its tooltip).
class ToolRowButton final : public QAbstractButton {
public:
    explicit ToolRowButton(QWidget* parent) : QAbstractButton(parent) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override { }
};

} // namespace fullcolumns_detail

// --- Device list -----------------------------------------------------------------------------------

DeviceListColumn::DeviceListColumn(ShellInventory& inventory, ShellPair& pair, ShellTools& tools,
                                   QWidget* parent, int topSpace)
    : QWidget(parent), inventory_(inventory), pair_(pair), tools_(tools), topSpace_(topSpace) {
    setObjectName(QStringLiteral("DeviceListColumn"));
    setMouseTracking(true);
    watch_ = inventory_.observe([this] { refresh(); });
    refresh();
}

DeviceListColumn::~DeviceListColumn() = default;

void DeviceListColumn::refresh() {
    lines_.clear();
    std::set<std::string> live = inventory_.liveIDs();
    std::optional<std::string> selected = inventory_.selectedID();
    int top = topSpace_;
    std::optional<shell::DeviceKind> kind;
    for (const shell::DeviceTarget& row : inventory_.switchOrder()) {
        if (row.kind != kind) {
            kind = row.kind;
            lines_.push_back(
                {.header = fullcolumns_detail::kindTitle(row.kind), .top = top, .height = headerHeight});
            top += headerHeight;
        }
        lines_.push_back({.id = row.id,
                          .name = DeviceRowText::displayName(row),
                          .detail = tools_.fleetActivity(row.id).value_or(row.detail),
                          .live = live.contains(row.id),
                          .selected = selected == row.id,
                          .top = top,
                          .height = rowHeight});
        top += rowHeight;
    }
    contentHeight_ = top;
    placePairStart();
    update();
}

void DeviceListColumn::offerPairStart(bool offered) {
    offersPair_ = offered;
    if (offered && pairStart_ == nullptr) {
        pairStart_ = new PaneButton(QString(), PaneButton::Kind::secondary, this);
        pairStart_->setObjectName(QStringLiteral("PairStart"));
        pairStart_->setToolTip(
            QStringLiteral("Boots one iPhone simulator and one Android emulator in Lean and "
                           "shows both. Lean turns off optional background services, such as "
                           "push and search, until you stop the pair."));
        QObject::connect(pairStart_, &QPushButton::clicked, this, [this] { pair_.startPair(); });
        pairError_ = new QLabel(this);
        pairError_->setObjectName(QStringLiteral("PairError"));
        pairError_->setWordWrap(true);
        pairError_->setAlignment(Qt::AlignHCenter);
        pairError_->setFont(ShellStyle::font(11));
        QPalette palette = pairError_->palette();
        palette.setColor(QPalette::WindowText, ShellStyle::red());
        pairError_->setPalette(palette);
    }
    placePairStart();
}

void DeviceListColumn::resizeEvent(QResizeEvent*) {
    placePairStart();
}

void DeviceListColumn::placePairStart() {
    if (pairStart_ == nullptr) {
        return;
    }
    shell::PairState pair = pair_.state();
    bool shown = offersPair_ && (pair.hasDeveloperTools || tools_.developerMode());
    pairStart_->setVisible(shown);
    pairError_->setVisible(shown && pair.error.has_value());
    if (!shown) {
        return;
    }
    pairStart_->setText(QString::fromStdString(pair.startLabel));
    pairStart_->setEnabled(pair.phase == shell::PairState::Phase::idle);
    constexpr int minWidth = 220;
    int width = std::min(std::max(pairStart_->sizeHint().width(), minWidth), this->width() - 16);
    int top = contentHeight_ + 16;
    pairStart_->setGeometry((this->width() - width) / 2, top, width, pairStart_->sizeHint().height());
    if (pair.error) {
        pairError_->setText(QString::fromStdString(*pair.error));
        int errorWidth = this->width() - 24;
        int height = pairError_->heightForWidth(errorWidth);
        pairError_->setGeometry(12, pairStart_->geometry().bottom() + 7, errorWidth, height);
    }
}

std::optional<QRect> DeviceListColumn::rowRect(const std::string& id) const {
    for (const Line& line : lines_) {
        if (!line.header && line.id == id) {
            return QRect(fullcolumns_detail::sideInset, line.top, width() - 2 * fullcolumns_detail::sideInset,
                         line.height);
        }
    }
    return std::nullopt;
}

void DeviceListColumn::paintEvent(QPaintEvent*) {
    using fullcolumns_detail::text;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (lines_.empty()) {
        painter.setPen(ShellStyle::secondary());
        painter.setFont(ShellStyle::font(12));
        painter.drawText(rect().adjusted(16, topSpace_ + 12, -16, 0),
                         Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                         QStringLiteral("No devices found.\nConnect a phone or start a simulator."));
        return;
    }
    for (const Line& line : lines_) {
        if (line.header) {
            painter.setPen(ShellStyle::secondary());
            painter.setFont(ShellStyle::font(11, QFont::DemiBold));
            painter.drawText(QRect(16, line.top, width() - 32, line.height), Qt::AlignLeft | Qt::AlignBottom,
                             text(*line.header));
            continue;
        }
        QRect box = *rowRect(line.id);
        QRectF fill = QRectF(box).adjusted(0, 2, 0, -2);
        if (line.selected) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ShellStyle::withAlpha(ShellStyle::accent(), 0.18));
            painter.drawRoundedRect(fill, 8, 8);
        } else if (hovered_ == line.id) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ShellStyle::hoverFill());
            painter.drawRoundedRect(fill, 8, 8);
        }
        QRect content = box.adjusted(10, 0, -10, 0);
        painter.setPen(ShellStyle::primary());
        painter.setFont(ShellStyle::font(13, QFont::Medium));
        QRect nameBox(content.x(), box.y() + 5, content.width() - 14, 18);
        painter.drawText(nameBox, Qt::AlignLeft | Qt::AlignVCenter,
                         painter.fontMetrics().elidedText(text(line.name), Qt::ElideRight, nameBox.width()));
        painter.setPen(ShellStyle::secondary());
        painter.setFont(ShellStyle::font(11));
        QRect detailBox(content.x(), box.y() + 23, content.width() - 14, 15);
        painter.drawText(
            detailBox, Qt::AlignLeft | Qt::AlignVCenter,
            painter.fontMetrics().elidedText(text(line.detail), Qt::ElideRight, detailBox.width()));
        if (line.live) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ShellStyle::green());
            painter.drawEllipse(QRectF(content.right() - 7, box.center().y() - 3.5, 7, 7));
        }
    }
}

void DeviceListColumn::mousePressEvent(QMouseEvent* event) {
    for (const shell::DeviceTarget& row : inventory_.switchOrder()) {
        std::optional<QRect> box = rowRect(row.id);
        if (box && box->contains(event->position().toPoint())) {
            inventory_.select(row);
            return;
        }
    }
}

QMenu* DeviceListColumn::rowMenu(const std::string& id) {
    for (const shell::DeviceTarget& row : inventory_.switchOrder()) {
        if (row.id != id || !tools_.fleetCanManage(row)) {
            continue;
        }
        auto* menu = new QMenu(this);
        bool running = row.availability.isReady();
        ShellTools* tools = &tools_;
        menu->addAction(running ? QStringLiteral("Shut Down") : QStringLiteral("Boot"),
                        [tools, row] { tools->bootOrShutDown(row); });
        QAction* erase = menu->addAction(QStringLiteral("Erase…"), [tools, id] { tools->confirmErase(id); });
        erase->setEnabled(row.availability.kind == shell::DeviceAvailability::Kind::stopped);
        return menu;
    }
    return nullptr;
}

void DeviceListColumn::contextMenuEvent(QContextMenuEvent* event) {
    for (const Line& line : lines_) {
        std::optional<QRect> box = line.header ? std::nullopt : rowRect(line.id);
        if (box && box->contains(event->pos())) {
            if (QMenu* menu = rowMenu(line.id)) {
                menu->setAttribute(Qt::WA_DeleteOnClose);
                menu->popup(event->globalPos());
            }
            return;
        }
    }
}

void DeviceListColumn::mouseMoveEvent(QMouseEvent* event) {
    std::optional<std::string> over;
    for (const Line& line : lines_) {
        std::optional<QRect> box = line.header ? std::nullopt : rowRect(line.id);
        if (box && box->contains(event->position().toPoint())) {
            over = line.id;
        }
    }
    if (over != hovered_) {
        hovered_ = over;
        update();
    }
}

void DeviceListColumn::leaveEvent(QEvent*) {
    hovered_.reset();
    update();
}

// --- Tool column -----------------------------------------------------------------------------------

// The list and the pane as they looked before and after a switch, moved and faded over the column
// until the switch comes to rest; the column's own controls stay hidden beneath meanwhile.
class ToolColumnView::Transition final : public QWidget {
public:
    Transition(ToolColumnView* column, QPixmap before, QPixmap after, bool leavingIsPane, bool enteringIsPane)
        : QWidget(column), column_(column), before_(std::move(before)), after_(std::move(after)),
          leavingIsPane_(leavingIsPane), enteringIsPane_(enteringIsPane), reduced_(ReducedMotion::isOn()) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        timer_.setInterval(16);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        timer_.start();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        ToolColumnTransition::Frame frame =
            ToolColumnTransition::at(ToolColumnTransition::progress(elapsed(), reduced_), leavingIsPane_,
                                     enteringIsPane_, reduced_, width());
        painter.setOpacity(frame.leaving.opacity);
        painter.drawPixmap(QPointF(frame.leaving.offset, 0), before_);
        painter.setOpacity(frame.entering.opacity);
        painter.drawPixmap(QPointF(frame.entering.offset, 0), after_);
    }

private:
    double elapsed() const { return static_cast<double>(clock_.nsecsElapsed()) / 1e9; }

    void tick() {
        if (ToolColumnTransition::finished(elapsed(), reduced_)) {
            timer_.stop();
            column_->endTransition(); // deletes this layer
            return;
        }
        update();
    }

    ToolColumnView* column_;
    QPixmap before_;
    QPixmap after_;
    bool leavingIsPane_;
    bool enteringIsPane_;
    bool reduced_;
    QElapsedTimer clock_;
    QTimer timer_;
};

ToolColumnView::ToolColumnView(PaneStore& panes, QWidget* parent) : QWidget(parent), panes_(panes) {
    setObjectName(QStringLiteral("ToolColumn"));
    setMouseTracking(true);
    back_ = new ToolButton(
        {.title = "Back to tools", .symbol = "chevron.left"},
        [this] {
            showsList_ = true;
            refresh();
        },
        this);
    width_ = new ToolButton(this);
    width_->onClick = [this] {
        if (std::optional<PaneGroup> active = panes_.activeGroup()) {
            FullToolPane::WidthButton button =
                FullToolPane::widthButton(*active, panes_.columnWidth(PaneSide::right));
            panes_.setWidth(button.next, PaneSide::right);
        }
    };
    close_ = new ToolButton(this);
    close_->onClick = [this] {
        if (std::optional<PaneGroup> active = panes_.activeGroup()) {
            panes_.close(*active);
        }
    };
    lastActive_ = panes_.activeGroup();
    watch_ = panes_.revision.observe([this](const std::uint64_t&) { refresh(); });
    developerWatch_ = panes_.showsDeveloperTools.observe([this](bool) { refresh(); });
    liveWatch_ = panes_.hasLiveDevice.observe([this](bool) { refresh(); });
    refresh();
}

ToolColumnView::~ToolColumnView() = default;

void ToolColumnView::setSummaries(PaneSummary::Source summaries) {
    summaries_ = std::move(summaries);
    refreshSummaries();
}

void ToolColumnView::refreshSummaries() {
    std::vector<ToolRow> now = FullToolColumn::rows(panes_, summaries_);
    if (now == rows_) {
        return;
    }
    rows_ = std::move(now);
    placeRowButtons();
    update();
}

QAbstractButton* ToolColumnView::rowButton(PaneGroup group) const {
    for (std::size_t i = 0; i < rows_.size() && i < rowButtons_.size(); ++i) {
        if (rows_[i].group == group && !rowButtons_[i]->isHidden()) {
            return rowButtons_[i];
        }
    }
    return nullptr;
}

void ToolColumnView::placeRowButtons() {
    using fullcolumns_detail::text;
    while (rowButtons_.size() < rows_.size()) {
        auto* button = new fullcolumns_detail::ToolRowButton(this);
        std::size_t index = rowButtons_.size();
        connect(button, &QAbstractButton::clicked, this, [this, index] {
            if (index < rows_.size() && rows_[index].enabled) {
                openRow(rows_[index].group);
            }
        });
        rowButtons_.push_back(button);
    }
    for (std::size_t i = 0; i < rowButtons_.size(); ++i) {
        QAbstractButton* button = rowButtons_[i];
        std::optional<QRect> box = i < rows_.size() ? rowRect(rows_[i].group) : std::nullopt;
        if (!box || transition_ != nullptr) {
            button->hide();
            continue;
        }
        const ToolRow& row = rows_[i];
        button->setText(text(row.title));
        button->setAccessibleName(text(row.title));
        button->setAccessibleDescription(row.detail ? text(*row.detail) : QString());
        button->setToolTip(text(row.tooltip));
        button->setEnabled(row.enabled);
        button->setGeometry(*box);
        button->show();
    }
}

void ToolColumnView::openRow(PaneGroup group) {
    FullToolColumn::open(panes_, group);
    showsList_ = false;
    refresh();
}

void ToolColumnView::setGroupPanes(GroupPanes panes) {
    makePane_ = std::move(panes);
    for (auto& [group, pane] : groupPanes_) {
        delete pane.area;
        if (QWidget* row = pane.parts ? pane.parts->tabRow() : nullptr) {
            delete row;
        }
    }
    groupPanes_.clear();
    shownPane_ = nullptr;
    refresh();
}

QWidget* ToolColumnView::paneContent() const {
    return shownPane_ != nullptr && shownPane_->parts ? shownPane_->parts->view() : nullptr;
}

QWidget* ToolColumnView::tabRow() const {
    return shownPane_ != nullptr && shownPane_->parts ? shownPane_->parts->tabRow() : nullptr;
}

ToolColumnView::GroupPane* ToolColumnView::paneFor(PaneGroup group) {
    if (auto found = groupPanes_.find(group); found != groupPanes_.end()) {
        return &found->second;
    }
    if (!makePane_) {
        return nullptr;
    }
    GroupPane pane;
    pane.parts = makePane_(group, this);
    if (!pane.parts) {
        return nullptr;
    }
    // The column's own background shows through. No style sheet does it: one on the area would
    // style every panel inside, whose fields then fill their editors with the palette's white
    // inside their own grey boxes.
    QScrollArea* area = bareScrollArea(this);
    setSeeThroughContent(*area, pane.parts->content());
    area->hide();
    pane.parts->tabRow()->hide();
    pane.parts->onBarHeightChange = [this] {
        place();
        showControls();
    };
    pane.area = area;
    return &groupPanes_.emplace(group, std::move(pane)).first->second;
}

int ToolColumnView::contentTop() const {
    // Below the header, its divider and the row of tabs (none for a group of one tab).
    int tabs = shownPane_ != nullptr ? shownPane_->parts->barHeight() : 0;
    return static_cast<int>(FullWindowLayout::titleBarSpace) + headerHeight + 1 + tabs;
}

bool ToolColumnView::showsPane() const {
    return FullToolColumn::showsPane(panes_.activeGroup(), showsList_);
}

void ToolColumnView::refresh() {
    // A group opened or closed anywhere in the app brings its pane (or the list) back.
    std::optional<PaneGroup> active = panes_.activeGroup();
    if (active != lastActive_) {
        lastActive_ = active;
        showsList_ = false;
    }
    bool pane = showsPane();
    std::optional<PaneGroup> next = pane ? active : std::nullopt;
    // A switch between the list and a pane (or to another group's pane) is shown moving; the
    // column as it looks now is kept first.
    std::optional<QPixmap> before;
    std::optional<PaneGroup> leaving = shown_;
    if (next != shown_ && isVisible() && !layersRect().isEmpty()) {
        endTransition();
        before = snapshot();
    }
    shown_ = next;
    rows_ = FullToolColumn::rows(panes_, summaries_);
    if (pane) {
        std::string title(FullToolColumn::title(*active));
        FullToolPane::WidthButton button =
            FullToolPane::widthButton(*active, panes_.columnWidth(PaneSide::right));
        width_->setState({.title = button.title, .symbol = button.symbol});
        close_->setState({.title = "Close " + title, .symbol = "xmark"});
    }
    GroupPane* shownPane = pane ? paneFor(*active) : nullptr;
    if (shownPane != shownPane_ && shownPane_ != nullptr) {
        shownPane_->area->hide();
        shownPane_->parts->tabRow()->hide();
    }
    shownPane_ = shownPane;
    if (shownPane_ != nullptr) {
        shownPane_->parts->refresh();
    }
    showControls();
    refreshPairSwitch();
    place();
    update();
    if (before) {
        startTransition(*before, leaving.has_value());
    }
}

QPixmap ToolColumnView::snapshot() {
    // Without a background of its own: what lies behind the column shows through as it does now.
    QRect area = layersRect();
    qreal scale = devicePixelRatioF();
    QPixmap pixmap(area.size() * scale);
    pixmap.setDevicePixelRatio(scale);
    pixmap.fill(Qt::transparent);
    render(&pixmap, QPoint(), QRegion(area), QWidget::DrawChildren);
    return pixmap;
}

QRect ToolColumnView::layersRect() const {
    int top = static_cast<int>(FullWindowLayout::titleBarSpace);
    return {0, top, width(), std::max(height() - top, 0)};
}

void ToolColumnView::setPairSwitch(PairButtons buttons, std::function<void(const std::string& id)> follow) {
    pairButtons_ = std::move(buttons);
    followPair_ = std::move(follow);
    refreshPairSwitch();
}

void ToolColumnView::refreshPairSwitch() {
    std::vector<shell::PairFollow> buttons;
    if (pairButtons_ && shown_ && FullToolPane::showsPairSwitch(*shown_)) {
        buttons = pairButtons_();
    }
    if (followRow_ == nullptr) {
        followRow_ = new QWidget(this);
        followRow_->setAccessibleName(QStringLiteral("Device to follow"));
    }
    while (follow_.size() < buttons.size()) {
        follow_.push_back(new ToolButton(followRow_));
    }
    for (std::size_t i = 0; i < follow_.size(); ++i) {
        if (i >= buttons.size()) {
            follow_[i]->hide();
            continue;
        }
        const shell::PairFollow& button = buttons[i];
        follow_[i]->setState({.title = button.title, .symbol = button.symbol, .active = button.active});
        follow_[i]->setAccessibleName(QString::fromStdString(button.title));
        std::string id = button.id;
        follow_[i]->onClick = [this, id] {
            if (followPair_) {
                followPair_(id);
            }
        };
        follow_[i]->setVisible(transition_ == nullptr);
    }
    place();
    update();
}

void ToolColumnView::showControls() {
    // Hidden beneath a switch that is still moving; the layers show what they will be.
    bool shown = transition_ == nullptr;
    back_->setVisible(shown && shown_.has_value());
    width_->setVisible(shown && shown_.has_value());
    close_->setVisible(shown && shown_.has_value());
    if (!shown) {
        for (ToolButton* button : follow_) {
            button->hide();
        }
    }
    if (shownPane_ != nullptr) {
        shownPane_->area->setVisible(shown);
        shownPane_->parts->tabRow()->setVisible(shown && shownPane_->parts->barHeight() > 0);
    }
}

void ToolColumnView::startTransition(const QPixmap& before, bool leavingIsPane) {
    QPixmap after = snapshot();
    transition_ = new Transition(this, before, after, leavingIsPane, shown_.has_value());
    transition_->setGeometry(layersRect());
    showControls();
    transition_->show();
    transition_->raise();
}

void ToolColumnView::endTransition() {
    if (transition_ == nullptr) {
        return;
    }
    transition_->hide();
    transition_->deleteLater();
    transition_ = nullptr;
    showControls();
    refreshPairSwitch();
    update();
}

void ToolColumnView::place() {
    int top = static_cast<int>(FullWindowLayout::titleBarSpace);
    int centre = top + headerHeight / 2;
    QSize size = back_->sizeHint();
    back_->setGeometry(6, centre - size.height() / 2, size.width(), size.height());
    int right = width() - 6;
    size = close_->sizeHint();
    close_->setGeometry(right - size.width(), centre - size.height() / 2, size.width(), size.height());
    right -= size.width() + 4;
    size = width_->sizeHint();
    width_->setGeometry(right - size.width(), centre - size.height() / 2, size.width(), size.height());
    // The pair's follow buttons stand left of the width button, without spacing between them.
    right -= size.width() + 4;
    if (followRow_ != nullptr) {
        int across = 0;
        int tallest = 0;
        for (ToolButton* button : follow_) {
            if (!button->isHidden()) {
                across += button->sizeHint().width();
                tallest = std::max(tallest, button->sizeHint().height());
            }
        }
        followRow_->setGeometry(right - across, centre - tallest / 2, across, tallest);
        int x = 0;
        for (ToolButton* button : follow_) {
            if (!button->isHidden()) {
                size = button->sizeHint();
                button->setGeometry(x, (tallest - size.height()) / 2, size.width(), size.height());
                x += size.width();
            }
        }
    }
    if (shownPane_ != nullptr) {
        int tabsTop = static_cast<int>(FullWindowLayout::titleBarSpace) + headerHeight + 1;
        shownPane_->parts->tabRow()->setGeometry(0, tabsTop, width(), shownPane_->parts->barHeight());
        shownPane_->area->setGeometry(0, contentTop(), width(), std::max(height() - contentTop(), 0));
    }
    if (transition_ != nullptr) {
        transition_->setGeometry(layersRect());
    }
    placeRowButtons();
}

std::optional<QRect> ToolColumnView::rowRect(PaneGroup group) const {
    if (shown_) {
        return std::nullopt;
    }
    int top = static_cast<int>(FullWindowLayout::titleBarSpace) + headerHeight + 1 + 6;
    for (const ToolRow& row : rows_) {
        if (row.group == group) {
            return QRect(6 + 8, top, width() - 12 - 16, rowHeight);
        }
        top += rowHeight + 1;
    }
    return std::nullopt;
}

void ToolColumnView::paintEvent(QPaintEvent*) {
    using fullcolumns_detail::text;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    int top = static_cast<int>(FullWindowLayout::titleBarSpace);
    painter.setPen(QPen(ShellStyle::withAlpha(ShellStyle::primary(), 0.1), 1));
    painter.drawLine(0, top + headerHeight, width(), top + headerHeight);

    if (transition_ != nullptr) {
        return; // the switch's layers show the column meanwhile
    }
    if (std::optional<PaneGroup> active = shown_) {
        // The pane: the group's title beside the back button.
        int left = back_->geometry().right() + 8;
        Symbols::paint(painter, QRectF(left, top + 10, 16, 16),
                       text(std::string(FullToolColumn::symbol(*active))), ShellStyle::primary());
        painter.setPen(ShellStyle::primary());
        painter.setFont(ShellStyle::font(13, QFont::DemiBold));
        int titleRight = width_->geometry().left();
        for (ToolButton* button : follow_) {
            if (!button->isHidden()) {
                titleRight = std::min(titleRight, followRow_->geometry().left());
            }
        }
        painter.drawText(QRect(left + 22, top, titleRight - left - 26, headerHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, text(std::string(FullToolColumn::title(*active))));
        return; // the tab row and the current tab's content are views of their own
    }

    painter.setPen(ShellStyle::primary());
    painter.setFont(ShellStyle::font(13, QFont::DemiBold));
    painter.drawText(QRect(14, top, width() - 28, headerHeight), Qt::AlignLeft | Qt::AlignVCenter,
                     QStringLiteral("Tools"));
    for (const ToolRow& row : rows_) {
        QRect box = *rowRect(row.group);
        painter.setOpacity(row.opacity);
        double hovering = std::clamp(hoverMotion(row.group).value(), 0.0, 1.0);
        if (row.enabled && hovering > 0) {
            QColor fill = ShellStyle::hoverFill();
            fill.setAlphaF(static_cast<float>(fill.alphaF() * hovering));
            painter.setPen(Qt::NoPen);
            painter.setBrush(fill);
            painter.drawRoundedRect(QRectF(box), 8, 8);
        }
        QRect content = box.adjusted(8, 0, -8, 0);
        Symbols::paint(painter, QRectF(content.x(), box.center().y() - 8, 20, 16), text(row.symbol),
                       ShellStyle::primary());
        int textLeft = content.x() + 30;
        int textWidth = content.right() - 30 - textLeft;
        painter.setPen(ShellStyle::primary());
        painter.setFont(ShellStyle::font(13, QFont::Medium));
        int titleTop = row.detail ? box.y() + 4 : box.y();
        int titleHeight = row.detail ? 17 : box.height();
        painter.drawText(QRect(textLeft, titleTop, textWidth, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                         text(row.title));
        if (row.detail) {
            painter.setPen(ShellStyle::secondary());
            painter.setFont(ShellStyle::font(11));
            QRect detail(textLeft, box.y() + 21, textWidth, 14);
            painter.drawText(
                detail, Qt::AlignLeft | Qt::AlignVCenter,
                painter.fontMetrics().elidedText(text(*row.detail), Qt::ElideRight, detail.width()));
        }
        if (row.dotOpacity) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(ShellStyle::withAlpha(ShellStyle::accent(), *row.dotOpacity));
            painter.drawEllipse(QRectF(content.right() - 24, box.center().y() - 3, 6, 6));
        }
        Symbols::paint(painter, QRectF(content.right() - 10, box.center().y() - 5, 10, 10),
                       QStringLiteral("chevron.right"), ShellStyle::tertiary());
        painter.setOpacity(1);
    }
}

void ToolColumnView::mousePressEvent(QMouseEvent* event) {
    if (transition_ != nullptr) {
        return;
    }
    for (const ToolRow& row : rows_) {
        std::optional<QRect> box = rowRect(row.group);
        if (row.enabled && box && box->contains(event->position().toPoint())) {
            openRow(row.group);
            return;
        }
    }
}

void ToolColumnView::mouseMoveEvent(QMouseEvent* event) {
    std::optional<PaneGroup> over;
    QString tip;
    for (const ToolRow& row : rows_) {
        std::optional<QRect> box = rowRect(row.group);
        if (box && box->contains(event->position().toPoint())) {
            over = row.group;
            tip = fullcolumns_detail::text(row.tooltip);
        }
    }
    setToolTip(tip);
    hover(over);
}

void ToolColumnView::leaveEvent(QEvent*) {
    hover(std::nullopt);
}

MotionValue& ToolColumnView::hoverMotion(PaneGroup group) {
    MotionValue*& motion = hoverMotions_[group];
    if (motion == nullptr) {
        motion = new MotionValue(StageMotion::quick, 0, this);
        motion->onChange = [this](double) { update(); };
    }
    return *motion;
}

void ToolColumnView::hover(std::optional<PaneGroup> over) {
    if (over == hovered_) {
        return;
    }
    auto head = [this](PaneGroup group, double target) {
        MotionValue& motion = hoverMotion(group);
        if (MotionValue::playsIn(this)) {
            motion.setTarget(target);
        } else {
            motion.jump(target);
        }
    };
    if (hovered_) {
        head(*hovered_, 0);
    }
    hovered_ = over;
    if (over) {
        head(*over, 1);
    }
    update();
}

void ToolColumnView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

} // namespace obrisk
