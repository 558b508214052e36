#include "App/Panels/AppData/Views/AppDataPanel.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/Symbols.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/EngagedDeviceTask.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/AppData/Views/PreferenceRow.h"
#include "App/Panes/PaneSummary.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSegments.h"
#include "App/Panes/Views/VirtualRowList.h"
#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <filesystem>

namespace obrisk {

namespace appDataPanelDetail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr AppDataTool::Tab tabs[] = {AppDataTool::Tab::files, AppDataTool::Tab::preferences,
                                     AppDataTool::Tab::shortcuts};

// The last component of a device path; a trailing slash is ignored.
QString lastComponent(std::string path) {
    while (path.size() > 1 && path.ends_with('/')) {
        path.pop_back();
    }
    std::string name = std::filesystem::path(path).filename().string();
    return qt(name.empty() ? path : name);
}

// A preference's name in the list: its domain and key.
std::string draftKey(const ControlPreference& preference) {
    return preference.domain + '\x1f' + preference.key;
}

} // namespace appDataPanelDetail

// --- Row -------------------------------------------------------------------------------------------

DataRow::DataRow(const QString& title, std::optional<QString> detail, const QString& symbol,
                 std::function<void()> action, QWidget* parent)
    : HoverRow(parent) {
    setFixedHeight(24);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bind(title, std::move(detail), symbol, std::move(action));
}

void DataRow::bind(const QString& title, std::optional<QString> detail, const QString& symbol,
                   std::function<void()> action) {
    title_ = title;
    detail_ = std::move(detail);
    symbol_ = symbol;
    action_ = std::move(action);
    setAccessibleName(title);
    update();
}

void DataRow::paintEvent(QPaintEvent* event) {
    HoverRow::paintEvent(event);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QRect inner = rect().adjusted(8, 0, -8, 0);
    Symbols::paint(painter, QRectF(inner.left(), (height() - 12) / 2.0, 16, 12), symbol_,
                   ShellStyle::secondary());
    QFont font = ShellStyle::font(11);
    QFontMetrics metrics(font);
    painter.setFont(font);
    int detailWidth = detail_ ? metrics.horizontalAdvance(*detail_) : 0;
    if (detail_) {
        painter.setPen(ShellStyle::secondary());
        painter.drawText(QRect(inner.right() - detailWidth, 0, detailWidth, height()), Qt::AlignVCenter,
                         *detail_);
    }
    int left = inner.left() + 16 + 6;
    int width = inner.right() - left - (detail_ ? detailWidth + 6 : 0);
    painter.setPen(ShellStyle::primary());
    painter.drawText(QRect(left, 0, std::max(0, width), height()), Qt::AlignVCenter,
                     metrics.elidedText(title_, Qt::ElideMiddle, std::max(0, width)));
}

void DataRow::mouseReleaseEvent(QMouseEvent* event) {
    QWidget::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) {
        action_();
    }
}

// --- Panel -----------------------------------------------------------------------------------------

AppDataPanel::AppDataPanel(ShownDeviceParts device, AppDataTool& tool, PaneEngagement engagement,
                           QWidget* parent)
    : QWidget(parent), device_(device), tool_(tool) {
    setObjectName(QStringLiteral("appDataPanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);

    header_ = new QWidget(content);
    auto* header = new QVBoxLayout(header_);
    header->setContentsMargins(14, 0, 14, 6);
    header->setSpacing(6);
    auto* appRow = new QHBoxLayout();
    appRow->setSpacing(6);
    appField_ = new PaneField({.placeholder = QStringLiteral("com.example.app")}, header_);
    appField_->onTextChanged = [this](const QString& text) { tool_.appID.set(text.toStdString()); };
    appField_->onSubmit = [this] { openApp(appField_->text().toStdString()); };
    appMenu_ = new ToolButton({.title = "Choose an app", .symbol = "square.grid.2x2"}, nullptr, header_);
    appMenu_->onClick = [this] {
        QMenu menu(this);
        for (const ControlApp& app : tool_.apps.get()) {
            menu.addAction(appDataPanelDetail::qt(app.name.value_or(app.id)), this,
                           [this, id = app.id] { openApp(id); });
        }
        menu.exec(appMenu_->mapToGlobal(QPoint(0, appMenu_->height())));
    };
    appRow->addWidget(appField_, 1);
    appRow->addWidget(appMenu_);
    header->addLayout(appRow);
    std::vector<PaneSegments::Option> options;
    for (AppDataTool::Tab tab : appDataPanelDetail::tabs) {
        options.push_back({.title = appDataPanelDetail::qt(AppDataTool::rawValue(tab))});
    }
    tabs_ = new PaneSegments(QStringLiteral("Show"), std::move(options), header_);
    tabs_->onClick = [this](std::size_t index) {
        // Every switch reloads, back to the tab shown before too; the tab in view again does not.
        if (tool_.tab.get() == appDataPanelDetail::tabs[index]) {
            return;
        }
        tool_.tab.set(appDataPanelDetail::tabs[index]);
        start(tool_.reload(device_.gate), "reload app data");
    };
    header->addWidget(tabs_);
    column->addWidget(header_);

    message_ = new HudMessage(QString(), false, content);
    column->addWidget(message_);
    empty_ = new HudEmpty(QStringLiteral("folder"), QStringLiteral("Choose an app to look inside it."),
                          std::nullopt, std::nullopt, content);
    column->addWidget(empty_);

    listHost_ = new QWidget();
    auto* list = new QVBoxLayout(listHost_);
    list->setContentsMargins(8, 0, 8, 8);
    list->setSpacing(1);
    pathBar_ = new QWidget(listHost_);
    auto* bar = new QHBoxLayout(pathBar_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(2);
    up_ = new ToolButton(
        {.title = "Up", .symbol = "chevron.up"}, [this] { start(tool_.goUp(device_.gate), "go up"); },
        pathBar_);
    // A deep folder gives up the head of its path: the folder the person is in stays readable.
    pathLabel_ = new ElidedLabel(QString(), pathBar_, Qt::ElideLeft);
    pathLabel_->setFont(ShellStyle::monospaced(11));
    copyIn_ = new ToolButton(
        {.title = "Copy a File In", .symbol = "square.and.arrow.down"},
        [this] { start(tool_.chooseAndUpload(device_.gate), "copy a file in"); }, pathBar_);
    bar->addWidget(up_);
    bar->addWidget(pathLabel_, 1);
    bar->addWidget(copyIn_);
    list->addWidget(pathBar_);
    search_ =
        new PaneField({.placeholder = QStringLiteral("Search"), .kind = PaneField::Kind::search}, listHost_);
    search_->onTextChanged = [this](const QString& text) { tool_.search.set(text.toStdString()); };
    // The search and the preference editors line up with the header's fields; the rows reach
    // further out so that their highlight has room around the text.
    auto* searchLine = new QHBoxLayout();
    searchLine->setContentsMargins(6, 0, 6, 4);
    searchLine->addWidget(search_);
    list->addLayout(searchLine);
    listLayout_ = new QVBoxLayout();
    listLayout_->setContentsMargins(0, 0, 0, 0);
    listLayout_->setSpacing(1);
    list->addLayout(listLayout_);
    // Only the preferences in view have rows; a draft goes with its preference while its row
    // shows others, and comes back with it.
    preferenceList_ = new VirtualRowList(
        {
            .make = [this](QWidget* parent) -> QWidget* {
                auto* row = new PreferenceRow(parent);
                row->onSubmit = [this](const ControlPreference& preference, const QString& text) {
                    start(tool_.set(preference, text.toStdString(), device_.gate), "set preference");
                };
                return row;
            },
            .bind =
                [this](QWidget* row, std::size_t index) {
                    const ControlPreference& preference = matching_[index];
                    auto draft = drafts_.find(appDataPanelDetail::draftKey(preference));
                    QString text = appDataPanelDetail::qt(preference.value);
                    if (draft != drafts_.end()) {
                        text = draft->second;
                        drafts_.erase(draft);
                    }
                    static_cast<PreferenceRow*>(row)->bind(preference, text);
                },
            .release =
                [this](QWidget* row, const std::string& key) {
                    auto* shown = static_cast<PreferenceRow*>(row);
                    QString text = shown->field()->text();
                    if (text != appDataPanelDetail::qt(shown->preference().value)) {
                        drafts_[key] = text;
                    }
                },
        },
        listHost_);
    preferenceList_->setSpacing(1);
    preferenceList_->hide();
    listLayout_->addWidget(preferenceList_);
    // A folder of thousands of files makes rows only for those in view.
    fileList_ = new VirtualRowList(
        {
            .make = [](QWidget* parent) -> QWidget* {
                return new DataRow(
                    QString(), std::nullopt, QString(), [] {}, parent);
            },
            .bind = [this](QWidget* row, std::size_t index) { bindFile(static_cast<DataRow*>(row), index); },
        },
        listHost_);
    fileList_->setSpacing(1);
    fileList_->hide();
    listLayout_->addWidget(fileList_);
    column->addWidget(new FittedScroll(listHost_, false, content));
    column->addStretch(1);

    reset_ = new ToolButton(
        {.title = "Reset Permissions", .symbol = "hand.raised.slash"},
        [this] { start(tool_.resetPermissions(device_.gate), "reset permissions"); }, nullptr);
    reload_ = new ToolButton(
        {.title = "Reload", .symbol = "arrow.clockwise"},
        [this] { start(tool_.reload(device_.gate), "reload app data"); }, nullptr);
    box_ = new HudBox({reset_, reload_}, content, this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(box_);

    auto changed = [this] { refresh(); };
    watches_.push_back(tool_.apps.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.entries.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.preferences.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.shortcuts.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.path.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.message.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.tab.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.appID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.search.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.gate.unsupported.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.phase.observe([changed](const auto&) { changed(); }));
    starting_ = std::make_unique<EngagedDeviceTask>(
        device_, std::move(engagement),
        [this](std::stop_token stop) { return tool_.start(device_.gate, std::move(stop)); },
        "start app data");
    refresh();
}

AppDataPanel::~AppDataPanel() {
    watches_.clear();
}

std::vector<QString> AppDataPanel::listedPreferences() const {
    std::vector<QString> keys;
    for (const ControlPreference& preference : matching_) {
        keys.push_back(appDataPanelDetail::qt(preference.key));
    }
    return keys;
}

std::vector<std::pair<QString, QWidget*>> AppDataPanel::preferenceEditors() const {
    std::vector<std::pair<QString, QWidget*>> editors;
    for (auto [index, row] : preferenceList_->rowsInView()) {
        auto* shown = static_cast<PreferenceRow*>(row);
        editors.emplace_back(appDataPanelDetail::qt(shown->preference().key), shown->field());
    }
    return editors;
}

PaneField* AppDataPanel::preferenceEditor(std::size_t index) {
    auto* row = static_cast<PreferenceRow*>(preferenceList_->reveal(index));
    return row != nullptr ? row->field() : nullptr;
}

void AppDataPanel::start(boost::asio::awaitable<void> operation, const char* what) {
    spawnDetached(device_.main.executor(), std::move(operation), what);
}

void AppDataPanel::openApp(const std::string& id) {
    tool_.appID.set(id);
    tool_.entries.set({});
    tool_.preferences.set({});
    tool_.shortcuts.set({});
    tool_.path.set("/");
    tool_.message.set(std::nullopt);
    start(tool_.reload(device_.gate), "open app data");
}

void AppDataPanel::refresh() {
    std::optional<std::string> reason = device_.gate.unsupportedReason(ControlFeature::appData);
    header_->setEnabled(!reason);
    ToolButtonState resetState = reset_->state();
    resetState.disabledReason = reason;
    reset_->setState(resetState);
    ToolButtonState reloadState = reload_->state();
    reloadState.disabledReason = reason;
    reload_->setState(reloadState);

    std::string id = tool_.appID.get();
    if (appField_->text().toStdString() != id) {
        appField_->setText(appDataPanelDetail::qt(id));
    }
    appMenu_->setVisible(!tool_.apps.get().empty());
    std::size_t index = 0;
    for (std::size_t i = 0; i < std::size(appDataPanelDetail::tabs); ++i) {
        if (appDataPanelDetail::tabs[i] == tool_.tab.get()) {
            index = i;
        }
    }
    tabs_->setSelectedIndex(index);

    std::optional<std::string> message = tool_.message.get();
    std::optional<std::string> line = reason ? reason : message;
    message_->setVisible(line.has_value());
    message_->setMessage(appDataPanelDetail::qt(line.value_or(std::string())), false);
    empty_->setVisible(!line && id.empty());

    AppDataTool::Tab tab = tool_.tab.get();
    bool files = tab == AppDataTool::Tab::files;
    pathBar_->setVisible(files && !id.empty());
    std::string path = tool_.path.get();
    // A simulator names the folders under the app's container without the leading slash; the bar
    // shows every folder from the top the same way.
    // The path as the tool holds it: one the device gave without a leading slash reads so too.
    pathLabel_->setFullText(appDataPanelDetail::qt(path));
    ToolButtonState upState = up_->state();
    upState.disabledReason = path == "/" ? std::optional<std::string>("This is the top.") : std::nullopt;
    up_->setState(upState);
    bool preferences = tab == AppDataTool::Tab::preferences;
    search_->setVisible(preferences && !tool_.preferences.get().empty());
    if (search_->text().toStdString() != tool_.search.get()) {
        search_->setText(appDataPanelDetail::qt(tool_.search.get()));
    }
    rebuildList();
}

void AppDataPanel::rebuildList() {
    AppDataTool::Tab tab = tool_.tab.get();
    bool showsFiles = tab == AppDataTool::Tab::files && !tool_.appID.get().empty();
    // A fingerprint of what the rows show: the tab and its records; the preferences are compared as
    // they are, which a keystroke over thousands of them can afford.
    std::string from = std::string(AppDataTool::rawValue(tab)) + (showsFiles ? "+" : "-");
    std::vector<ControlFileEntry> entries;
    std::vector<ControlPreference> preferences;
    std::vector<std::string> shortcuts;
    switch (tab) {
    case AppDataTool::Tab::files:
        entries = tool_.entries.get();
        for (const ControlFileEntry& entry : entries) {
            from += '\n' + entry.path + (entry.isDirectory ? "/" : "") +
                    std::to_string(entry.size.value_or(~0ull));
        }
        break;
    case AppDataTool::Tab::preferences:
        preferences = tool_.preferences.get();
        break;
    case AppDataTool::Tab::shortcuts:
        shortcuts = tool_.shortcuts.get();
        for (const std::string& name : shortcuts) {
            from += '\n' + name;
        }
        break;
    }
    if (from == builtFrom_ && preferences == builtPreferences_) {
        showMatchingPreferences(false);
        return;
    }
    builtFrom_ = from;
    builtPreferences_ = std::move(preferences);
    for (QWidget* widget : listWidgets_) {
        widget->hide();
        widget->deleteLater();
    }
    listWidgets_.clear();
    rows_.clear();
    // New records: the drafts of the old ones go with them.
    drafts_.clear();
    auto add = [this](QWidget* widget) {
        listLayout_->addWidget(widget);
        listWidgets_.push_back(widget);
    };
    switch (tab) {
    case AppDataTool::Tab::files:
        break;
    case AppDataTool::Tab::preferences:
        break;
    case AppDataTool::Tab::shortcuts:
        for (const std::string& name : shortcuts) {
            auto* row = new DataRow(
                appDataPanelDetail::qt(name), std::nullopt, QStringLiteral("play"),
                [this, name] { start(tool_.run(name, device_.gate), "run shortcut"); }, listHost_);
            rows_.push_back(row);
            add(row);
        }
        break;
    }
    // An entry's key is its path: a new listing binds every row again.
    shownEntries_ = showsFiles ? std::move(entries) : std::vector<ControlFileEntry>();
    std::vector<std::string> paths;
    paths.reserve(shownEntries_.size());
    for (const ControlFileEntry& entry : shownEntries_) {
        paths.push_back(entry.path);
    }
    fileList_->setVisible(!paths.empty());
    fileList_->setItems(std::move(paths), true);
    showMatchingPreferences(true);
}

void AppDataPanel::bindFile(DataRow* row, std::size_t index) {
    const ControlFileEntry& entry = shownEntries_[index];
    std::optional<QString> detail;
    if (entry.size) {
        // A file's size reads as everywhere else a size is shown, in the file-size style.
        detail = appDataPanelDetail::qt(PaneSummary::caches(*entry.size));
    }
    row->bind(appDataPanelDetail::lastComponent(entry.path), detail,
              entry.isDirectory ? QStringLiteral("folder") : QStringLiteral("doc"), [this, entry] {
                  if (entry.isDirectory) {
                      tool_.path.set(entry.path);
                      start(tool_.reload(device_.gate), "open folder");
                  } else {
                      start(tool_.download(entry, device_.gate), "save to downloads");
                  }
              });
    row->setToolTip(entry.isDirectory ? QStringLiteral("Open") : QStringLiteral("Save to Downloads"));
}

std::vector<DataRow*> AppDataPanel::rows() const {
    if (tool_.tab.get() != AppDataTool::Tab::files) {
        return rows_;
    }
    std::vector<DataRow*> shown;
    for (auto [index, row] : fileList_->rows()) {
        shown.push_back(static_cast<DataRow*>(row));
    }
    return shown;
}

void AppDataPanel::showMatchingPreferences(bool rebindAll) {
    // The search keeps the preferences' order; a row keeps its preference while that stays in view.
    bool preferences = tool_.tab.get() == AppDataTool::Tab::preferences;
    matching_ = preferences ? tool_.visiblePreferences() : std::vector<ControlPreference>();
    std::vector<std::string> keys;
    keys.reserve(matching_.size());
    for (const ControlPreference& preference : matching_) {
        keys.push_back(appDataPanelDetail::draftKey(preference));
    }
    preferenceList_->setVisible(!keys.empty());
    preferenceList_->setItems(std::move(keys), rebindAll);
}

} // namespace obrisk
