/*
 * Shows the saved links and notifications with their entry fields, and passes what the person does
 * on to SavedTool, the install model or the device gate. Data goes round in a loop: a field writes
 * its text to the tool, the tool's observables call back, and refresh() brings fields, button and
 * status line in line with them. A change to the items also runs rebuildRows(), which hands both
 * lists to placeRows(). That method reuses rows by item id and lets the others slide out, so a row
 * can outlive its item for a while.
 */
#include "App/Panels/Saved/Views/SavedPanel.h"
#include "App/Kit/ElidedLabel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Model/Install/InstallModel.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/Saved/SavedTool.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

namespace savedPanelDetail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

} // namespace savedPanelDetail

// --- Row -------------------------------------------------------------------------------------------

SavedRow::SavedRow(const QString& title, const QString& detail, const QString& symbol,
                   const QString& actionName, std::function<void()> run, std::function<void()> remove,
                   QWidget* parent)
    : HoverRow(parent), title_(title) {
    auto* line = new QHBoxLayout(this);
    line->setContentsMargins(6, 2, 0, 2);
    line->setSpacing(4);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(1);
    auto* name = new QLabel(title, this);
    // Titles come from typed text, so anything that looks like markup is shown as it is.
    name->setTextFormat(Qt::PlainText);
    name->setFont(ShellStyle::font(11, QFont::Medium));
    // The label's own width is ignored, so a long title cannot force the row wider than the panel.
    name->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    auto* second = new ElidedLabel(detail, this);
    second->setFont(ShellStyle::font(11));
    colourText(second, ShellStyle::secondary());
    texts->addWidget(name);
    texts->addWidget(second);
    line->addLayout(texts, 1);
    remove_ = new ToolButton({.title = "Remove", .symbol = "trash"}, std::move(remove), this);
    action_ = new ToolButton({.title = actionName.toStdString(), .symbol = symbol.toStdString()},
                             std::move(run), this);
    // Remove stands to the left of the action, which keeps the action at the row's right end.
    line->addWidget(remove_);
    line->addWidget(action_);
    // Hidden before the motion is created, so a new row starts without the button until the
    // pointer enters.
    remove_->setVisible(false);
    removeMotion_ = new WidgetMotion(remove_, StageMotion::quick, StageMotion::fade, this);
}

// Remove shows only under the pointer, fading in and out.
void SavedRow::hoverChanged() {
    removeMotion_->setShown(hovering());
}

// --- Panel -----------------------------------------------------------------------------------------

SavedPanel::SavedPanel(ShownDeviceParts device, InstallModel& install, SavedTool& tool, QWidget* parent)
    : QWidget(parent), device_(device), install_(install), tool_(tool) {
    setObjectName(QStringLiteral("savedPanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(12);

    links_ = new ControlSection(QStringLiteral("Deep links"), content);
    linkField_ = new PaneField({.placeholder = QStringLiteral("URL or deep link, then return")});
    // Each edit goes straight to the tool, so addLink() finds the current text in `linkDraft` and
    // takes no argument. When it clears the draft, the change comes back through refresh() and
    // empties the field.
    linkField_->onTextChanged = [this](const QString& text) { tool_.linkDraft.set(text.toStdString()); };
    linkField_->onSubmit = [this] { tool_.addLink(); };
    links_->addControl(linkField_);
    linkList_ = new QWidget();
    linkLayout_ = new QVBoxLayout(linkList_);
    linkLayout_->setContentsMargins(0, 0, 0, 0);
    linkLayout_->setSpacing(0);
    links_->addControl(linkList_);
    column->addWidget(links_);

    notifications_ = new ControlSection(QStringLiteral("Notifications"), content);
    appField_ = new PaneField({.placeholder = QStringLiteral("com.example.mail")});
    appField_->onTextChanged = [this](const QString& text) { tool_.notificationApp.set(text.toStdString()); };
    titleField_ = new PaneField({.placeholder = QStringLiteral("Order shipped")});
    titleField_->onTextChanged = [this](const QString& text) {
        tool_.notificationTitle.set(text.toStdString());
    };
    bodyField_ = new PaneField({.placeholder = QStringLiteral("It arrives tomorrow")});
    bodyField_->onTextChanged = [this](const QString& text) {
        tool_.notificationBody.set(text.toStdString());
    };
    save_ = new PaneButton(QStringLiteral("Save"), ButtonKind::secondary);
    // Nothing is passed along: the callbacks above have already put the form's texts into the
    // tool.
    QObject::connect(save_, &QAbstractButton::clicked, this, [this] { tool_.addNotification(); });
    notifications_->addControl(appField_);
    notifications_->addControl(titleField_);
    notifications_->addControl(bodyField_);
    auto* saveRow = new QWidget();
    auto* saveLine = new QHBoxLayout(saveRow);
    saveLine->setContentsMargins(0, 0, 0, 0);
    saveLine->addWidget(save_);
    saveLine->addStretch(1);
    notifications_->addControl(saveRow);
    notificationList_ = new QWidget();
    notificationLayout_ = new QVBoxLayout(notificationList_);
    notificationLayout_->setContentsMargins(0, 0, 0, 0);
    notificationLayout_->setSpacing(0);
    notifications_->addControl(notificationList_);
    column->addWidget(notifications_);

    message_ = new QLabel();
    message_->setTextFormat(Qt::PlainText);
    message_->setWordWrap(true);
    message_->setFont(ShellStyle::font(11));
    colourText(message_, ShellStyle::secondary());
    // The status line comes down from its top edge as it fades in and goes back up as it fades out.
    messageSlide_ = new TopEdgeSlide(message_, content);
    messageSlide_->setRoomFollows(true);
    messageSlide_->hide();
    column->addWidget(messageSlide_);
    column->addStretch(1);

    HudBox::fill(*this, content);

    // The sources below share one handler that reads everything again, so it does not matter which
    // of them changed or in what order.
    auto changed = [this] { refresh(); };
    // Only a change to the items needs new rows; typing and device changes leave the rows alone.
    watches_.push_back(tool_.items.observe([this](const auto&) {
        rebuildRows();
        refresh();
    }));
    watches_.push_back(tool_.message.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.linkDraft.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.notificationApp.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.notificationTitle.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.notificationBody.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.gate.unsupported.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.phase.observe([changed](const auto&) { changed(); }));
    // A tool that was loaded before this panel existed will not read its file again, so its items
    // have to be placed here and not on a later change.
    rebuildRows();
    refresh();
}

// The observers capture `this` and use the child widgets, so they are let go first, while the
// panel is still whole.
SavedPanel::~SavedPanel() {
    watches_.clear();
}

void SavedPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Reads the file the first time only.
    tool_.load();
}

void SavedPanel::refresh() {
    // The reasons are asked for on every refresh, because they can change with the gate, the
    // selected device and its phase, all of which are observed.
    links_->setState({.reason = device_.gate.unsupportedReason(ControlFeature::openURL), .explains = true});
    notifications_->setState(
        {.reason = device_.gate.unsupportedReason(ControlFeature::notification), .explains = true});
    // Writes a field only when its text differs. Typing sets the tool's value, which leads back
    // here at once; without the check each keystroke would set the text of the field being edited.
    // A value cleared by the tool does differ, and so empties its field.
    auto sync = [](PaneField* field, const std::string& value) {
        if (field->text().toStdString() != value) {
            field->setText(savedPanelDetail::qt(value));
        }
    };
    sync(linkField_, tool_.linkDraft.get());
    sync(appField_, tool_.notificationApp.get());
    sync(titleField_, tool_.notificationTitle.get());
    sync(bodyField_, tool_.notificationBody.get());
    // As typed: an app of spaces enables Save, and the tool then says what is missing.
    bool complete = !tool_.notificationApp.get().empty() && !tool_.notificationTitle.get().empty();
    save_->setEnabled(complete);
    save_->setToolTip(complete ? QStringLiteral("Keep this notification to send again.")
                               : QStringLiteral("Needs an app id and a title."));
    // A leaving line keeps its last text while it goes.
    std::optional<std::string> message = tool_.message.get();
    if (message) {
        message_->setText(savedPanelDetail::qt(*message));
    }
    messageSlide_->setShown(message.has_value());
}

// Relies on the row being the direct child of its slide, and gives null for a row with any other
// parent.
TopEdgeSlide* SavedPanel::slideOf(SavedRow* row) {
    return dynamic_cast<TopEdgeSlide*>(row->parentWidget());
}

void SavedPanel::rebuildRows() {
    SavedItems items = tool_.items.get();
    // A row stands for one saved item: two notifications saved with the same words are two rows,
    // each removing and sending its own.
    std::vector<std::pair<std::string, std::function<SavedRow*()>>> links;
    // Each entry pairs an item's id with a function that builds its row. placeRows() calls that
    // function only for ids it has no slide for, so rows that stay cost no new widgets.
    for (const SavedLink& link : items.links) {
        // The link is captured by copy, because the row's buttons keep using it long after the
        // local `items` is gone.
        links.emplace_back(link.id.upperText(), [this, link] {
            return new SavedRow(
                savedPanelDetail::qt(link.title), savedPanelDetail::qt(link.url),
                QStringLiteral("arrow.up.forward.app"), QStringLiteral("Open"),
                [this, url = link.url] { install_.openURL(url); }, [this, link] { tool_.remove(link); });
        });
    }
    std::vector<std::pair<std::string, std::function<SavedRow*()>>> notifications;
    for (const SavedNotification& notification : items.notifications) {
        notifications.emplace_back(notification.id.upperText(), [this, notification] {
            return new SavedRow(
                savedPanelDetail::qt(notification.title), savedPanelDetail::qt(notification.app),
                QStringLiteral("bell.badge"), QStringLiteral("Send"),
                [this, notification] {
                    // The send runs on after the click. It works with the tool and the gate and
                    // not with this row or panel, and its outcome is shown through the tool's
                    // message.
                    spawnDetached(device_.main.executor(), tool_.send(notification, device_.gate),
                                  "send notification");
                },
                [this, notification] { tool_.remove(notification); });
        });
    }
    // Clears away slides from earlier rebuilds that have finished leaving. One still on its way
    // out stays for a later rebuild, and a pointer that has become null is simply dropped.
    std::erase_if(leaving_, [](const QPointer<TopEdgeSlide>& slide) {
        if (slide && !slide->isHidden()) {
            return false;
        }
        if (slide) {
            // Deletion waits for the event loop, since a rebuild can be started by a click on a
            // Remove button inside one of these rows.
            slide->deleteLater();
        }
        return true;
    });
    // Runs after the sweep, so a slide that starts to leave in this call is not deleted by it. The
    // row whose Remove button was just clicked therefore survives its own handler.
    linkRows_ = placeRows(*linkLayout_, linkSlides_, links);
    notificationRows_ = placeRows(*notificationLayout_, notificationSlides_, notifications);
}

// Brings one list's layout in line with `items` and returns the rows in that order. With A, B, C
// shown and N, A, C wanted, N is built and put at 0, A goes to 1 and C to 2; B is left at 3 and
// slides out there. On return `shown` holds only N, A and C.
std::vector<SavedRow*>
SavedPanel::placeRows(QVBoxLayout& layout, std::map<std::string, TopEdgeSlide*>& shown,
                      const std::vector<std::pair<std::string, std::function<SavedRow*()>>>& items) {
    std::map<std::string, TopEdgeSlide*> kept;
    std::vector<SavedRow*> rows;
    QWidget* list = layout.parentWidget();
    int at = 0;
    for (const auto& [key, make] : items) {
        TopEdgeSlide* slide = nullptr;
        if (auto found = shown.find(key); found != shown.end()) {
            slide = found->second;
            // Taking the slide out of `shown` marks it as still wanted: whatever remains in the
            // map after this loop is what has to leave. The row is reused as it was built, so new
            // words under an unchanged id would not appear in it.
            shown.erase(found);
            layout.removeWidget(slide);
        } else {
            // Starts hidden, so that setShown() below has a change to show; a reused slide is
            // asked for the state it already has.
            slide = new TopEdgeSlide(make(), list);
            slide->setRoomFollows(true);
            slide->hide();
        }
        layout.insertWidget(at++, slide);
        slide->setShown(true);
        kept[key] = slide;
        // The cast holds because the slides in these maps are created above, around a SavedRow
        // from `make`.
        rows.push_back(static_cast<SavedRow*>(slide->body()));
    }
    // What is no longer listed slides out where it stands, below the rows that stay.
    for (auto& [key, slide] : shown) {
        slide->setShown(false);
        // From here on only `leaving_` tracks the slide, since its key is dropped from `shown`
        // below. It is held through a QPointer, which turns null if the list widget is destroyed
        // first.
        leaving_.emplace_back(slide);
    }
    shown = std::move(kept);
    return rows;
}

} // namespace obrisk
