#include "App/Panels/Devices/Views/DeviceRow.h"

#include "App/Kit/WidgetMotion.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Panels/Devices/DeviceListSource.h"
#include "App/Panels/Devices/DeviceRowText.h"
#include "App/Panes/Views/HudViews.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

namespace obrisk {

namespace deviceRowDetail {

QString text(const std::string& value) {
    return QString::fromStdString(value);
}

QLabel* symbolLabel(const QString& symbol, double size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(symbol, size, colour, parent->devicePixelRatioF()));
    return label;
}

void setColour(QLabel* label, const QColor& colour) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    label->setPalette(palette);
}

// Line breaks of a reason read as sentences in a one-line tooltip.
QString oneLine(const std::string& reason) {
    QString line = text(reason);
    line.replace(QLatin1Char('\n'), QStringLiteral(". "));
    return line;
}

} // namespace deviceRowDetail

// --- Badges ----------------------------------------------------------------------------------------

DeviceBadgeRow::DeviceBadgeRow(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(1);
}

void DeviceBadgeRow::setBadges(const std::vector<DeviceBadge>& badges) {
    if (badges == badges_) {
        return;
    }
    badges_ = badges;
    auto* row = static_cast<QHBoxLayout*>(layout());
    while (row->count() > 1) {
        QLayoutItem* item = row->takeAt(0);
        delete item->widget();
        delete item;
    }
    int at = 0;
    for (const DeviceBadge& badge : badges_) {
        auto* box = new QWidget(this);
        auto* line = new QHBoxLayout(box);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(3);
        line->addWidget(deviceRowDetail::symbolLabel(deviceRowDetail::text(badge.symbol), 10,
                                                     ShellStyle::tertiary(), box));
        if (badge.word) {
            auto* word = new QLabel(deviceRowDetail::text(*badge.word), box);
            word->setFont(ShellStyle::font(10));
            deviceRowDetail::setColour(word, ShellStyle::tertiary());
            line->addWidget(word);
        }
        box->setToolTip(deviceRowDetail::text(badge.help));
        box->setAccessibleName(deviceRowDetail::text(badge.help));
        row->insertWidget(at++, box);
    }
}

// --- Name ------------------------------------------------------------------------------------------

void DeviceRowName::setFullText(const QString& text) {
    if (text == full_) {
        return;
    }
    full_ = text;
    fittedWidth_ = -1;
    fit();
}

QSize DeviceRowName::sizeHint() const {
    const QMargins margins = contentsMargins();
    return {fontMetrics().horizontalAdvance(full_) + margins.left() + margins.right() + 1,
            std::max(minimumHeight(), fontMetrics().height() + margins.top() + margins.bottom())};
}

QSize DeviceRowName::minimumSizeHint() const {
    const QSize whole = sizeHint();
    return {std::min(whole.width(), fontMetrics().horizontalAdvance(QStringLiteral("Wi\u2026Wi"))),
            whole.height()};
}

void DeviceRowName::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

int DeviceRowName::heightForWidth(int width) const {
    if (text() != measuredText_) {
        measuredText_ = text();
        measured_.fill({});
    }
    for (const Measured& known : measured_) {
        if (known.width == width) {
            return known.height;
        }
    }
    const int height = QLabel::heightForWidth(width);
    measured_[nextMeasured_] = {width, height};
    nextMeasured_ = (nextMeasured_ + 1) % measured_.size();
    return height;
}

void DeviceRowName::changeEvent(QEvent* event) {
    // What the text takes depends on the font and the style as much as on the text.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measured_.fill({});
    }
    QLabel::changeEvent(event);
}

void DeviceRowName::fit() {
    const int width = this->width();
    if (width <= 0 || width == fittedWidth_) {
        return;
    }
    fittedWidth_ = width;
    // One line's height as the label lays it out (its heights grow to its own least height, which is
    // let go while measuring); two lines are below two and a half of it.
    setMinimumHeight(0);
    setText(QStringLiteral("X"));
    const int oneLine = std::max(1, heightForWidth(width));
    auto fits = [&](const QString& candidate) {
        setText(candidate);
        return heightForWidth(width) * 2 < oneLine * 5;
    };
    if (!fits(full_)) {
        // The most characters, half from each end, that still wrap into two lines.
        qsizetype low = 0;
        qsizetype high = full_.size() - 1;
        auto shortened = [&](qsizetype kept) {
            const qsizetype tail = kept / 2;
            return full_.left(kept - tail).trimmed() + QChar(0x2026) + full_.right(tail).trimmed();
        };
        while (low < high) {
            const qsizetype middle = (low + high + 1) / 2;
            if (fits(shortened(middle))) {
                low = middle;
            } else {
                high = middle - 1;
            }
        }
        setText(shortened(low));
    }
    // The layouts around the row ask a wrapped label for one line; the row grows to what it draws.
    setMinimumHeight(heightForWidth(width));
}

// --- Column ----------------------------------------------------------------------------------------

const DeviceRowColumn::Measured& DeviceRowColumn::measured(int width) const {
    for (const Measured& known : measured_) {
        if (known.width == width) {
            return known;
        }
    }
    Measured& slot = measured_[next_];
    next_ = (next_ + 1) % measured_.size();
    slot = {width, QVBoxLayout::heightForWidth(width), 0};
    // The box layout's least height asks this column's height at the same width again, which is
    // kept by now.
    slot.minimum = QVBoxLayout::minimumHeightForWidth(width);
    return slot;
}

int DeviceRowColumn::heightForWidth(int width) const {
    return measured(width).height;
}

int DeviceRowColumn::minimumHeightForWidth(int width) const {
    return measured(width).minimum;
}

void DeviceRowColumn::invalidate() {
    measured_.fill({});
    QVBoxLayout::invalidate();
}

// --- Row -------------------------------------------------------------------------------------------

DeviceRow::DeviceRow(DeviceListSource& source, std::function<void()> action, QWidget* parent)
    : HoverRow(parent), source_(source), action_(std::move(action)) {
    setObjectName(QStringLiteral("DeviceRow"));
    // A list shorter than its rows scrolls them; it never squeezes one.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* column = new DeviceRowColumn(this);
    column->setContentsMargins(8, 5, 8, 5);
    column->setSpacing(4);
    auto* top = new QHBoxLayout;
    // No gap before the trailing column: its frame is fixed and its marks sit at its far edge, so it
    // keeps its own room, and the name has the rest (a short name stays on one line in the sidebar).
    top->setSpacing(0);
    column->addLayout(top);

    main_ = new QWidget(this);
    main_->setObjectName(QStringLiteral("DeviceRowMain"));
    main_->setAccessibleDescription(QStringLiteral("button"));
    auto* label = new QHBoxLayout(main_);
    label->setContentsMargins(0, 0, 0, 0);
    // The icon's frame is 20 points with its symbol centred: a small gap after it leaves the name
    // its room.
    label->setSpacing(4);
    // The icon is drawn by the row in a room of the layout, not by a widget of its own: a search
    // shows and hides hundreds of rows at once, and each widget in a row costs its own show, hide and
    // repaint each time.
    iconRoom_ = new QSpacerItem(20, iconSize, QSizePolicy::Fixed, QSizePolicy::Fixed);
    label->addItem(iconRoom_);
    auto* words = new QVBoxLayout;
    words->setSpacing(1);
    auto* nameLine = new QHBoxLayout;
    nameLine->setSpacing(5);
    name_ = new DeviceRowName(main_);
    name_->setObjectName(QStringLiteral("DeviceRowName"));
    name_->setFont(ShellStyle::font(13, QFont::Medium));
    name_->setWordWrap(true);
    name_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    profile_ = new QLabel(main_);
    profile_->setObjectName(QStringLiteral("DeviceRowProfile"));
    profile_->setFont(ShellStyle::font(10, QFont::DemiBold));
    deviceRowDetail::setColour(profile_, ShellStyle::accent());
    profile_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    profile_->hide();
    // The tag follows the name; the name gives way first.
    nameLine->addWidget(name_);
    nameLine->addWidget(profile_, 0, Qt::AlignVCenter);
    nameLine->addStretch(1);
    words->addLayout(nameLine);
    status_ = new QLabel(main_);
    status_->setObjectName(QStringLiteral("DeviceRowStatus"));
    status_->setFont(ShellStyle::font(11));
    status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    words->addWidget(status_);
    badgeRow_ = new DeviceBadgeRow(main_);
    badgeRow_->hide();
    words->addWidget(badgeRow_);
    label->addLayout(words, 1);
    top->addWidget(main_, 1);

    trailing_ = new QWidget(this);
    trailing_->setObjectName(QStringLiteral("DeviceRowTrailing"));
    // The column keeps its room while it is hidden, which it is while nothing stands in it (see
    // refresh): most rows show nothing there, and a row shown by a search then shows one widget
    // less.
    QSizePolicy keepsRoom = trailing_->sizePolicy();
    keepsRoom.setRetainSizeWhenHidden(true);
    trailing_->setSizePolicy(keepsRoom);
    auto* tail = new QHBoxLayout(trailing_);
    tail->setContentsMargins(0, 0, 0, 0);
    tail->setSpacing(0);
    tail->addStretch(1);
    spinner_ = new ProgressRing(12, trailing_);
    boot_ = new ToolButton(
        {.title = "Boot", .symbol = "power"}, [this] { source_.boot(inputs_.target); }, trailing_);
    erase_ = new ToolButton(
        {.title = "Erase", .symbol = "eraser"}, [this] { source_.setConfirmingErase(inputs_.target.id); },
        trailing_);
    shutDown_ = new ToolButton(
        {.title = "Shut Down", .symbol = "stop.circle"}, [this] { source_.shutDown(inputs_.target); },
        trailing_);
    agent_ = deviceRowDetail::symbolLabel(QStringLiteral("sparkle"), 12, ShellStyle::accent(), trailing_);
    agent_->setToolTip(QStringLiteral("An agent is controlling this device"));
    live_ = new QLabel(trailing_);
    live_->setFixedSize(7, 7);
    live_->setStyleSheet(
        QStringLiteral("background: %1; border-radius: 3px;").arg(ShellStyle::green().name()));
    live_->setAccessibleName(QStringLiteral("Live"));
    for (QWidget* piece : trailingPieces()) {
        tail->addWidget(piece, 0, Qt::AlignVCenter);
        piece->hide();
    }
    // The spinner, the agent mark and the live dot fade in and out on the quick spring; the hover
    // controls come and go with the pointer at once.
    spinnerMotion_ = new WidgetMotion(spinner_, StageMotion::quick, StageMotion::fade, this);
    agentMotion_ = new WidgetMotion(agent_, StageMotion::quick, StageMotion::fade, this);
    liveMotion_ = new WidgetMotion(live_, StageMotion::quick, StageMotion::fade, this);
    selection_ = new MotionValue(StageMotion::quick, 0, this);
    selection_->onChange = [this](double) { update(); };
    top->addWidget(trailing_, 0, Qt::AlignVCenter);
    setMouseTracking(true);
}

DeviceRow::~DeviceRow() {
    *alive_ = false;
}

void DeviceRow::setInputs(Inputs inputs) {
    if (made_ && inputs == inputs_) {
        return;
    }
    made_ = true;
    inputs_ = std::move(inputs);
    lookUpProfile();
    refresh();
}

void DeviceRow::setListed(bool listed) {
    QSizePolicy policy = sizePolicy();
    if (policy.retainSizeWhenHidden() != listed) {
        policy.setRetainSizeWhenHidden(listed);
        setSizePolicy(policy);
    }
    listed_ = listed;
    if (!listed) {
        hide();
    }
}

void DeviceRow::setProfileName(std::string name) {
    profileName_ = std::move(name);
    refresh();
}

void DeviceRow::lookUpProfile() {
    const DeviceTarget& target = inputs_.target;
    if (target.id == profileFor_) {
        return;
    }
    profileFor_ = target.id;
    profileName_.clear();
    if (target.kind != DeviceKind::emulator || !target.id.starts_with("avd:")) {
        return;
    }
    // A row that went, or now shows another device, keeps nothing of an answer that comes late.
    source_.emulatorProfileName(target.id.substr(4),
                                [this, alive = alive_, id = target.id](std::string name) {
                                    if (*alive && profileFor_ == id) {
                                        setProfileName(std::move(name));
                                    }
                                });
}

std::array<QWidget*, 6> DeviceRow::trailingPieces() const {
    return {spinner_, boot_, erase_, shutDown_, agent_, live_};
}

const std::vector<DeviceBadge>& DeviceRow::badges() const {
    return badgeRow_->badges();
}

QString DeviceRow::nameText() const {
    return name_->text();
}

QString DeviceRow::statusText() const {
    return status_->text();
}

QString DeviceRow::profileText() const {
    return profile_->isHidden() ? QString() : profile_->text();
}

QString DeviceRow::trailing() const {
    if (!spinner_->isHidden()) {
        return QStringLiteral("spinner");
    }
    if (!boot_->isHidden()) {
        return QStringLiteral("Boot Erase");
    }
    if (!shutDown_->isHidden()) {
        return QStringLiteral("Shut Down");
    }
    if (!agent_->isHidden()) {
        return QStringLiteral("agent");
    }
    return live_->isHidden() ? QString() : QStringLiteral("live");
}

void DeviceRow::refresh() {
    using deviceRowDetail::text;
    const DeviceTarget& target = inputs_.target;
    bool stopped = target.availability.kind == DeviceAvailability::Kind::stopped;
    icon_ = Symbols::pixmap(text(DeviceRowText::symbol(target)), iconSize,
                            stopped ? ShellStyle::secondary() : ShellStyle::primary(), devicePixelRatioF());
    name_->setFullText(text(DeviceRowText::displayName(target)));
    profile_->setText(text(profileName_));
    profile_->setVisible(!profileName_.empty());

    std::vector<DeviceBadge> badges = DeviceRowText::badges(target, inputs_.liveLink);
    badgeRow_->setBadges(badges);
    badgeRow_->setVisible(!badges.empty());
    std::string detail =
        DeviceRowText::detail(target, inputs_.liveLink, DeviceRowText::memoryLabel(inputs_.memory));
    std::optional<std::string> reason = DeviceRowText::setupReason(target);
    if (reason) {
        QString label = text(DeviceRowText::setupLabel(*reason));
        status_->setText(label);
        status_->setToolTip(deviceRowDetail::oneLine(*reason));
        deviceRowDetail::setColour(status_, ShellStyle::orange());
    } else {
        status_->setText(text(DeviceRowText::status(inputs_.phase, inputs_.isReconnecting, detail)));
        status_->setToolTip(QString());
        deviceRowDetail::setColour(status_, ShellStyle::secondary());
    }
    main_->setAccessibleName(
        text(DeviceRowText::accessibleLabel(target, inputs_.isReconnecting, detail, profileName_, badges)));
    main_->setToolTip(reason ? deviceRowDetail::oneLine(*reason) : text(target.name));

    trailing_->setFixedWidth(DeviceRowText::trailingWidth(target));
    bool busy = inputs_.phase.has_value() || inputs_.isReconnecting;
    bool hoverControls = !busy && hovering() && inputs_.canManage;
    spinnerMotion_->setShown(busy);
    boot_->setVisible(hoverControls && stopped);
    erase_->setVisible(hoverControls && stopped);
    shutDown_->setVisible(hoverControls && target.availability.isReady());
    agentMotion_->setShown(!busy && !hoverControls && inputs_.hasAgent);
    liveMotion_->setShown(!busy && !hoverControls && !inputs_.hasAgent && inputs_.isLive);
    // A mark that is fading out still stands there; the column hides with the next refresh after.
    const auto pieces = trailingPieces();
    trailing_->setVisible(
        std::any_of(pieces.begin(), pieces.end(), [](QWidget* piece) { return !piece->isHidden(); }));
    double selected = inputs_.isSelected ? 1 : 0;
    if (selection_->target() != selected || (!selection_->isMoving() && selection_->value() != selected)) {
        if (MotionValue::playsIn(this)) {
            selection_->setTarget(selected);
        } else {
            selection_->jump(selected);
        }
    }

    if (inputs_.confirmingErase && confirm_ == nullptr) {
        confirm_ = new HudConfirm(
            QStringLiteral("Erase %1? Its apps and data are deleted, and this can't be undone.")
                .arg(text(target.name)),
            QStringLiteral("Erase"), [this] { source_.setConfirmingErase(std::nullopt); },
            [this] { source_.erase(inputs_.target); }, this);
        static_cast<QVBoxLayout*>(layout())->addWidget(confirm_);
    } else if (!inputs_.confirmingErase && confirm_ != nullptr) {
        confirm_->deleteLater();
        confirm_ = nullptr;
    }
    update();
}

void DeviceRow::hoverChanged() {
    refresh();
}

QRect DeviceRow::iconRect() const {
    // Centred across its room, at the room's top (the room spans the whole height of the lines).
    const QRect room = iconRoom_->geometry().translated(main_->pos());
    const QSize size = icon_.deviceIndependentSize().toSize();
    return QRect(room.x() + (room.width() - size.width()) / 2, room.y(), size.width(), size.height());
}

void DeviceRow::paintEvent(QPaintEvent* event) {
    // The selection fill comes in over the hover fill and goes from it as the selection moves.
    double selected = std::clamp(selection_->value(), 0.0, 1.0);
    if (selected < 1) {
        HoverRow::paintEvent(event);
    }
    QPainter painter(this);
    if (selected > 0) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(ShellStyle::withAlpha(ShellStyle::accent(), 0.18 * selected));
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (!icon_.isNull()) {
        painter.drawPixmap(iconRect().topLeft(), icon_);
    }
}

void DeviceRow::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && main_->geometry().contains(event->position().toPoint()) &&
        action_) {
        // The action changes what the list shows, and the list gives this row a new action meanwhile:
        // the one running is kept until it returns.
        std::function<void()> run = action_;
        run();
        return;
    }
    HoverRow::mouseReleaseEvent(event);
}

QMenu* DeviceRow::buildMenu() {
    const DeviceTarget& target = inputs_.target;
    if (!inputs_.canManage) {
        return nullptr;
    }
    auto* menu = new QMenu(this);
    QAction* performance =
        menu->addAction(QStringLiteral("Performance…"), [this] { source_.showPerformance(inputs_.target); });
    performance->setIcon(QIcon(Symbols::pixmap(QStringLiteral("gauge.with.dots.needle.33percent"), 14,
                                               ShellStyle::primary(), devicePixelRatioF())));
    if (inputs_.phase || target.availability.isBlocked()) {
        return menu;
    }
    menu->addSeparator();
    if (target.availability.isReady()) {
        menu->addAction(QStringLiteral("Shut Down"), [this] { source_.shutDown(inputs_.target); });
        if (!profileName_.empty()) {
            menu->addAction(QStringLiteral("Restore Background Services"),
                            [this] { source_.restoreSlimServices(inputs_.target); });
        }
    } else {
        menu->addAction(QStringLiteral("Boot"), [this] { source_.boot(inputs_.target); });
        menu->addAction(QStringLiteral("Erase…"), [this] { source_.setConfirmingErase(inputs_.target.id); });
    }
    return menu;
}

void DeviceRow::contextMenuEvent(QContextMenuEvent* event) {
    if (QMenu* menu = buildMenu()) {
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
    }
}

} // namespace obrisk
