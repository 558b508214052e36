#include "App/Panels/Devices/Views/DevicesPanel.h"
#include "App/Panes/Views/RowListLayout.h"

#include "App/Kit/DeviceDialog.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Devices/DeviceRowText.h"
#include "App/Panels/Devices/Views/DeviceRow.h"
#include "App/Panes/Views/HoverRow.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "Runtime/PlatformWords.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <array>

namespace obrisk {

namespace devicesPanelDetail {

constexpr std::array<DeviceKind, 4> kindOrder{DeviceKind::iPhone, DeviceKind::simulator,
                                              DeviceKind::androidPhone, DeviceKind::emulator};

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// A full-width plain button of the sidebar: the symbol in a 20-point column, then the title.
class SidebarAction final : public HoverRow {
public:
    SidebarAction(const QString& title, const QString& symbol, std::function<void()> run, QWidget* parent)
        : HoverRow(parent), run_(std::move(run)) {
        setObjectName(title);
        setAccessibleName(title);
        setCursor(Qt::PointingHandCursor);
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(8, 5, 8, 5);
        row->setSpacing(6);
        auto* icon = new QLabel(this);
        icon->setFixedWidth(20);
        icon->setAlignment(Qt::AlignCenter);
        icon->setPixmap(Symbols::pixmap(symbol, 15, ShellStyle::primary(), devicePixelRatioF()));
        auto* words = new QLabel(title, this);
        words->setFont(ShellStyle::font(13));
        row->addWidget(icon);
        row->addWidget(words, 1);
    }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && run_) {
            run_();
        }
    }

private:
    std::function<void()> run_;
};

// A column of the list that says when it has placed its rows: what lies in view is known only then.
class PlacingColumn final : public QVBoxLayout {
public:
    PlacingColumn(QWidget* parent, std::function<void()> placed)
        : QVBoxLayout(parent), placed_(std::move(placed)) { }

    void setGeometry(const QRect& rect) override {
        QVBoxLayout::setGeometry(rect);
        placed_();
    }

private:
    std::function<void()> placed_;
};

// The sign that the list goes on below what its card shows: its last visible
// line fades into the card, instead of ending cut with nothing to say that it scrolls. It shows
// while rows lie below the view and takes no clicks.
class MoreBelow final : public QWidget {
public:
    static constexpr int height = 22;

    explicit MoreBelow(QScrollArea* scroll) : QWidget(scroll), scroll_(scroll) {
        setObjectName(QStringLiteral("DeviceListMore"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        scroll_->installEventFilter(this);
        QScrollBar* bar = scroll_->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] { follow(); });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { follow(); });
        follow();
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            follow();
        }
        return false;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient fade(0, 0, 0, QWidget::height());
        QColor card = ShellStyle::windowBackground();
        card.setAlpha(0);
        fade.setColorAt(0, card);
        card.setAlpha(255);
        fade.setColorAt(1, card);
        painter.fillRect(rect(), fade);
    }

private:
    void follow() {
        QScrollBar* bar = scroll_->verticalScrollBar();
        setGeometry(0, std::max(scroll_->height() - height, 0), scroll_->width(),
                    std::min(height, scroll_->height()));
        setVisible(bar->value() < bar->maximum());
        raise();
    }

    QScrollArea* scroll_;
};

} // namespace devicesPanelDetail

DevicesPanel::DevicesPanel(DeviceListSource& source, Options options, QWidget* parent)
    : QWidget(parent), source_(source), options_(std::move(options)) {
    setObjectName(options_.welcome ? QStringLiteral("WelcomeDevicesPanel") : QStringLiteral("DevicesPanel"));
    searchFocus_ = source_.searchFocus();
    build();
    watch_ = source_.observe([this] { refresh(); });
    refresh();
}

DevicesPanel::~DevicesPanel() = default;

void DevicesPanel::build() {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, options_.glass ? 4 : 0, 8, 8);
    column->setSpacing(6);

    header_ = new QWidget(this);
    header_->setFixedHeight(headerHeight);
    auto* headerRow = new QHBoxLayout(header_);
    headerRow->setContentsMargins(8, 0, 0, 0);
    auto* title = new QLabel(QStringLiteral("Devices"), header_);
    title->setFont(ShellStyle::font(13, QFont::DemiBold));
    title->setAccessibleName(title->text());
    headerRow->addWidget(title);
    headerRow->addStretch(1);
    newDevice_ = new ToolButton({.title = "New Device", .symbol = "plus"}, {}, header_);
    newDevice_->onClick = [this] {
        QMenu* menu = buildNewDeviceMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(newDevice_->mapToGlobal(QPoint(0, newDevice_->height())));
    };
    headerRow->addWidget(newDevice_);
    column->addWidget(header_);

    search_ = new PaneField(
        {.placeholder = QStringLiteral("Search devices"), .kind = PaneField::Kind::search}, this);
    search_->setObjectName(QStringLiteral("DeviceSearch"));
    search_->onTextChanged = [this](const QString& text) { source_.setSearch(text.toStdString()); };
    column->addWidget(search_);

    error_ = new HudMessage(QString(), true, this);
    error_->setObjectName(QStringLiteral("FleetError"));
    error_->hide();
    column->addWidget(error_);

    content_ = new QWidget(this);
    content_->setObjectName(QStringLiteral("DeviceRows"));
    rows_ = new devicesPanelDetail::PlacingColumn(content_, [this] { showRowsInView(); });
    rows_->setContentsMargins(0, 0, 0, 0);
    rows_->setSpacing(0);
    if (options_.welcome) {
        // The fitted scroll is as high as its rows, and the welcome card holds it to at most 180:
        // a longer list scrolls past that, keeping the card's buttons close under it.
        auto* cap = new QWidget(this);
        cap->setObjectName(QStringLiteral("DeviceListCap"));
        cap->setMaximumHeight(welcomeListHeight);
        auto* capped = new QVBoxLayout(cap);
        capped->setContentsMargins(0, 0, 0, 0);
        scroll_ = new FittedScroll(content_, false, cap);
        capped->addWidget(scroll_);
        column->addWidget(cap);
    } else {
        scroll_ = new FittedScroll(content_, false, this);
        column->addWidget(scroll_);
    }
    new devicesPanelDetail::MoreBelow(scroll_->scrollArea());
    scroll_->scrollArea()->viewport()->installEventFilter(this);
    connect(scroll_->scrollArea()->verticalScrollBar(), &QScrollBar::valueChanged, this,
            [this] { showRowsInView(); });

    actions_ = new QWidget(options_.welcome ? static_cast<QWidget*>(this) : content_);
    actions_->setObjectName(QStringLiteral("DeviceListActions"));
    auto* actionColumn = new QVBoxLayout(actions_);
    actionColumn->setContentsMargins(0, options_.welcome ? 4 : 10, 0, 0);
    actionColumn->setSpacing(options_.welcome ? 8 : 0);
    auto add = [this, actionColumn](QWidget* control, bool centred) {
        actionsByTitle_[control->objectName()] = control;
        actionColumn->addWidget(control, 0, centred ? Qt::AlignHCenter : Qt::Alignment());
    };
    if (options_.welcome) {
        auto* connect =
            new PaneButton(QStringLiteral("Connect a Phone…"), PaneButton::Kind::primary, actions_);
        connect->setObjectName(connect->text());
        connect->setMinimumWidth(220);
        QObject::connect(connect, &QPushButton::clicked, this, [this] { openGuide(std::nullopt); });
        add(connect, true);
        auto* reveal = new PaneButton(QStringLiteral("Show Simulators and Emulators"),
                                      PaneButton::Kind::secondary, actions_);
        reveal->setObjectName(reveal->text());
        reveal->setMinimumWidth(220);
        reveal->setToolTip(QString::fromStdString(
            "Turns on View > Developer Mode, which lists the simulators and emulators of " +
            std::string(PlatformWords::thisComputer) + " and adds developer tools."));
        QObject::connect(reveal, &QPushButton::clicked, this, [this] { source_.setDeveloperMode(true); });
        add(reveal, true);
        pairStart_ = new PaneButton(QString(), PaneButton::Kind::secondary, actions_);
        pairStart_->setObjectName(QStringLiteral("PairStart"));
        pairStart_->setMinimumWidth(220);
        pairStart_->setToolTip(
            QStringLiteral("Boots one iPhone simulator and one Android emulator in Lean and "
                           "shows both. Lean turns off optional background services, such "
                           "as push and search, until you stop the pair."));
        QObject::connect(pairStart_, &QPushButton::clicked, this, [this] { source_.startPair(); });
        add(pairStart_, true);
        column->addWidget(actions_);
    } else {
        QWidget* bringBack =
            sidebarAction(QStringLiteral("Bring Back iOS + Android"), QStringLiteral("rectangle.split.2x1"),
                          [this] { source_.startPair(); });
        bringBack->setToolTip(
            QStringLiteral("Boots one iPhone simulator and one Android emulator in Lean and "
                           "shows both. Lean turns off optional background services, such "
                           "as push and search, until you stop the pair."));
        add(bringBack, false);
        add(sidebarAction(QStringLiteral("Connect a Phone…"), QStringLiteral("cable.connector"),
                          [this] { openGuide(std::nullopt); }),
            false);
        QWidget* pair = sidebarAction(QStringLiteral("Pair over Wi-Fi"), QStringLiteral("wifi"),
                                      [this] { openPairing(); });
        pair->setToolTip(QStringLiteral("Pair an iPhone or an Android phone for wireless use"));
        add(pair, false);
        add(sidebarAction(QStringLiteral("Send Feedback"), QStringLiteral("text.bubble"),
                          [this] { source_.openFeedback(); }),
            false);
        hint_ = new QLabel(actions_);
        hint_->setObjectName(QStringLiteral("DeviceListHint"));
        hint_->setWordWrap(true);
        hint_->setFont(ShellStyle::font(12));
        hint_->setContentsMargins(8, 6, 8, 0);
        devicesPanelDetail::setColour(hint_, ShellStyle::secondary());
        actionColumn->addWidget(hint_);
    }

    // A column taller than the list leaves the room below it.
    column->addStretch(1);

    setupDialog_ = new DeviceDialog(
        QStringLiteral("Device Setup"), setupShown_,
        [this](Dismissal dismissal) -> QWidget* {
            if (setupPairing_ && options_.pairing) {
                return options_.pairing(std::move(dismissal));
            }
            if (!setupPairing_ && options_.guide) {
                return options_.guide(setupPhone_, std::move(dismissal));
            }
            return new QLabel(QStringLiteral("Not available in this build."));
        },
        this);
}

QWidget* DevicesPanel::sidebarAction(const QString& title, const QString& symbol, std::function<void()> run) {
    return new devicesPanelDetail::SidebarAction(title, symbol, std::move(run), actions_);
}

QMenu* DevicesPanel::buildNewDeviceMenu() {
    auto* menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("NewDeviceMenu"));
    double ratio = devicePixelRatioF();
    auto icon = [ratio](const char* symbol) {
        return QIcon(Symbols::pixmap(QString::fromLatin1(symbol), 14, ShellStyle::primary(), ratio));
    };
    menu->addAction(icon("plus"), QStringLiteral("New Device…"), [this] { source_.showCreate(); });
    DeviceListSource::Pair pair = source_.pair();
    QAction* start = menu->addAction(icon("rectangle.split.2x1"), devicesPanelDetail::text(pair.startLabel),
                                     [this] { source_.startPair(); });
    start->setEnabled(pair.idle);
    if (pair.canStop) {
        menu->addAction(icon("stop"), QStringLiteral("Stop iOS + Android"), [this] { source_.stopPair(); });
    }
    return menu;
}

bool DevicesPanel::showsSearch() const {
    if (!options_.welcome) {
        return true;
    }
    return revealsSearch_ || source_.workspaceTargets().size() > 5 || !source_.search().empty();
}

void DevicesPanel::openGuide(std::optional<DeviceTarget> phone) {
    setupPairing_ = false;
    setupPhone_ = std::move(phone);
    setupShown_.set(true);
}

void DevicesPanel::openPairing() {
    setupPairing_ = true;
    setupPhone_.reset();
    setupShown_.set(true);
}

void DevicesPanel::refresh() {
    bool developer = source_.showsDeveloperTools();
    header_->setVisible(!options_.welcome || developer);
    newDevice_->setVisible(developer);
    newDevice_->setState({.title = "New Device", .symbol = "plus", .active = source_.showsCreate()});

    // A menu's Find moves the focus to the field, showing it first where it hides.
    std::int64_t focus = source_.searchFocus();
    bool focusAsked = focus != searchFocus_;
    searchFocus_ = focus;
    if (focusAsked && !showsSearch()) {
        revealsSearch_ = true;
    }
    bool searchShown = showsSearch();
    search_->setVisible(searchShown);
    QString search = devicesPanelDetail::text(source_.search());
    if (search_->text() != search) {
        search_->setText(search);
    }
    if (focusAsked && searchShown) {
        search_->setFocused(true);
    }

    std::optional<std::string> failure = developer ? source_.fleetError() : std::nullopt;
    error_->setVisible(failure.has_value());
    if (failure) {
        error_->setMessage(devicesPanelDetail::text(*failure), true);
    }
    // The first inventory read publishes its rows in parts (Apple devices, then Android ones); until
    // it is done the list takes each new height at once, so the card stands still by the time a
    // first click comes instead of still growing under it.
    placeRows();
    scroll_->setGlides(source_.hasLoaded());
    refreshActions();
    updateGeometry();
}

void DevicesPanel::placeRows() {
    std::vector<DeviceTarget> rows = source_.workspaceTargets();
    std::string search = source_.search();
    std::optional<std::string> selected = source_.selectedID();
    std::set<std::string> live = source_.liveIDs();
    std::optional<std::string> confirming = source_.confirmingErase();

    // Each kind's header and rows stand in a section of their own: painting a widget looks through
    // the siblings stacked above it, and after a search has shown hundreds of rows each of them is
    // painted or passed over that way, so the rows are not siblings of every other row. The layouts
    // are rebuilt only when the rows or their order change; a search only lists and unlists rows,
    // with the list laid out once for all of them. A listed row shows only once the layout has
    // placed it in the view: showing or hiding a row costs it and each of its parts a
    // show, a hide and a repaint, and a search over hundreds of rows otherwise showed or hid
    // hundreds at once, most of them out of view.
    std::vector<std::unique_ptr<RowListLayout::Batch>> batches;
    batches.push_back(std::make_unique<RowListLayout::Batch>(*rows_));
    std::vector<QWidget*> order;
    std::map<std::string, DeviceRow*> kept;
    for (DeviceKind kind : devicesPanelDetail::kindOrder) {
        Section* section = nullptr;
        std::vector<QWidget*> sectionOrder;
        for (const DeviceTarget& target : rows) {
            if (target.kind != kind) {
                continue;
            }
            if (section == nullptr) {
                section = &sections_[kind];
                if (section->box == nullptr) {
                    section->box = new QWidget(content_);
                    section->box->setObjectName(QStringLiteral("DeviceSectionRows"));
                    section->rows =
                        new devicesPanelDetail::PlacingColumn(section->box, [this] { showRowsInView(); });
                    section->rows->setContentsMargins(0, 0, 0, 0);
                    section->rows->setSpacing(0);
                    auto* header =
                        new QLabel(devicesPanelDetail::text(DeviceRowText::sectionTitle(kind)), section->box);
                    header->setObjectName(QStringLiteral("DeviceSection"));
                    header->setFont(ShellStyle::font(11, QFont::DemiBold));
                    header->setContentsMargins(8, 10, 8, 3);
                    header->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                    header->setAccessibleDescription(QStringLiteral("heading"));
                    devicesPanelDetail::setColour(header, ShellStyle::secondary());
                    section->header = header;
                }
                batches.push_back(std::make_unique<RowListLayout::Batch>(*section->rows));
                sectionOrder.push_back(section->header);
                order.push_back(section->box);
            }
            DeviceRow* row = nullptr;
            if (auto found = rowsByID_.find(target.id); found != rowsByID_.end()) {
                row = found->second;
                rowsByID_.erase(found);
                if (row->parentWidget() != section->box) {
                    row->setParent(section->box); // a device listed under another kind now
                }
            } else {
                row = new DeviceRow(source_, {}, section->box);
                row->hide();
            }
            kept[target.id] = row;
            // A phone that still needs setup opens its guide instead of being chosen.
            bool physical = target.kind == DeviceKind::iPhone || target.kind == DeviceKind::androidPhone;
            if (physical && target.availability.isBlocked()) {
                row->setAction([this, target] { openGuide(target); });
            } else {
                row->setAction([this, target] { source_.select(target); });
            }
            bool isLive = live.contains(target.id);
            row->setInputs({.target = target,
                            .isSelected = selected == target.id,
                            .isLive = isLive,
                            .hasAgent = source_.hasAgent(target),
                            // A stopped emulator's last figure may outlive its process until the
                            // next pass; what is stopped costs nothing.
                            .memory = target.availability.kind == DeviceAvailability::Kind::stopped
                                          ? std::nullopt
                                          : source_.footprint(target.id),
                            .liveLink = isLive ? source_.liveLink(target.id) : std::nullopt,
                            .isReconnecting = source_.isReconnecting(target.id),
                            .phase = source_.fleetPhase(target.id),
                            .canManage = source_.canManage(target),
                            .confirmingErase = confirming == target.id});
            row->setListed(DeviceRowText::matches(target, search));
            sectionOrder.push_back(row);
        }
        if (section != nullptr) {
            RowListLayout::placeInOrder(*section->rows, sectionOrder);
        }
    }
    for (auto& [id, gone] : rowsByID_) {
        gone->deleteLater();
    }
    rowsByID_ = std::move(kept);
    if (!options_.welcome) {
        order.push_back(actions_);
    }
    RowListLayout::placeInOrder(*rows_, order);
    for (auto& [kind, section] : sections_) {
        section.box->setVisible(std::find(order.begin(), order.end(), section.box) != order.end());
    }
}

void DevicesPanel::showRowsInView() {
    if (showingRows_ || scroll_ == nullptr) {
        return; // a row shown here lays its section out again; the view is still being built
    }
    showingRows_ = true;
    QWidget* viewport = scroll_->scrollArea()->viewport();
    // What the view shows, in the content's coordinates. A scroll shows the rows it brings in before
    // they are painted, so rows beyond the view would only cost a keystroke more.
    const int top = -content_->y();
    const int bottom = top + viewport->height();
    for (auto& [id, row] : rowsByID_) {
        if (!row->isListed()) {
            continue;
        }
        const int y = row->parentWidget()->y() + row->y();
        const bool inView = y < bottom && y + row->height() > top;
        if (row->isHidden() == inView) {
            row->setVisible(inView);
        }
    }
    showingRows_ = false;
}

bool DevicesPanel::eventFilter(QObject*, QEvent* event) {
    if (event->type() == QEvent::Resize) {
        showRowsInView(); // of the view
    }
    return false;
}

void DevicesPanel::refreshActions() {
    bool developer = source_.showsDeveloperTools();
    DeviceListSource::Pair pair = source_.pair();
    if (options_.welcome) {
        actionsByTitle_[QStringLiteral("Show Simulators and Emulators")]->setVisible(
            source_.hiddenVirtualCount() >= 1);
        pairStart_->setVisible(developer || pair.hasDeveloperTools);
        pairStart_->setText(devicesPanelDetail::text(pair.startLabel));
        pairStart_->setEnabled(pair.idle);
        return;
    }
    actionsByTitle_[QStringLiteral("Bring Back iOS + Android")]->setVisible(developer && pair.idle &&
                                                                            pair.recordActive);
    bool empty = source_.hasLoaded() && source_.workspaceTargets().empty();
    hint_->setVisible(empty);
    hint_->setText(developer ? QStringLiteral("Plug in a phone or install a simulator.")
                             : QStringLiteral("Connect a phone by USB or pair over Wi-Fi."));
}

DeviceRow* DevicesPanel::row(const std::string& id) const {
    auto found = rowsByID_.find(id);
    return found == rowsByID_.end() ? nullptr : found->second;
}

std::vector<std::string> DevicesPanel::shownRows() const {
    std::vector<std::string> shown;
    for (QWidget* widget : listed()) {
        if (auto* row = dynamic_cast<DeviceRow*>(widget); row && row->isListed()) {
            shown.push_back(row->inputs().target.id);
        }
    }
    return shown;
}

std::vector<QString> DevicesPanel::sections() const {
    std::vector<QString> titles;
    for (QWidget* widget : listed()) {
        if (widget->objectName() == QStringLiteral("DeviceSection") && widget->isVisibleTo(content_)) {
            titles.push_back(static_cast<QLabel*>(widget)->text());
        }
    }
    return titles;
}

std::vector<QWidget*> DevicesPanel::listed() const {
    std::vector<QWidget*> widgets;
    for (int at = 0; at < rows_->count(); ++at) {
        QWidget* widget = rows_->itemAt(at)->widget();
        QLayout* inside =
            widget->objectName() == QStringLiteral("DeviceSectionRows") ? widget->layout() : nullptr;
        if (inside == nullptr) {
            widgets.push_back(widget);
            continue;
        }
        for (int row = 0; row < inside->count(); ++row) {
            widgets.push_back(inside->itemAt(row)->widget());
        }
    }
    return widgets;
}

QWidget* DevicesPanel::action(const QString& title) const {
    auto found = actionsByTitle_.find(title);
    if (found == actionsByTitle_.end() || found->second->isHidden()) {
        return nullptr;
    }
    return found->second;
}

void DevicesPanel::paintEvent(QPaintEvent*) {
    if (options_.glass) {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        ShellStyle::paintGlass(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 20);
    }
}

QSize DevicesPanel::sizeHint() const {
    return QSize(QWidget::sizeHint().width(), layout()->sizeHint().height());
}

} // namespace obrisk
