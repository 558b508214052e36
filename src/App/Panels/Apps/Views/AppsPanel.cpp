/*
 * Shows the apps of the shown device as a searchable list whose rows launch, stop, clear or
 * uninstall an app. Controls don't change the list themselves: they write to the shared AppsTool
 * or spawn one of its operations, and observers of its values bring the result back through
 * refresh. That filters the apps into listed_ and gives their ids to a virtual list, which binds
 * reusable rows by index. A question about an app lives in the tool too, so a row that scrolls
 * away and returns can show it again. A change of device starts a new load.
 */
#include "App/Panels/Apps/Views/AppsPanel.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Apps/Views/AppIconTile.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/VirtualRowList.h"
#include "Runtime/Actor.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <set>
#include <utility>

namespace obrisk {

namespace appsPanelDetail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The menu text doubles as the action's identity: choose compares it with clearDataItem, so
// menuItems and choose have to use the same constant.
const QString clearDataItem = QStringLiteral("Clear Data…");
const QString uninstallItem = QStringLiteral("Uninstall…");

// Version, then the id when it is not the name; what is absent is left out.
QString detail(const InstalledApp& app) {
    // Version 2.1, id org.sample.notes and name Notes give "2.1 · org.sample.notes"; with no
    // version and an id equal to the name the result is empty.
    QStringList parts;
    if (app.version) {
        parts << qt(*app.version);
    }
    if (app.id != app.name) {
        parts << qt(app.id);
    }
    return parts.join(QStringLiteral(" · "));
}

} // namespace appsPanelDetail

// --- Row -------------------------------------------------------------------------------------------

AppRow::AppRow(AppsTool& tool, const Executor& main, QWidget* parent)
    : HoverRow(parent), tool_(tool), main_(main) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(8, 5, 8, 5);
    column_->setSpacing(6);
    auto* line = new QHBoxLayout();
    line->setSpacing(8);
    tile_ = new AppIconTile(this);
    line->addWidget(tile_);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    // One line each: a long package name ends in an ellipsis rather than a letter cut in half.
    name_ = new ElidedLabel(QString(), this, Qt::ElideRight);
    name_->setFont(ShellStyle::font(12, QFont::Medium));
    detail_ = new ElidedLabel(QString(), this, Qt::ElideRight);
    detail_->setFont(ShellStyle::font(11));
    colourText(detail_, ShellStyle::secondary());
    texts->addWidget(name_);
    texts->addWidget(detail_);
    line->addLayout(texts, 1);

    busy_ = new ProgressRing(12, this);
    line->addWidget(busy_);
    actions_ = new QWidget(this);
    auto* buttons = new QHBoxLayout(actions_);
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    // The button handlers read app_ and platform_ at the click, so a reused row acts on the app it
    // shows now. They dereference platform_, which is empty until bind has run.
    launch_ = new ToolButton(
        {.title = "Launch", .symbol = "play"},
        [this] { start(tool_.launch(app_, *platform_), "launch app"); }, actions_);
    stop_ = new ToolButton(
        {.title = "Stop", .symbol = "stop"}, [this] { start(tool_.terminate(app_, *platform_), "stop app"); },
        actions_);
    buttons->addWidget(launch_);
    buttons->addWidget(stop_);
    more_ = new ToolButton({.title = "More actions", .symbol = "ellipsis"}, nullptr, actions_);
    more_->onClick = [this] {
        // Built anew at each click because the items depend on the app bound now. exec blocks
        // until the menu closes, so the menu can live on the stack.
        QMenu menu(this);
        for (const QString& item : menuItems()) {
            menu.addAction(item, this, [this, item] { choose(item); });
        }
        menu.exec(more_->mapToGlobal(QPoint(0, more_->height())));
    };
    buttons->addWidget(more_);
    line->addWidget(actions_);
    column_->addLayout(line);
    // The actions come with the pointer, fading as they grow from 0.9 (only fading under reduced
    // motion) and go the same way.
    actionsMotion_ = new WidgetMotion(actions_, StageMotion::quick, StageMotion::scaled(0.9), this);
    actionsMotion_->onLook = [this](const StageMotion::Look& look) {
        for (ToolButton* button : {launch_, stop_, more_}) {
            button->setContentScale(look.scale);
        }
    };
    // Starts hidden; refresh shows the actions once the pointer is over the row and its app is not
    // busy.
    actions_->hide();
}

void AppRow::bind(InstalledApp app, ManagedPlatform platform) {
    // Binding the same app again, as after a change to its record, keeps an open question in
    // place; only another id clears it.
    if (app.id != app_.id) {
        // A row given another app drops the last one's question at once, not with motion.
        for (HudConfirm** question : {&confirm_, &leaving_}) {
            if (*question != nullptr) {
                (*question)->deleteLater();
                *question = nullptr;
            }
        }
        // Forgetting the old question lets the refresh at the end of bind treat one pending for
        // the new app as a change and open it, as when that app scrolls back into view.
        confirmFor_.reset();
    }
    app_ = std::move(app);
    platform_ = std::move(platform);
    QString name = appsPanelDetail::qt(app_.name);
    setAccessibleName(name);
    name_->setFullText(name);
    detail_->setFullText(appsPanelDetail::detail(app_));
    // An app without a menu item has no menu button at all.
    more_->setVisible(!menuItems().empty());
    more_->setAccessibleName(QStringLiteral("More actions for ") + name);
    // A row given another app shows that app's icon as it stands; only a change of it moves.
    auto images = tool_.icons.images.get();
    auto icon = images.find(app_.id);
    // Has to run before refresh, which sets the same icon with animation; the tile ignores an icon
    // it already holds, so nothing fades in on a reused row.
    tile_->setIcon(icon == images.end() ? nullptr : icon->second, false);
    refresh();
}

// An Android app the user installed gets both items and an Android system app only Clear Data. On
// other platforms a user's app gets only Uninstall and a system app nothing. An unbound row counts
// as not Android.
std::vector<QString> AppRow::menuItems() const {
    std::vector<QString> items;
    bool android = platform_ && platform_->kind() == ManagedPlatform::Kind::android;
    if (android) {
        items.push_back(appsPanelDetail::clearDataItem);
    }
    if (!app_.isSystem) {
        items.push_back(appsPanelDetail::uninstallItem);
    }
    return items;
}

void AppRow::choose(const QString& menuItem) {
    // Asks without acting. The tool holds one question at a time, so this replaces one open on
    // another row; the panel's observer then refreshes the rows, and this one opens its
    // confirmation.
    tool_.confirming.set(AppsTool::Confirming{app_.id, menuItem == appsPanelDetail::clearDataItem});
}

QString AppRow::detailText() const {
    return detail_->text();
}

QString AppRow::nameText() const {
    return name_->text();
}

bool AppRow::showsActions() const {
    // isHidden reads the widget's own state, so the answer doesn't depend on whether the panel
    // itself is on screen, as isVisible would.
    return !actions_->isHidden();
}

bool AppRow::showsBusy() const {
    return !busy_->isHidden();
}

void AppRow::start(boost::asio::awaitable<void> operation, const char* what) {
    // Nothing here waits for the operation; the row sees its effects through the tool's values,
    // which refresh reads.
    spawnDetached(main_, std::move(operation), what);
}

void AppRow::refresh() {
    auto images = tool_.icons.images.get();
    auto icon = images.find(app_.id);
    tile_->setIcon(icon == images.end() ? nullptr : icon->second);
    // While its app is being worked on, the row shows the ring and keeps its actions away even
    // under the pointer.
    bool busy = tool_.busyID.get() == app_.id;
    busy_->setVisible(busy);
    actionsMotion_->setShown(!busy && hovering());

    std::optional<AppsTool::Confirming> pending = tool_.confirming.get();
    // The question is shared by all rows, so one about another app counts as none here and closes
    // whatever this row had open.
    if (pending && pending->id != app_.id) {
        pending.reset();
    }
    // Refreshes come for many reasons, such as a keystroke in the search. With the question
    // unchanged they stop here, so the open one is neither rebuilt nor animated again.
    if (pending == confirmFor_) {
        return;
    }
    confirmFor_ = pending;
    if (confirm_ != nullptr) {
        // The answered question goes up the way it came, the row closing after it.
        if (leaving_ != nullptr) {
            // At most one question is kept on its way out; an earlier one still closing is dropped
            // to make room.
            leaving_->deleteLater();
        }
        // Emptying confirm_ here keeps the next refresh from closing the same question twice,
        // while leaving_ holds the widget so that bind or a later question can delete it.
        leaving_ = std::exchange(confirm_, nullptr);
        leaving_->setShown(false);
    }
    if (!pending) {
        return;
    }
    QString name = appsPanelDetail::qt(app_.name);
    QString message = pending->clearsData
                          ? QStringLiteral("Clear all of %1's data on this device?").arg(name)
                          : QStringLiteral("Uninstall %1 and its data from this device?").arg(name);
    QString action = pending->clearsData ? QStringLiteral("Clear Data") : QStringLiteral("Uninstall");
    // Cancel only clears the tool's value; the question closes when that change comes back through
    // refresh. The confirm button starts the operation with the app and platform held at that
    // moment.
    confirm_ = new HudConfirm(
        message, action, [this] { tool_.confirming.set(std::nullopt); },
        [this] { start(tool_.confirm(app_, *platform_), "confirm app action"); }, this);
    // It comes down from its top edge as the row opens for it, on the row's quick spring.
    confirm_->hide();
    confirm_->setRoomFollows(true);
    confirm_->motion().setSpring(StageMotion::quick);
    column_->addWidget(confirm_);
    // Comes last, when the question is hidden, in the column and on its spring, so the opening
    // motion starts from that state.
    confirm_->setShown(true);
}

// --- Panel -----------------------------------------------------------------------------------------

AppsPanel::AppsPanel(AppsTool& tool, ShownPlatform shown, const Executor& main, QWidget* parent)
    : QWidget(parent), tool_(tool), shown_(std::move(shown)), main_(main) {
    setObjectName(QStringLiteral("appsPanel"));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    empty_ = new HudEmpty(QStringLiteral("square.grid.2x2"),
                          QStringLiteral("Connect a device to manage its apps."), std::nullopt, std::nullopt,
                          this);
    outer->addWidget(empty_);

    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* filter = new QHBoxLayout();
    filter->setContentsMargins(14, 0, 14, 6);
    filter->setSpacing(6);
    search_ = new PaneField(
        {.placeholder = QStringLiteral("Name or bundle id"), .kind = PaneField::Kind::search}, content);
    // Typing only writes the tool's search value; the observer registered below rebuilds the list,
    // so text set elsewhere takes the same path.
    search_->onTextChanged = [this](const QString& text) { tool_.search.set(text.toStdString()); };
    system_ = new QCheckBox(QStringLiteral("System"), content);
    system_->setFont(ShellStyle::font(11));
    QObject::connect(system_, &QCheckBox::toggled, this, [this](bool on) { tool_.showsSystem.set(on); });
    filter->addWidget(search_, 1);
    filter->addWidget(system_);
    column->addLayout(filter);
    error_ = new HudMessage(QString(), true, content);
    column->addWidget(error_);
    loading_ = new ProgressRing(14, content);
    column->addWidget(loading_, 0, Qt::AlignHCenter);
    listNote_ = new QLabel(content);
    listNote_->setObjectName(QStringLiteral("appsListNote"));
    listNote_->setTextFormat(Qt::PlainText);
    listNote_->setWordWrap(true);
    listNote_->setAlignment(Qt::AlignCenter);
    listNote_->setContentsMargins(14, 12, 14, 12);
    listNote_->setFont(ShellStyle::font(12));
    colourText(listNote_, ShellStyle::secondary());
    column->addWidget(listNote_);
    // Only the rows in view exist; they show one app after another as the list scrolls and the
    // search changes.
    list_ = new VirtualRowList({
        .make = [this](QWidget* parent) -> QWidget* { return new AppRow(tool_, main_, parent); },
        .bind =
            [this](QWidget* row, std::size_t index) {
                // Both fields must be filled before the list is given its items, since the index
                // refers to listed_ and rowsPlatform_ is dereferenced. The cast holds because make
                // creates nothing but AppRow.
                static_cast<AppRow*>(row)->bind(listed_[index], *rowsPlatform_);
            },
    });
    list_->setSpacing(1);
    auto* rows = new QWidget();
    auto* rowsLayout = new QVBoxLayout(rows);
    rowsLayout->setContentsMargins(6, 0, 6, 6);
    rowsLayout->addWidget(list_);
    column->addWidget(new FittedScroll(rows, false, content));
    column->addStretch(1);

    install_ = new ToolButton(
        {.title = "Install", .symbol = "plus"},
        [this] {
            // The device is read at the click, not when the button is made; with none shown the
            // click does nothing.
            if (platform_) {
                spawnDetached(main_, tool_.chooseAndInstall(*platform_), "install app");
            }
        },
        nullptr);
    reload_ = new ToolButton(
        {.title = "Reload", .symbol = "arrow.clockwise"},
        [this] {
            if (platform_) {
                spawnDetached(main_, tool_.load(*platform_), "list apps");
            }
        },
        nullptr);
    box_ = new HudBox({install_, reload_}, content, this);
    outer->addWidget(box_);

    // All the tool's values share one full refresh, so whichever changes first, the panel is drawn
    // from their current state.
    auto changed = [this] { refresh(); };
    watches_.push_back(tool_.apps.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.isLoading.observe([changed](bool) { changed(); }));
    watches_.push_back(tool_.busyID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.error.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.search.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.showsSystem.observe([changed](bool) { changed(); }));
    watches_.push_back(tool_.confirming.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.icons.images.observe([changed](const auto&) { changed(); }));
    if (shown_.watch) {
        for (Subscription& watch : shown_.watch([this] { platformChanged(); })) {
            watches_.push_back(std::move(watch));
        }
    }
    platformChanged();
    // Needed even after platformChanged: with no device at the start, that call finds nothing
    // changed and returns before it refreshes, and the empty state would not be set.
    refresh();
}

AppsPanel::~AppsPanel() {
    // Ends the observers first, so none can call refresh while the panel is being torn down.
    watches_.clear();
}

std::vector<std::string> AppsPanel::listedIDs() const {
    std::vector<std::string> ids;
    for (const InstalledApp& app : listed_) {
        ids.push_back(app.id);
    }
    return ids;
}

std::vector<AppRow*> AppsPanel::rows() const {
    std::vector<AppRow*> rows;
    for (auto [index, row] : list_->rowsInView()) {
        rows.push_back(static_cast<AppRow*>(row));
    }
    return rows;
}

// Scrolls the app's row into view so that it exists, then returns it; null when the id is not
// listed, for instance because the search hides it.
AppRow* AppsPanel::row(const std::string& id) {
    for (std::size_t index = 0; index < listed_.size(); ++index) {
        if (listed_[index].id == id) {
            return static_cast<AppRow*>(list_->reveal(index));
        }
    }
    return nullptr;
}

// The panel lists a device's apps once when it comes on screen with it and again for each other
// device shown; nothing polls.
void AppsPanel::platformChanged() {
    std::optional<ManagedPlatform> now = shown_.current ? shown_.current() : std::nullopt;
    // A notice that leaves the device the same must not load its apps again.
    if (now == platform_) {
        return;
    }
    platform_ = now;
    if (platform_) {
        spawnDetached(main_, tool_.load(*platform_), "list apps");
    }
    refresh();
}

void AppsPanel::refresh() {
    bool live = platform_.has_value();
    empty_->setVisible(!live);
    box_->setVisible(live);
    if (!live) {
        // Without a device the old rows stay as they were inside the hidden box; the next refresh
        // with a device compares against them and binds again if the device or its apps differ.
        return;
    }
    // Written back only when it differs, so the echo of a keystroke doesn't reset the field being
    // typed in.
    if (search_->text().toStdString() != tool_.search.get()) {
        search_->setText(QString::fromStdString(tool_.search.get()));
    }
    // Setting the state it already has emits no toggled signal, so this doesn't loop back through
    // the tool.
    system_->setChecked(tool_.showsSystem.get());
    std::optional<std::string> error = tool_.error.get();
    error_->setVisible(error.has_value());
    error_->setMessage(QString::fromStdString(error.value_or(std::string())), true);
    // Must run before the progress ring and the note are decided, as both test listed_.
    rebuildRows();
    // Progress shows while nothing is listed (a device with only hidden system apps included); a
    // reload over rows keeps the rows still.
    bool loading = tool_.isLoading.get();
    loading_->setVisible(loading && listed_.empty());
    QString note;
    if (!loading && !error && listed_.empty()) {
        // The search is judged first: with "zz" typed and nothing found, the note is "No apps
        // match." even if only system apps are installed. With an empty search, apps present but
        // none listed means that they are hidden system apps.
        note = !tool_.search.get().empty() ? QStringLiteral("No apps match.")
               : !tool_.apps.get().empty()
                   ? QStringLiteral("Only system apps are installed. Turn on System to show them.")
                   : QStringLiteral("No apps are installed on this device.");
    }
    listNote_->setText(note);
    listNote_->setVisible(!note.isEmpty());
}

void AppsPanel::rebuildRows() {
    // A keystroke binds only the rows in view again; a row keeps its app while that stays in view,
    // and every row is bound again when an app's record or the device changed.
    std::vector<InstalledApp> all = platform_ ? tool_.apps.get() : std::vector<InstalledApp>();
    // Compared before the two fields are overwritten below; afterwards the old state would be gone
    // and a changed version or name would not reach rows already bound.
    bool rebindAll = rowsPlatform_ != platform_ || all != boundApps_;
    rowsPlatform_ = platform_;
    boundApps_ = std::move(all);
    listed_.clear();
    std::vector<std::string> keys;
    if (platform_) {
        // One row per app id, as the device lists it.
        std::set<std::string> ids;
        for (InstalledApp& app : tool_.visible()) {
            // The first record of an id wins: ids a, b, a list as a, b. Keys and listed_ grow
            // together, so an index in the list finds the same app in both.
            if (ids.insert(app.id).second) {
                keys.push_back(app.id);
                listed_.push_back(std::move(app));
            }
        }
    }
    // Comes after listed_ is complete, because the list may bind rows from it during this call.
    list_->setItems(std::move(keys), rebindAll);
    for (auto [index, row] : list_->rows()) {
        // Busy state, questions and icons change neither keys nor records, so such a change binds
        // no row again; this pass brings it to the rows that exist.
        static_cast<AppRow*>(row)->refresh();
    }
}

} // namespace obrisk
