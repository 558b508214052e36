#include "App/Panels/Logs/Views/LogsPanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Logs/LogsSource.h"
#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Logs/Views/LogTable.h"
#include "App/Panels/Logs/Views/MutedList.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"

#include <QAbstractButton>
#include <QBoxLayout>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QIcon>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
#include <initializer_list>
#include <utility>

namespace obrisk {

namespace logspanel_detail {

struct LevelSegment {
    const char* title;
    ControlLogLevel level;
};
constexpr std::array<LevelSegment, 4> levelSegments{{
    {"All", ControlLogLevel::debug},
    {"Info", ControlLogLevel::info},
    {"Warn", ControlLogLevel::warning},
    {"Error", ControlLogLevel::error},
}};

QString grouped(std::int64_t number) {
    return QLocale().toString(static_cast<qlonglong>(number));
}

// The panes' segmented picker over the four lowest levels the panel offers.
PaneSegments* levelPicker(QWidget* parent) {
    std::vector<PaneSegments::Option> options;
    for (const LevelSegment& segment : levelSegments) {
        options.push_back({QString::fromUtf8(segment.title), {}});
    }
    auto* picker = new PaneSegments(QStringLiteral("Level"), std::move(options), parent);
    picker->setObjectName("logsLevels");
    return picker;
}

// The levels and the scope menu: side by side where both fit, the menu under the levels in a
// narrow card (the compact window's), so neither is cut nor sticks out past the card.
class LevelScopeRow : public QWidget {
public:
    explicit LevelScopeRow(QWidget* parent)
        : QWidget(parent), row_(new QBoxLayout(QBoxLayout::LeftToRight, this)) {
        row_->setContentsMargins(0, 0, 0, 0);
        row_->setSpacing(spacing);
    }

    void hold(QWidget* levels, QWidget* scope) {
        levels_ = levels;
        scope_ = scope;
        row_->addWidget(levels, 1);
        row_->addWidget(scope);
        // Narrow as the wider of the two: the row stacks them before it would cut either.
        setMinimumWidth(std::max(levels->sizeHint().width(), scope->minimumWidth()));
        follow(width());
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        follow(event->size().width());
    }

private:
    static constexpr int spacing = 6;

    void follow(int width) {
        if (levels_ == nullptr) {
            return;
        }
        const bool beside = width >= levels_->sizeHint().width() + spacing + scope_->minimumWidth();
        const auto direction = beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom;
        if (row_->direction() != direction) {
            row_->setDirection(direction);
            row_->setAlignment(scope_, beside ? Qt::Alignment() : Qt::AlignRight);
            updateGeometry();
        }
    }

    QBoxLayout* row_;
    QWidget* levels_ = nullptr;
    QWidget* scope_ = nullptr;
};

} // namespace logspanel_detail

using namespace logspanel_detail;

LogsPanel::LogsPanel(LogsTool& tool, UnsupportedReason unsupported, PaneEngagement engagement,
                     QWidget* parent)
    : QWidget(parent), tool_(tool), unsupported_(std::move(unsupported)), engagement_(std::move(engagement)),
      polling_([this] { return tool_.startRun(); }) {
    setObjectName("logsPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);

    // The head (filter row, levels and scope, status) is disabled as a whole while the device
    // offers no logs.
    head_ = new QWidget(this);
    auto* headColumn = new QVBoxLayout(head_);
    headColumn->setContentsMargins(0, 0, 0, 0);
    headColumn->setSpacing(6);
    layout->addWidget(head_);

    auto* first = new QHBoxLayout();
    first->setSpacing(0);
    search_ = new PaneField({.placeholder = QStringLiteral("Filter by text, level:error, app:Name"),
                             .kind = PaneField::Kind::search},
                            head_);
    search_->setObjectName("logsSearch");
    search_->setText(QString::fromStdString(tool_.search.get()));
    filterMenuButton_ = new QToolButton(head_);
    filterMenuButton_->setObjectName("logsFilterMenu");
    filterMenuButton_->setIcon(QIcon(Symbols::pixmap(QStringLiteral("line.3.horizontal.decrease"), 13,
                                                     ShellStyle::primary(), devicePixelRatioF())));
    filterMenuButton_->setIconSize(QSize(13, 13));
    filterMenuButton_->setFixedSize(30, 28);
    filterMenuButton_->setToolTip("Filter options");
    filterMenuButton_->setAccessibleName("Filter options");
    filterMenuButton_->setAutoRaise(true);
    filterMenuButton_->setPopupMode(QToolButton::InstantPopup);
    filterMenuButton_->setStyleSheet(
        QStringLiteral("QToolButton::menu-indicator { image: none; width: 0; }"));
    filterMenu_ = new QMenu(filterMenuButton_);
    filterMenuButton_->setMenu(filterMenu_);
    clear_ = new ToolButton(
        {.title = "Clear", .symbol = "trash"}, [this] { tool_.clear(); }, head_);
    clear_->setObjectName("logsClear");
    first->addWidget(search_, 1);
    first->addWidget(filterMenuButton_);
    first->addWidget(clear_);
    headColumn->addLayout(first);

    auto* second = new LevelScopeRow(head_);
    levels_ = levelPicker(second);
    scopes_ = new QComboBox(second);
    scopes_->setObjectName("logsScope");
    scopes_->setFixedWidth(130);
    second->hold(levels_, scopes_);
    headColumn->addWidget(second);

    // The status: the counts and the muted button, the front app followed, the filter text's hint.
    auto* statusColumn = new QVBoxLayout();
    statusColumn->setSpacing(3);
    auto* status = new QHBoxLayout();
    status->setSpacing(6);
    counts_ = new QLabel(head_);
    counts_->setObjectName("logsCounts");
    counts_->setFont(ShellStyle::monospacedDigits(11));
    muted_ = new QToolButton(head_);
    muted_->setObjectName("logsMuted");
    muted_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    muted_->setIcon(QIcon(
        Symbols::pixmap(QStringLiteral("eye.slash"), 11, ShellStyle::secondary(), devicePixelRatioF())));
    muted_->setFont(ShellStyle::monospacedDigits(11));
    muted_->setAutoRaise(true);
    mutedList_ = new MutedList(tool_, muted_);
    mutedMotion_ = new WidgetMotion(muted_, StageMotion::quick, StageMotion::scaled(0.85), this);
    status->addWidget(counts_);
    status->addWidget(muted_);
    status->addStretch(1);
    statusColumn->addLayout(status);
    scopeNote_ = new QLabel(head_);
    scopeNote_->setObjectName("logsScopeNote");
    scopeNote_->setFont(ShellStyle::font(11));
    statusColumn->addWidget(scopeNote_);
    hint_ = new QLabel(head_);
    hint_->setObjectName("logsHint");
    hint_->setFont(ShellStyle::font(11));
    hint_->setWordWrap(true);
    statusColumn->addWidget(hint_);
    headColumn->addLayout(statusColumn);
    for (QLabel* label : {counts_, scopeNote_}) {
        ShellStyle::setTextColour(*label, ShellStyle::secondary());
    }
    ShellStyle::setTextColour(*hint_, ShellStyle::tertiary());

    // The state: the device's message, or one of three empty states.
    message_ = new HudMessage(QString(), false, this);
    message_->setObjectName("logsMessage");
    layout->addWidget(message_);
    waiting_ = new HudEmpty(QStringLiteral("text.alignleft"), QStringLiteral("Waiting for lines"),
                            QStringLiteral("Log lines from the device appear here as they arrive."),
                            std::nullopt, this);
    waiting_->setObjectName("logsWaiting");
    noMatch_ = new HudEmpty(
        QStringLiteral("line.3.horizontal.decrease"), QStringLiteral("No lines match"), QString(),
        HudEmpty::Action{QStringLiteral("Show Everything"), [this] { showEverything(); }}, this);
    noMatch_->setObjectName("logsNoMatch");
    noMatch_->actionButton()->setObjectName("logsShowEverything");
    noFront_ = new HudEmpty(
        QStringLiteral("scope"), QStringLiteral("No lines from the front app"),
        QStringLiteral("Waiting for lines from the front app."),
        HudEmpty::Action{QStringLiteral("Show All Apps"), [this] { tool_.setScope(LogScope::all()); }}, this);
    noFront_->setObjectName("logsNoFront");
    noFront_->actionButton()->setObjectName("logsShowAllApps");
    for (QWidget* state : std::initializer_list<QWidget*>{waiting_, noMatch_, noFront_}) {
        layout->addWidget(state);
    }

    table_ = new LogTable(tool_, this);
    layout->addWidget(table_);
    // Room under the rows while there are any.
    tableGap_ = new QWidget(this);
    tableGap_->setFixedHeight(tableGapHeight);
    layout->addWidget(tableGap_);
    layout->addStretch(1);

    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(searchDelayMs);
    connect(&searchDelay_, &QTimer::timeout, this, [this] {
        if (tool_.searchChanged) {
            tool_.searchChanged = false;
            tool_.refilter();
        }
    });
    search_->onTextChanged = [this](const QString&) { searchEdited(); };
    levels_->onClick = [this](std::size_t index) { tool_.setMinimum(levelSegments.at(index).level); };
    connect(scopes_, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (updatingScopes_ || index < 0) {
            return;
        }
        QString kind = scopes_->itemData(index).toString();
        if (kind == "follow") {
            tool_.setScope(LogScope::follow());
        } else if (kind == "all") {
            tool_.setScope(LogScope::all());
        } else {
            tool_.setScope(LogScope::app(scopes_->itemText(index).toStdString()));
        }
    });
    connect(filterMenu_, &QMenu::aboutToShow, this, [this] { fillFilterMenu(); });
    connect(muted_, &QToolButton::clicked, this, [this] {
        if (mutedList_->isVisible()) {
            mutedList_->hide();
        } else {
            mutedList_->openBelow(muted_);
        }
    });

    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(tool_.count.observe(changed));
    subscriptions_.push_back(tool_.buffered.observe(changed));
    subscriptions_.push_back(tool_.rowCount.observe(changed));
    subscriptions_.push_back(tool_.message.observe(changed));
    subscriptions_.push_back(tool_.mutes.observe(changed));
    subscriptions_.push_back(tool_.minimum.observe(changed));
    // The choices are made again only when following the front app comes or goes, not whenever the
    // front app changes, so an open list stays open.
    subscriptions_.push_back(tool_.foreground.observe([this](const LogForeground& front) {
        if (front.offered != scopesOfferFront_) {
            refreshScopes();
        }
        refresh();
    }));
    subscriptions_.push_back(tool_.following.observe(changed));
    subscriptions_.push_back(tool_.hint.observe(changed));
    subscriptions_.push_back(tool_.scope.observe([this](const LogScope&) { refreshScopes(), refresh(); }));
    subscriptions_.push_back(tool_.processes.observe([this](const auto&) { refreshScopes(); }));
    engagementWatch_ = engagement_.observe([this] { followEngagement(); });
    if (LogsSource* source = tool_.source()) {
        liveKeyWatch_ = source->observeLiveKey([this] { followEngagement(); });
    }
    refreshScopes();
    refresh();
}

LogsPanel::~LogsPanel() {
    engagementWatch_.reset();
    liveKeyWatch_.reset();
}

void LogsPanel::followEngagement() {
    const bool engaged = engagement_.engaged();
    std::optional<std::string> live = engaged && tool_.source() ? tool_.source()->liveKey() : std::nullopt;
    polling_.follow(onScreen_, {.runs = engaged, .liveKey = std::move(live)});
}

void LogsPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    onScreen_ = true;
    followEngagement();
}

void LogsPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (event->spontaneous()) {
        return;
    }
    onScreen_ = false;
    followEngagement();
}

void LogsPanel::searchEdited() {
    tool_.setSearch(search_->text().toStdString());
    searchDelay_.start();
}

QString LogsPanel::statusText() const {
    QString text = counts_->text();
    if (mutedMotion_->shown()) {
        text += "  " + muted_->text();
    }
    if (!scopeNote_->text().isEmpty()) {
        text += "  " + scopeNote_->text();
    }
    return text;
}

QString LogsPanel::stateText() const {
    if (!message_->isHidden()) {
        return message_->text();
    }
    for (const HudEmpty* state : {waiting_, noMatch_, noFront_}) {
        if (!state->isHidden()) {
            return state->titleLabel()->text() + "\n" + state->detailLabel()->text();
        }
    }
    return {};
}

void LogsPanel::refresh() {
    // Both figures as the buffer holds them now: the tool tells its observers of each before the
    // other has its new value, and a line drawn from the two in between read more lines shown than
    // held (and faded out so, drawn over by the next).
    const LogBuffer& buffer = tool_.buffer();
    const QString counts = "Showing " + grouped(buffer.shown().lines) + " of " +
                           grouped(static_cast<std::int64_t>(buffer.all().size()));
    if (counts != counts_->text()) {
        // The digits change in place: the old ones fade out over the new.
        if (!counts_->text().isEmpty()) {
            fadeOutPicture(counts_, counts_->parentWidget(), StageMotion::quick);
        }
        counts_->setText(counts);
    }
    const std::size_t muteCount = tool_.mutes.get().processes.size() + tool_.mutes.get().patterns.size();
    mutedMotion_->setShown(muteCount > 0);
    muted_->setText(QString::number(muteCount) + " muted");
    const std::optional<std::string> note = tool_.scopeNote();
    scopeNote_->setText(QString::fromStdString(note.value_or("")));
    scopeNote_->setVisible(note.has_value());
    const std::optional<std::string>& hint = tool_.hint.get();
    hint_->setText(QString::fromStdString(hint.value_or("")));
    hint_->setVisible(hint.has_value());

    const auto level =
        std::find_if(levelSegments.begin(), levelSegments.end(),
                     [this](const LevelSegment& segment) { return segment.level == tool_.minimum.get(); });
    levels_->setSelectedIndex(
        level == levelSegments.end()
            ? std::nullopt
            : std::optional<std::size_t>(static_cast<std::size_t>(level - levelSegments.begin())));

    const std::optional<std::string>& message = tool_.message.get();
    const std::optional<std::string> reason = unsupported_ ? unsupported_() : std::nullopt;
    if (message) {
        // A device without logs says so plainly; anything else went wrong.
        message_->setMessage(QString::fromStdString(*message), !reason);
    }
    message_->setVisible(message.has_value());
    const bool empty = !message && tool_.rowCount.get() == 0;
    const bool held = tool_.buffered.get() > 0;
    const bool following = tool_.scope.get().kind == LogScope::Kind::follow;
    if (empty && held && !following) {
        noMatch_->detailLabel()->setText(grouped(tool_.buffered.get()) +
                                         " are held, and the filters or mutes hide them.");
    }
    if (empty && held && following) {
        std::optional<std::string> app = tool_.followedApp();
        noFront_->titleLabel()->setText(
            QString::fromStdString(app ? "No lines from " + *app : "No lines from the front app"));
    }
    noMatch_->setVisible(empty && held && !following);
    noFront_->setVisible(empty && held && following);
    waiting_->setVisible(empty && !held);
    clear_->setState({.title = "Clear", .symbol = "trash", .disabledReason = reason});
    head_->setEnabled(!reason);
    tableGap_->setVisible(tool_.rowCount.get() > 0);
}

void LogsPanel::refreshScopes() {
    updatingScopes_ = true;
    scopes_->clear();
    scopesOfferFront_ = tool_.foreground.get().offered;
    // A scope already following keeps showing it as its value.
    if (scopesOfferFront_ || tool_.scope.get().kind == LogScope::Kind::follow) {
        scopes_->addItem("Front app", "follow");
    }
    scopes_->addItem("All apps", "all");
    std::vector<std::string> names = tool_.processes.get();
    if (const LogScope& scope = tool_.scope.get();
        scope.kind == LogScope::Kind::app &&
        std::find(names.begin(), names.end(), scope.name) == names.end()) {
        names.insert(std::lower_bound(names.begin(), names.end(), scope.name), scope.name);
    }
    if (!names.empty()) {
        scopes_->insertSeparator(scopes_->count());
    }
    for (const std::string& name : names) {
        scopes_->addItem(QString::fromStdString(name), "app");
    }
    const LogScope& scope = tool_.scope.get();
    int current = scope.kind == LogScope::Kind::follow ? scopes_->findData("follow")
                  : scope.kind == LogScope::Kind::all  ? scopes_->findData("all")
                                                      : scopes_->findText(QString::fromStdString(scope.name));
    scopes_->setCurrentIndex(current);
    updatingScopes_ = false;
}

void LogsPanel::fillFilterMenu() {
    filterMenu_->clear();
    const QColor ink = palette().color(QPalette::Text);
    const double ratio = devicePixelRatioF();
    auto icon = [&](const char* symbol) {
        return QIcon(Symbols::pixmap(QString::fromUtf8(symbol), 16, ink, ratio));
    };
    QAction* collapse = filterMenu_->addAction(icon("rectangle.compress.vertical"), "Collapse Repeats");
    collapse->setCheckable(true);
    collapse->setChecked(tool_.collapse.get());
    connect(collapse, &QAction::toggled, this, [this](bool on) { tool_.setCollapse(on); });
    filterMenu_->addSection("Noisiest Sources");
    int offered = 0;
    for (const LogNoise& noise : tool_.noisy.get()) {
        if (offered == 5 || tool_.mutes.get().processes.contains(noise.name)) {
            continue;
        }
        ++offered;
        std::string name = noise.name;
        filterMenu_->addAction(icon("eye.slash"),
                               QString::fromStdString("Mute " + name) + "  (" + grouped(noise.lines) + ")",
                               this, [this, name] { tool_.mute(name); });
    }
    if (!tool_.mutes.get().isEmpty()) {
        filterMenu_->addAction(icon("eye"), "Unmute All", this, [this] { tool_.unmuteAll(); });
    }
}

void LogsPanel::showEverything() {
    search_->setText(QString());
    searchEdited();
    tool_.setMinimum(ControlLogLevel::debug);
    tool_.setScope(LogScope::all());
    tool_.unmuteAll();
}

} // namespace obrisk
