#include "App/Panels/DeviceState/Views/StatePanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/Shown/DeviceCommands.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/EngagedDeviceTask.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Panes/Views/PaneSegments.h"
#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QVBoxLayout>

#include <charconv>

namespace obrisk {

namespace statePanelDetail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

constexpr ControlAppearance appearances[] = {ControlAppearance::light, ControlAppearance::dark};
// Landscape right before upside down: the order a person turns a phone in.
constexpr ControlOrientation orientations[] = {
    ControlOrientation::portrait, ControlOrientation::landscapeLeft, ControlOrientation::landscapeRight,
    ControlOrientation::portraitUpsideDown};
constexpr const char* permissions[] = {"camera",   "microphone", "photos",       "location",
                                       "contacts", "calendar",   "notifications"};
constexpr ControlFeature features[] = {ControlFeature::appearance, ControlFeature::orientation,
                                       ControlFeature::location, ControlFeature::clipboard,
                                       ControlFeature::permissions};

// The shortest text that reads back as the same number.
std::string shortest(double value) {
    char buffer[32];
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    return error == std::errc() ? std::string(buffer, end) : std::to_string(value);
}

QWidget* row(std::vector<QWidget*> items, QWidget* parent, int spacing = 6) {
    auto* holder = new QWidget(parent);
    auto* line = new QHBoxLayout(holder);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    for (QWidget* item : items) {
        item->setParent(holder);
        line->addWidget(item, dynamic_cast<PaneField*>(item) != nullptr ? 1 : 0);
    }
    line->addStretch(0);
    return holder;
}

QLabel* gridLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(ShellStyle::font(11));
    colourText(label, ShellStyle::secondary());
    return label;
}

} // namespace statePanelDetail

const std::vector<StatePanel::Place>& StatePanel::places() {
    static const std::vector<Place> all{{"Bengaluru", 12.9716, 77.5946},
                                        {"San Francisco", 37.7749, -122.4194},
                                        {"London", 51.5072, -0.1276},
                                        {"Tokyo", 35.6762, 139.6503}};
    return all;
}

StatePanel::StatePanel(ShownDeviceParts device, DeviceCommands& commands, StateTool& tool,
                       PaneEngagement engagement, QWidget* parent)
    : QWidget(parent), device_(device), commands_(commands), tool_(tool) {
    using namespace statePanelDetail;
    setObjectName(QStringLiteral("statePanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(12);
    for (const char* title : {"Appearance", "Orientation", "Location", "Clipboard", "Permissions"}) {
        auto* section = new ControlSection(QString::fromUtf8(title), content);
        sections_.push_back(section);
        column->addWidget(section);
    }

    appearance_ = new PaneSegments(QStringLiteral("Appearance"),
                                   {{.title = QStringLiteral("Light"), .symbol = QStringLiteral("sun.max")},
                                    {.title = QStringLiteral("Dark"), .symbol = QStringLiteral("moon")}});
    appearance_->onClick = [this](std::size_t index) {
        start(tool_.setAppearance(statePanelDetail::appearances[index], device_.gate), "set appearance");
    };
    sections_[0]->addControl(appearance_);

    orientation_ = new PaneSegments(
        QStringLiteral("Orientation"),
        {{.title = QStringLiteral("Portrait"), .symbol = QStringLiteral("iphone")},
         {.title = QStringLiteral("Landscape left"), .symbol = QStringLiteral("rotate.left")},
         {.title = QStringLiteral("Landscape right"), .symbol = QStringLiteral("rotate.right")},
         {.title = QStringLiteral("Upside down"), .symbol = QStringLiteral("arrow.uturn.down")}});
    orientation_->onClick = [this](std::size_t index) {
        commands_.setOrientation(statePanelDetail::orientations[index]);
        refresh();
    };
    sections_[1]->addControl(orientation_);

    latitude_ =
        new PaneField({.placeholder = QStringLiteral("12.9716"), .label = QStringLiteral("Latitude")});
    latitude_->onTextChanged = [this](const QString& text) { tool_.latitude.set(text.toStdString()); };
    longitude_ =
        new PaneField({.placeholder = QStringLiteral("77.5946"), .label = QStringLiteral("Longitude")});
    longitude_->onTextChanged = [this](const QString& text) { tool_.longitude.set(text.toStdString()); };
    longitude_->onSubmit = [this] { start(tool_.setLocation(device_.gate), "set location"); };
    set_ = new PaneButton(QStringLiteral("Set"), ButtonKind::secondary);
    QObject::connect(set_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.setLocation(device_.gate), "set location"); });
    places_ = new PaneButton(QStringLiteral("Places"), ButtonKind::secondary);
    QObject::connect(places_, &QAbstractButton::clicked, this, [this] {
        QMenu menu(this);
        for (const Place& place : places()) {
            QString title = QString::fromUtf8(place.title);
            menu.addAction(title, this, [this, title] { choosePlace(title); });
        }
        menu.exec(places_->mapToGlobal(QPoint(0, places_->height())));
    });
    sections_[2]->addControl(row({latitude_, longitude_}, sections_[2]));
    sections_[2]->addControl(row({set_, places_}, sections_[2]));

    clipboard_ = new PaneField({.placeholder = QStringLiteral("Text to put on the clipboard"),
                                .vertical = true,
                                .minLines = 1,
                                .maxLines = 3});
    clipboard_->onTextChanged = [this](const QString& text) { tool_.clipboardText.set(text.toStdString()); };
    sections_[3]->addControl(clipboard_);
    read_ = new PaneButton(QStringLiteral("Read"), ButtonKind::secondary);
    write_ = new PaneButton(QStringLiteral("Write"), ButtonKind::secondary);
    QObject::connect(read_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.readClipboard(device_.gate), "read clipboard"); });
    QObject::connect(write_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.writeClipboard(device_.gate), "write clipboard"); });
    sections_[3]->addControl(row({read_, write_}, sections_[3]));

    auto* grid = new QWidget(sections_[4]);
    auto* cells = new QGridLayout(grid);
    cells->setContentsMargins(0, 0, 0, 0);
    cells->setHorizontalSpacing(8);
    cells->setVerticalSpacing(6);
    std::vector<std::pair<std::string, QString>> names;
    for (const char* name : permissions) {
        QString title = QString::fromUtf8(name);
        title[0] = title[0].toUpper();
        names.emplace_back(name, title);
    }
    permission_ = new PaneOptionsOf<std::string>(std::move(names), grid);
    permission_->setAccessibleName(QStringLiteral("Permission"));
    permission_->onSelect = [this](const std::string& name) { tool_.permission.set(name); };
    app_ = new PaneField({.placeholder = QStringLiteral("Bundle id, com.example.app")});
    app_->onTextChanged = [this](const QString& text) { tool_.appID.set(text.toStdString()); };
    appMenu_ = new ToolButton({.title = "Choose an app", .symbol = "square.grid.2x2"}, nullptr);
    appMenu_->setToolTip(QStringLiteral("Choose an installed app"));
    appMenu_->onClick = [this] {
        QMenu menu(this);
        for (const ControlApp& app : tool_.apps.get()) {
            menu.addAction(statePanelDetail::qt(app.name.value_or(app.id)), this,
                           [this, id = app.id] { tool_.appID.set(id); });
        }
        menu.exec(appMenu_->mapToGlobal(QPoint(0, appMenu_->height())));
    };
    cells->addWidget(gridLabel(QStringLiteral("Permission"), grid), 0, 0);
    cells->addWidget(permission_, 0, 1);
    cells->addWidget(gridLabel(QStringLiteral("App"), grid), 1, 0);
    cells->addWidget(row({app_, appMenu_}, grid, 4), 1, 1);
    cells->setColumnStretch(1, 1);
    sections_[4]->addControl(grid);
    allow_ = new PaneButton(QStringLiteral("Allow"), ButtonKind::secondary);
    refuse_ = new PaneButton(QStringLiteral("Refuse"), ButtonKind::secondary);
    QObject::connect(allow_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.setPermission(true, device_.gate), "allow permission"); });
    QObject::connect(refuse_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.setPermission(false, device_.gate), "refuse permission"); });
    sections_[4]->addControl(row({allow_, refuse_}, sections_[4]));
    column->addStretch(1);

    HudBox::fill(*this, content);

    auto changed = [this] { refresh(); };
    watches_.push_back(tool_.latitude.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.longitude.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.clipboardText.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.permission.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.appID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.apps.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.appearances.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.results.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.gate.unsupported.observe([changed](const auto&) { changed(); }));
    // The shown device (or its surface) changes the selection and the sections' reasons too.
    watches_.push_back(device_.shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.phase.observe([changed](const auto&) { changed(); }));
    // A device turned from elsewhere (the toolbar, another window, an agent) shows it here: by the
    // turn asked for, or by its picture turning.
    watches_.push_back(commands_.orientations.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.pictureSize.observe([changed](const auto&) { changed(); }));
    loading_ = std::make_unique<EngagedDeviceTask>(
        device_, std::move(engagement),
        [this](std::stop_token stop) { return tool_.load(device_.gate, std::move(stop)); },
        "load device state");
    refresh();
}

StatePanel::~StatePanel() {
    watches_.clear();
}

void StatePanel::start(boost::asio::awaitable<void> operation, const char* what) {
    spawnDetached(device_.main.executor(), std::move(operation), what);
}

void StatePanel::choosePlace(const QString& title) {
    for (const Place& place : places()) {
        if (title == QString::fromUtf8(place.title)) {
            tool_.latitude.set(statePanelDetail::shortest(place.latitude));
            tool_.longitude.set(statePanelDetail::shortest(place.longitude));
            start(tool_.setLocation(device_.gate), "set location");
        }
    }
}

void StatePanel::refresh() {
    using namespace statePanelDetail;
    StateTool::Results results = tool_.results.get();
    for (std::size_t i = 0; i < sections_.size(); ++i) {
        std::optional<std::string> reason = device_.gate.unsupportedReason(features[i]);
        auto result = results.find(features[i]);
        sections_[i]->setState(
            {.reason = reason,
             .result = result == results.end() ? std::nullopt : std::optional(result->second),
             .explains = true});
    }
    std::optional<ControlAppearance> chosen = tool_.appearance(device_.shown.selectedID.get());
    std::optional<std::size_t> appearanceIndex;
    for (std::size_t i = 0; i < std::size(appearances); ++i) {
        if (chosen == appearances[i]) {
            appearanceIndex = i;
        }
    }
    appearance_->setSelectedIndex(appearanceIndex);
    ControlOrientation turned = commands_.currentOrientation();
    for (std::size_t i = 0; i < std::size(orientations); ++i) {
        if (turned == orientations[i]) {
            orientation_->setSelectedIndex(i);
        }
    }
    auto sync = [](PaneField* field, const std::string& value) {
        if (field->text().toStdString() != value) {
            field->setText(qt(value));
        }
    };
    sync(latitude_, tool_.latitude.get());
    sync(longitude_, tool_.longitude.get());
    sync(clipboard_, tool_.clipboardText.get());
    sync(app_, tool_.appID.get());
    // The texts as typed: a stray space leaves Set off, though Return still sets the place.
    bool numbers = StateTool::number(tool_.latitude.get()) && StateTool::number(tool_.longitude.get());
    set_->setEnabled(numbers);
    set_->setToolTip(numbers ? QStringLiteral("Move the device here.")
                             : QStringLiteral("Needs a latitude and a longitude as numbers."));
    permission_->setSelection(tool_.permission.get());
    appMenu_->setVisible(!tool_.apps.get().empty());
}

} // namespace obrisk
