#include "App/Panels/DeviceState/Views/ConditionsPanel.h"

#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/ToolButton.h"
#include "App/Model/Conditions/ConditionRoute.h"
#include "App/Model/Conditions/ConditionsTool.h"
#include "App/Model/DeviceState/StateTool.h"
#include "App/Model/Shown/DeviceGate.h"
#include "App/Model/Shown/ShownDeviceModel.h"
#include "App/Panels/DeviceState/Views/SubmitField.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/Actor.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Text.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace obrisk {

namespace conditionsPanelDetail {

QString qt(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

const std::vector<std::pair<ControlNetworkCondition, QString>>& speeds() {
    static const std::vector<std::pair<ControlNetworkCondition, QString>> all{
        {ControlNetworkCondition::full, QStringLiteral("No limit")},
        {ControlNetworkCondition::wifi, QStringLiteral("Wi-Fi")},
        {ControlNetworkCondition::lte, QStringLiteral("LTE")},
        {ControlNetworkCondition::threeG, QStringLiteral("3G")},
        {ControlNetworkCondition::edge, QStringLiteral("Edge")},
        {ControlNetworkCondition::offline, QStringLiteral("Offline")},
        {ControlNetworkCondition::packetLoss, QStringLiteral("Packet loss")}};
    return all;
}

QWidget* line(std::vector<QWidget*> items, QWidget* parent) {
    auto* holder = new QWidget(parent);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    for (QWidget* item : items) {
        item->setParent(holder);
        row->addWidget(item);
    }
    row->addStretch(1);
    return holder;
}

} // namespace conditionsPanelDetail

std::vector<ControlRoutePoint> ConditionsPanel::route(const std::string& latitude,
                                                      const std::string& longitude, double degreesPerSecond) {
    std::optional<Coordinate> centre = StateTool::coordinates(latitude, longitude);
    return ConditionRoute::circle(centre.value_or(ConditionRoute::fallbackCentre), degreesPerSecond);
}

ConditionsPanel::ConditionsPanel(ShownDeviceParts device, StateTool& state, ConditionsTool& tool,
                                 QWidget* parent)
    : QWidget(parent), device_(device), state_(state), tool_(tool) {
    using namespace conditionsPanelDetail;
    setObjectName(QStringLiteral("conditionsPanel"));
    auto* content = new QWidget();
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(14, 0, 14, 14);
    column->setSpacing(12);
    shared_ = new QLabel(content);
    shared_->setTextFormat(Qt::PlainText);
    shared_->setWordWrap(true);
    shared_->setFont(ShellStyle::font(11));
    colourText(shared_, ShellStyle::secondary());
    column->addWidget(shared_);
    for (const char* title : {"Accessibility", "Region", "Network", "Moving location", "Status bar"}) {
        auto* section = new ControlSection(QString::fromUtf8(title), content);
        sections_.push_back(section);
        column->addWidget(section);
    }

    auto toggle = [this](ControlSection* section, const QString& title, auto field) {
        // The row names it; the box itself carries the title only for assistive tools.
        auto* box = new QCheckBox();
        box->setAccessibleName(title);
        QObject::connect(box, &QCheckBox::clicked, this, [this, field](bool on) {
            set([field, on](ConditionValues& values, ControlEnvironment& environment) {
                values.*field = on;
                if (field == &ConditionValues::boldText) {
                    environment.boldText = on;
                } else if (field == &ConditionValues::highContrast) {
                    environment.highContrast = on;
                } else if (field == &ConditionValues::invertColors) {
                    environment.invertColors = on;
                } else {
                    environment.reduceMotion = on;
                }
            });
        });
        section->addControl(new ControlRow(title, box));
        toggles_.emplace_back(title, box);
    };
    toggle(sections_[0], QStringLiteral("Bold text"), &ConditionValues::boldText);
    toggle(sections_[0], QStringLiteral("High contrast"), &ConditionValues::highContrast);
    toggle(sections_[0], QStringLiteral("Invert colors"), &ConditionValues::invertColors);
    toggle(sections_[0], QStringLiteral("Reduce motion"), &ConditionValues::reduceMotion);
    textSize_ = new PaneOptionsOf<double>({{0.85, QStringLiteral("Small")},
                                           {1.0, QStringLiteral("Default")},
                                           {1.3, QStringLiteral("Large")},
                                           {2.0, QStringLiteral("Largest")}});
    textSize_->onSelect = [this](const double& scale) {
        set([scale](ConditionValues& values, ControlEnvironment& environment) {
            values.fontScale = scale;
            environment.fontScale = scale;
        });
    };
    sections_[0]->addControl(new ControlRow(QStringLiteral("Text size"), textSize_));
    animations_ = new PaneOptionsOf<double>({{0.0, QStringLiteral("Off")},
                                             {1.0, QStringLiteral("Normal")},
                                             {3.0, QStringLiteral("Slow")},
                                             {10.0, QStringLiteral("Very slow")}});
    animations_->onSelect = [this](const double& scale) {
        set([scale](ConditionValues& values, ControlEnvironment& environment) {
            values.animationScale = scale;
            environment.animationScale = scale;
        });
    };
    sections_[0]->addControl(new ControlRow(QStringLiteral("Animations"), animations_));
    std::vector<std::pair<std::string, QString>> filters;
    for (const char* filter : {"none", "deuteranomaly", "protanomaly", "tritanomaly", "grayscale"}) {
        QString title = QString::fromUtf8(filter);
        title[0] = title[0].toUpper();
        filters.emplace_back(filter, title);
    }
    colorFilter_ = new PaneOptionsOf<std::string>(std::move(filters));
    colorFilter_->onSelect = [this](const std::string& filter) {
        set([filter](ConditionValues& values, ControlEnvironment& environment) {
            values.colorFilter = filter;
            environment.colorFilter = filter;
        });
    };
    sections_[0]->addControl(new ControlRow(QStringLiteral("Color filter"), colorFilter_));

    // Region texts go on Return, trimmed of spaces and tabs, an empty one too; an edit not yet sent
    // stays while the pane redraws for something else.
    locale_ =
        new SubmitField({.placeholder = QStringLiteral("Locale, such as hi_IN")}, [this](std::string text) {
            set([text](ConditionValues& values, ControlEnvironment& environment) {
                values.locale = text;
                environment.locale = text;
            });
        });
    timeZone_ = new SubmitField({.placeholder = QStringLiteral("Time zone, such as Asia/Kolkata")},
                                [this](std::string text) {
                                    set([text](ConditionValues& values, ControlEnvironment& environment) {
                                        values.timeZone = text;
                                        environment.timeZone = text;
                                    });
                                });
    sections_[1]->addControl(locale_);
    sections_[1]->addControl(timeZone_);

    speed_ = new PaneOptionsOf<ControlNetworkCondition>(speeds());
    speed_->onSelect = [this](const ControlNetworkCondition& condition) {
        start(tool_.setNetwork(condition, device_.gate), "set network");
        refresh();
    };
    sections_[2]->addControl(new ControlRow(QStringLiteral("Speed"), speed_));
    // Wide enough for the longest choice of each picker, whatever is chosen now.
    for (QWidget* picker : std::initializer_list<QWidget*>{textSize_, animations_, colorFilter_, speed_}) {
        picker->setMinimumWidth(130);
    }

    walk_ = new PaneButton(QStringLiteral("Walk"), ButtonKind::secondary);
    drive_ = new PaneButton(QStringLiteral("Drive"), ButtonKind::secondary);
    stop_ = new PaneButton(QStringLiteral("Stop"), ButtonKind::secondary);
    auto play = [this](double speed) {
        start(tool_.playRoute(route(state_.latitude.get(), state_.longitude.get(), speed), device_.gate),
              "play route");
    };
    QObject::connect(walk_, &QAbstractButton::clicked, this, [play] { play(ConditionRoute::walk); });
    QObject::connect(drive_, &QAbstractButton::clicked, this, [play] { play(ConditionRoute::drive); });
    QObject::connect(stop_, &QAbstractButton::clicked, this,
                     [this] { start(tool_.stopRoute(device_.gate), "stop route"); });
    sections_[3]->addControl(line({walk_, drive_, stop_}, sections_[3]));

    cleanBar_ = new QCheckBox();
    cleanBar_->setAccessibleName(QStringLiteral("Clean for captures"));
    QObject::connect(cleanBar_, &QCheckBox::clicked, this, [this](bool on) {
        start(tool_.setCleanStatusBar(on, device_.gate), "clean status bar");
        refresh();
    });
    sections_[4]->addControl(new ControlRow(QStringLiteral("Clean for captures"), cleanBar_));
    toggles_.emplace_back(QStringLiteral("Clean for captures"), cleanBar_);
    column->addStretch(1);

    reset_ = new ToolButton(
        {.title = "Reset", .symbol = "arrow.uturn.backward"},
        [this] { start(tool_.resetEnvironment(device_.gate), "reset conditions"); }, nullptr);
    HudBox::fill(*this, content, {reset_});

    auto changed = [this] { refresh(); };
    watches_.push_back(tool_.values.observe([changed](const auto&) { changed(); }));
    watches_.push_back(tool_.results.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.gate.unsupported.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.selectedID.observe([changed](const auto&) { changed(); }));
    watches_.push_back(device_.shown.phase.observe([changed](const auto&) { changed(); }));
    refresh();
}

ConditionsPanel::~ConditionsPanel() {
    watches_.clear();
}

void ConditionsPanel::start(boost::asio::awaitable<void> operation, const char* what) {
    spawnDetached(device_.main.executor(), std::move(operation), what);
}

void ConditionsPanel::set(std::function<void(ConditionValues&, ControlEnvironment&)> change) {
    start(tool_.setEnvironment(std::move(change), device_.gate), "set conditions");
    // A control shows the device's value until the device took the change.
    refresh();
}

QCheckBox* ConditionsPanel::toggle(const QString& title) const {
    for (const auto& [name, box] : toggles_) {
        if (name == title) {
            return box;
        }
    }
    return nullptr;
}

std::optional<std::string> ConditionsPanel::sharedReason() const {
    std::optional<std::string> first;
    for (ControlFeature feature : {ControlFeature::environment, ControlFeature::network,
                                   ControlFeature::route, ControlFeature::statusBar}) {
        std::optional<std::string> reason = device_.gate.unsupportedReason(feature);
        if (!reason || (first && *first != *reason)) {
            return std::nullopt;
        }
        first = reason;
    }
    return first;
}

void ConditionsPanel::refresh() {
    std::optional<std::string> shared = sharedReason();
    shared_->setVisible(shared.has_value());
    shared_->setText(conditionsPanelDetail::qt(shared.value_or(std::string())));
    bool explains = !shared;
    ConditionsTool::Results results = tool_.results.get();
    auto result = [&](ControlFeature feature) -> std::optional<std::string> {
        auto found = results.find(feature);
        return found == results.end() ? std::nullopt : std::optional(found->second);
    };
    std::optional<std::string> environment = device_.gate.unsupportedReason(ControlFeature::environment);
    sections_[0]->setState(
        {.reason = environment, .result = result(ControlFeature::environment), .explains = explains});
    sections_[1]->setState({.reason = environment, .explains = false});
    sections_[2]->setState({.reason = device_.gate.unsupportedReason(ControlFeature::network),
                            .result = result(ControlFeature::network),
                            .explains = explains});
    sections_[3]->setState({.reason = device_.gate.unsupportedReason(ControlFeature::route),
                            .result = result(ControlFeature::route),
                            .explains = explains});
    sections_[4]->setState({.reason = device_.gate.unsupportedReason(ControlFeature::statusBar),
                            .result = result(ControlFeature::statusBar),
                            .explains = explains});
    ToolButtonState resetState = reset_->state();
    resetState.disabledReason = environment;
    reset_->setState(resetState);

    std::optional<std::string> shownID = device_.shown.selectedID.get();
    ConditionValues values = tool_.current(shownID);
    toggle(QStringLiteral("Bold text"))->setChecked(values.boldText);
    toggle(QStringLiteral("High contrast"))->setChecked(values.highContrast);
    toggle(QStringLiteral("Invert colors"))->setChecked(values.invertColors);
    toggle(QStringLiteral("Reduce motion"))->setChecked(values.reduceMotion);
    cleanBar_->setChecked(values.cleanStatusBar);
    textSize_->setSelection(values.fontScale);
    animations_->setSelection(values.animationScale);
    colorFilter_->setSelection(values.colorFilter);
    speed_->setSelection(values.network);
    // Another device's values replace an unsent edit, even where they read the same.
    if (shownID != regionID_) {
        regionID_ = shownID;
        locale_->discardDraft();
        timeZone_->discardDraft();
    }
    locale_->setValue(values.locale);
    timeZone_->setValue(values.timeZone);
    walk_->setVisible(!values.isRouteRunning);
    drive_->setVisible(!values.isRouteRunning);
    stop_->setVisible(values.isRouteRunning);
}

} // namespace obrisk
