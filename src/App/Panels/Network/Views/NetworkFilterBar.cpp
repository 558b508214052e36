/*
 * Keeps the filter controls and the session's filter in step, in both directions. A change in the
 * search field, the check box or the app choice copies the current filter, alters one field and
 * sets the whole filter back on the session. The session's filter and app list are observed, and
 * each change runs refresh(), which writes the values back into the controls. An edit made here
 * therefore returns through refresh(), which has to leave a control alone when it already agrees.
 */
#include "App/Panels/Network/Views/NetworkFilterBar.h"

#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/TopEdgeSlide.h"
#include "App/Panels/Network/NetworkSession.h"
#include "App/Panes/Views/PaneFields.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include <utility>

namespace obrisk {

NetworkFilterBar::NetworkFilterBar(std::shared_ptr<NetworkSession> session, QWidget* parent)
    : QWidget(parent), session_(std::move(session)) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 0, 12, 6);
    column->setSpacing(6);
    auto* first = new QHBoxLayout();
    first->setSpacing(6);
    search_ = new PaneField({.placeholder = QStringLiteral("Search"), .kind = PaneField::Kind::search}, this);
    search_->onTextChanged = [this](const QString& text) {
        // The whole filter is copied and set again, so typing a query keeps the chosen app and the
        // failures setting.
        NetworkFilter filter = session_->filter.get();
        filter.query = text.toStdString();
        session_->filter.set(std::move(filter));
    };
    errors_ = new QCheckBox(QStringLiteral("Errors"), this);
    errors_->setFont(ShellStyle::font(11));
    connect(errors_, &QCheckBox::toggled, this, [this](bool on) {
        NetworkFilter filter = session_->filter.get();
        filter.failuresOnly = on;
        session_->filter.set(std::move(filter));
    });
    clear_ = new ToolButton(
        {.title = "Clear", .symbol = "trash"}, [this] { session_->clear(); }, this);
    first->addWidget(search_, 1);
    first->addWidget(errors_);
    first->addWidget(clear_);
    column->addLayout(first);

    apps_ = new AppChoice({}, nullptr);
    apps_->setAccessibleLabel(QStringLiteral("App"));
    apps_->onSelect = [this](const std::optional<std::string>& id) {
        NetworkFilter filter = session_->filter.get();
        filter.appID = id;
        session_->filter.set(std::move(filter));
    };
    appsSlide_ = new TopEdgeSlide(apps_, this);
    appsSlide_->setShown(false);
    column->addWidget(appsSlide_);

    // Both watches end in the same refresh(), and the direct call below fills the controls from a
    // session that already has a filter or apps.
    watches_.push_back(session_->filter.observe([this](const auto&) { refresh(); }));
    watches_.push_back(session_->apps.observe([this](const auto&) { refresh(); }));
    refresh();
}

bool NetworkFilterBar::showsAppChoice() const {
    return appsSlide_->shown();
}

void NetworkFilterBar::refresh() {
    const NetworkFilter& filter = session_->filter.get();
    // The field is written just when it differs: after the user types "api" the filter already
    // holds "api", and the text being edited is left untouched.
    if (search_->text().toStdString() != filter.query) {
        search_->setText(QString::fromStdString(filter.query));
    }
    if (errors_->isChecked() != filter.failuresOnly) {
        // Without the blocker, setChecked would emit toggled and set the filter again from inside
        // the filter's own notification.
        const QSignalBlocker quiet(errors_);
        errors_->setChecked(filter.failuresOnly);
    }
    const std::vector<NetworkApp>& apps = session_->apps.get();
    // The entry without an id stands for no app restriction; choosing it puts an empty appID into
    // the filter.
    std::vector<std::pair<std::optional<std::string>, QString>> options{
        {std::nullopt, QStringLiteral("All apps")}};
    for (const NetworkApp& app : apps) {
        options.emplace_back(app.id, QString::fromStdString(app.name));
    }
    apps_->setOptions(std::move(options));
    // Set after the options, so that the app it names is already among them.
    apps_->setSelection(filter.appID);
    const bool choose = apps.size() >= 2;
    if (choose != appsSlide_->shown()) {
        appsSlide_->setShown(choose);
    }
}

} // namespace obrisk
