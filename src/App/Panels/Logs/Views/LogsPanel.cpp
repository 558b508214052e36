#include "App/Panels/Logs/Views/LogsPanel.h"

#include "App/Panels/Logs/LogsTool.h"
#include "App/Panels/Logs/Views/LogTable.h"

#include <QAbstractButton>
#include <QButtonGroup>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <array>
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

// The plain stand-in for the panes' segmented picker: checkable buttons, one checked.
QButtonGroup* segments(QWidget* parent, QHBoxLayout* row) {
    auto* group = new QButtonGroup(parent);
    group->setExclusive(true);
    int id = 0;
    for (const LevelSegment& segment : levelSegments) {
        auto* button = new QToolButton(parent);
        button->setText(segment.title);
        button->setCheckable(true);
        button->setAutoRaise(true);
        group->addButton(button, id++);
        row->addWidget(button);
    }
    return group;
}

} // namespace logspanel_detail

using namespace logspanel_detail;

LogsPanel::LogsPanel(LogsTool& tool, UnsupportedReason unsupported, PaneEngagement engagement,
                     QWidget* parent)
    : QWidget(parent), tool_(tool), unsupported_(std::move(unsupported)), engagement_(std::move(engagement)) {
    setObjectName("logsPanel");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->setSpacing(6);

    auto* first = new QHBoxLayout();
    first->setSpacing(0);
    search_ = new QLineEdit(this);
    search_->setObjectName("logsSearch");
    search_->setPlaceholderText("Filter by text, level:error, app:Name");
    search_->setClearButtonEnabled(true);
    search_->setText(QString::fromStdString(tool_.search.get()));
    filterMenuButton_ = new QToolButton(this);
    filterMenuButton_->setObjectName("logsFilterMenu");
    filterMenuButton_->setText("☰");
    filterMenuButton_->setToolTip("Filter options");
    filterMenuButton_->setAccessibleName("Filter options");
    filterMenuButton_->setAutoRaise(true);
    filterMenuButton_->setPopupMode(QToolButton::InstantPopup);
    filterMenu_ = new QMenu(filterMenuButton_);
    filterMenuButton_->setMenu(filterMenu_);
    clear_ = new QPushButton("Clear", this);
    clear_->setObjectName("logsClear");
    first->addWidget(search_, 1);
    first->addWidget(filterMenuButton_);
    first->addWidget(clear_);
    layout->addLayout(first);

    auto* second = new QHBoxLayout();
    second->setSpacing(6);
    auto* levelLabel = new QLabel("Level", this);
    second->addWidget(levelLabel);
    auto* levelRow = new QHBoxLayout();
    levelRow->setSpacing(0);
    levels_ = segments(this, levelRow);
    second->addLayout(levelRow);
    second->addStretch(1);
    scopes_ = new QComboBox(this);
    scopes_->setObjectName("logsScope");
    scopes_->setFixedWidth(130);
    second->addWidget(scopes_);
    layout->addLayout(second);

    auto* status = new QHBoxLayout();
    counts_ = new QLabel(this);
    counts_->setObjectName("logsCounts");
    muted_ = new QToolButton(this);
    muted_->setObjectName("logsMuted");
    muted_->setPopupMode(QToolButton::InstantPopup);
    muted_->setAutoRaise(true);
    mutedMenu_ = new QMenu(muted_);
    muted_->setMenu(mutedMenu_);
    scopeNote_ = new QLabel(this);
    scopeNote_->setObjectName("logsScopeNote");
    status->addWidget(counts_);
    status->addWidget(muted_);
    status->addStretch(1);
    status->addWidget(scopeNote_);
    layout->addLayout(status);

    auto* stateRow = new QHBoxLayout();
    state_ = new QLabel(this);
    state_->setObjectName("logsState");
    state_->setWordWrap(true);
    stateButton_ = new QPushButton(this);
    stateButton_->setObjectName("logsStateAction");
    stateRow->addWidget(state_, 1);
    stateRow->addWidget(stateButton_);
    layout->addLayout(stateRow);

    table_ = new LogTable(tool_, this);
    layout->addWidget(table_, 1);
    latest_ = new QPushButton("Latest", this);
    latest_->setObjectName("logsLatest");
    layout->addWidget(latest_, 0, Qt::AlignHCenter);

    searchDelay_.setSingleShot(true);
    searchDelay_.setInterval(searchDelayMs);
    connect(&searchDelay_, &QTimer::timeout, this, [this] {
        if (tool_.searchChanged) {
            tool_.searchChanged = false;
            tool_.refilter();
        }
    });
    connect(search_, &QLineEdit::textChanged, this, [this] { searchEdited(); });
    connect(clear_, &QPushButton::clicked, this, [this] { tool_.clear(); });
    connect(levels_, &QButtonGroup::idClicked, this,
            [this](int id) { tool_.setMinimum(levelSegments[static_cast<std::size_t>(id)].level); });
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
    connect(mutedMenu_, &QMenu::aboutToShow, this, [this] { fillMutedMenu(); });
    connect(stateButton_, &QPushButton::clicked, this, [this] { stateAction(); });
    connect(latest_, &QPushButton::clicked, this, [this] {
        tool_.following.set(true);
        table_->scrollToNewest();
    });

    auto changed = [this](const auto&) { refresh(); };
    subscriptions_.push_back(tool_.count.observe(changed));
    subscriptions_.push_back(tool_.buffered.observe(changed));
    subscriptions_.push_back(tool_.rowCount.observe(changed));
    subscriptions_.push_back(tool_.message.observe(changed));
    subscriptions_.push_back(tool_.mutes.observe(changed));
    subscriptions_.push_back(tool_.minimum.observe(changed));
    subscriptions_.push_back(tool_.foreground.observe(changed));
    subscriptions_.push_back(tool_.following.observe(changed));
    subscriptions_.push_back(tool_.scope.observe([this](const LogScope&) { refreshScopes(), refresh(); }));
    subscriptions_.push_back(tool_.processes.observe([this](const auto&) { refreshScopes(); }));
    engagementWatch_ = engagement_.observe([this] { followEngagement(); });
    refreshScopes();
    refresh();
}

LogsPanel::~LogsPanel() {
    engagementWatch_.reset();
    polling_.cancel();
}

void LogsPanel::followEngagement() {
    bool poll = onScreen_ && engagement_.engaged();
    if (poll && (!polling_ || polling_.isFinished())) {
        polling_ = tool_.startRun();
    } else if (!poll && polling_) {
        polling_.cancel();
        polling_ = {};
    }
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
    if (muted_->isVisible()) {
        text += "  " + muted_->text();
    }
    if (!scopeNote_->text().isEmpty()) {
        text += "  " + scopeNote_->text();
    }
    return text;
}

QString LogsPanel::stateText() const {
    return state_->isHidden() ? QString() : state_->text();
}

void LogsPanel::refresh() {
    counts_->setText("Showing " + grouped(tool_.count.get()) + " of " + grouped(tool_.buffered.get()));
    const std::size_t muteCount = tool_.mutes.get().processes.size() + tool_.mutes.get().patterns.size();
    muted_->setVisible(muteCount > 0);
    muted_->setText(QString::number(muteCount) + " muted");
    scopeNote_->setText(QString::fromStdString(tool_.scopeNote().value_or("")));

    const int level = static_cast<int>(
        std::find_if(levelSegments.begin(), levelSegments.end(),
                     [this](const LevelSegment& segment) { return segment.level == tool_.minimum.get(); }) -
        levelSegments.begin());
    if (QAbstractButton* button = levels_->button(level)) {
        button->setChecked(true);
    }

    QString state;
    QString action;
    if (const std::optional<std::string>& message = tool_.message.get()) {
        state = QString::fromStdString(*message);
    } else if (tool_.rowCount.get() > 0) {
        state.clear();
    } else if (tool_.buffered.get() > 0 && tool_.scope.get().kind != LogScope::Kind::follow) {
        state = "No lines match\n" + grouped(tool_.buffered.get()) +
                " are held, and the filters or mutes hide them.";
        action = "Show Everything";
    } else if (tool_.buffered.get() > 0) {
        std::optional<std::string> app = tool_.followedApp();
        state = QString::fromStdString(app ? "No lines from " + *app : "No lines from the front app") +
                "\nWaiting for lines from the front app.";
        action = "Show All Apps";
    } else {
        state = "Waiting for lines\nLog lines from the device appear here as they arrive.";
    }
    state_->setText(state);
    state_->setVisible(!state.isEmpty());
    stateButton_->setText(action);
    stateButton_->setVisible(!action.isEmpty());
    clear_->setEnabled(!unsupported_ || !unsupported_());
    latest_->setVisible(!tool_.following.get() && tool_.rowCount.get() > 0);
}

void LogsPanel::refreshScopes() {
    updatingScopes_ = true;
    scopes_->clear();
    if (tool_.foreground.get().offered || tool_.scope.get().kind == LogScope::Kind::follow) {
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
    QAction* collapse = filterMenu_->addAction("Collapse Repeats");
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
        filterMenu_->addAction(QString::fromStdString("Mute " + name) + "  (" + grouped(noise.lines) + ")",
                               this, [this, name] { tool_.mute(name); });
    }
    if (!tool_.mutes.get().isEmpty()) {
        filterMenu_->addAction("Unmute All", this, [this] { tool_.unmuteAll(); });
    }
}

void LogsPanel::fillMutedMenu() {
    mutedMenu_->clear();
    const LogMuteSet& mutes = tool_.mutes.get();
    for (const std::string& name : mutes.processes) {
        mutedMenu_->addAction("Unmute " + QString::fromStdString(name), this,
                              [this, name] { tool_.unmute(name); });
    }
    std::vector<LogMuteSet::Pattern> patterns(mutes.patterns.begin(), mutes.patterns.end());
    std::sort(patterns.begin(), patterns.end(),
              [](const LogMuteSet::Pattern& a, const LogMuteSet::Pattern& b) { return a.sample < b.sample; });
    for (const LogMuteSet::Pattern& pattern : patterns) {
        QString title = QString::fromStdString(pattern.process + ": " + pattern.sample);
        mutedMenu_->addAction("Unmute " + title, this, [this, pattern] { tool_.unmute(pattern); });
    }
    if (mutes.isEmpty()) {
        mutedMenu_->addAction("Nothing muted.")->setEnabled(false);
    }
    if (mutes.processes.size() + mutes.patterns.size() >= 2) {
        mutedMenu_->addSeparator();
        mutedMenu_->addAction("Unmute All", this, [this] { tool_.unmuteAll(); });
    }
}

void LogsPanel::stateAction() {
    if (stateButton_->text() == "Show Everything") {
        search_->clear();
        tool_.setMinimum(ControlLogLevel::debug);
        tool_.setScope(LogScope::all());
        tool_.unmuteAll();
    } else if (stateButton_->text() == "Show All Apps") {
        tool_.setScope(LogScope::all());
    }
}

} // namespace obrisk
