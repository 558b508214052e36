#include "App/Panels/Build/Views/BuildProjectRow.h"

#include "App/Kit/ElidedLabel.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace obrisk {

namespace buildProjectRowDetail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

struct KindLook {
    ScannedProject::Kind kind;
    const char* title;
    const char* symbol;
};

constexpr KindLook kindLooks[] = {
    {ScannedProject::Kind::xcode, "Xcode", "hammer"},
    {ScannedProject::Kind::gradle, "Gradle", "shippingbox"},
    {ScannedProject::Kind::reactNative, "React Native", "atom"},
    {ScannedProject::Kind::expo, "Expo", "atom"},
    {ScannedProject::Kind::flutter, "Flutter", "bird"},
};

const KindLook& lookOf(ScannedProject::Kind kind) {
    for (const KindLook& look : kindLooks) {
        if (look.kind == kind) {
            return look;
        }
    }
    return kindLooks[0];
}

QLabel* label(const QString& text, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    colourText(label, colour);
    return label;
}

} // namespace buildProjectRowDetail

BuildProjectRow::BuildProjectRow(ScannedProject project, std::shared_ptr<BuildToolModel> tool,
                                 std::optional<ManagedPlatform> platform, std::optional<std::string> device,
                                 Start start, QWidget* parent)
    : HoverRow(parent), project_(std::move(project)), tool_(std::move(tool)), platform_(std::move(platform)),
      device_(std::move(device)), start_(std::move(start)) {
    namespace detail = buildProjectRowDetail;
    const BuildToolModel& model = *tool_;
    const std::optional<BuildPlatform> buildOn =
        platform_ ? std::optional<BuildPlatform>(buildPlatform(*platform_)) : std::nullopt;
    active_ = model.active() == project_ && model.activePlatform() == buildOn;
    const std::optional<std::string>& launching = model.launchingID();
    busy_ = (active_ && (model.progress().phase() || model.isDetecting())) ||
            (launching && *launching == project_.folder.string());

    setObjectName(detail::qt(project_.folder.string()));
    setToolTip(detail::qt(project_.folder.string()));
    setAccessibleName(detail::qt(project_.name) + QStringLiteral(", ") + kindTitle(project_.kind));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 5, 6, 5);
    layout->setSpacing(4);

    auto* header = new QHBoxLayout();
    header->setSpacing(8);
    auto* symbol = new SymbolView(QString::fromLatin1(detail::lookOf(project_.kind).symbol), 16, 2,
                                  ShellStyle::secondary(), 1, this);
    header->addWidget(symbol);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    titles->addWidget(detail::label(detail::qt(project_.name), ShellStyle::font(12, QFont::Medium),
                                    ShellStyle::primary(), this));
    // A narrow pane cuts the subtitle in its middle, keeping the kind and the end of the date.
    subtitle_ = new ElidedLabel(subtitle(), this);
    subtitle_->setFont(ShellStyle::font(11));
    colourText(subtitle_, ShellStyle::secondary());
    subtitle_->setToolTip(QString()); // the row's tooltip, its folder, shows over it too
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    if (busy_) {
        auto* spinner = new ProgressRing(12, this);
        spinner->setAccessibleName(QStringLiteral("Working"));
        spinner_ = spinner;
        header->addWidget(spinner);
    }
    if (platform_) {
        std::optional<std::string> busyReason;
        if (model.progress().phase() || launching) {
            busyReason = "Another build or launch is running.";
        }
        std::optional<std::string> launchReason = busyReason;
        if (!busyReason && !model.folders().appID(project_, *buildOn)) {
            launchReason = "Build once so Obrisk learns the app id.";
        }
        launch_ = new ToolButton(
            {"Launch", "play", false, false, launchReason},
            [this] {
                start_([tool = tool_, project = project_, platform = *platform_] {
                    return tool->launch(project, platform);
                });
            },
            this);
        build_ = new ToolButton(
            {"Build & Run", "hammer", false, false, busyReason},
            [this] {
                start_([tool = tool_, project = project_, platform = *platform_, device = device_] {
                    return tool->buildAndRun(project, platform, device);
                });
            },
            this);
        header->addWidget(launch_);
        header->addWidget(build_);
    }
    layout->addLayout(header);
    hover_ = new MotionValue(StageMotion::quick, 0, this);
    hover_->onChange = [this](double) { update(); };
    fill_ = new MotionValue(StageMotion::gentle, active_ ? 1 : 0, this);
    fill_->onChange = [this](double) { update(); };
    if (active_ && platform_) {
        addDetail(layout);
    }
}

void BuildProjectRow::animateFrom(Before before) {
    if (before.active != active_) {
        fill_->jump(before.active ? 1 : 0);
        fill_->setTarget(active_ ? 1 : 0);
    }
    if (detail_ && !before.active) {
        detail_->hide();
        detailMotion_ = new WidgetMotion(detail_, StageMotion::gentle, StageMotion::scaled(0.98), this);
        // Grown about its centre: the layout keeps its place, its margins shrink what it shows.
        detailMotion_->onLook = [this](const StageMotion::Look& look) {
            const int dx = static_cast<int>(std::lround(detail_->width() * (1 - look.scale) / 2));
            const int dy = static_cast<int>(std::lround(detail_->height() * (1 - look.scale) / 2));
            detailLayout_->setContentsMargins(24 + dx, dy, dx, dy);
        };
        detailMotion_->setShown(true);
    } else if (phaseLine_ && !before.phase) {
        phaseLine_->hide();
        phaseMotion_ = new WidgetMotion(phaseLine_, StageMotion::quick, StageMotion::fade, this);
        phaseMotion_->setShown(true);
    }
}

double BuildProjectRow::activeFill() const {
    return fill_->value();
}

double BuildProjectRow::hoverFill() const {
    return hover_->value();
}

StageMotion::Look BuildProjectRow::detailLook() const {
    return detailMotion_ ? detailMotion_->look() : StageMotion::Look{};
}

double BuildProjectRow::detailShown() const {
    return !detail_ || detail_->isHidden() ? 0 : detailMotion_ ? detailMotion_->value().value() : 1;
}

void BuildProjectRow::hoverChanged() {
    hover_->setTarget(hovering() ? 1 : 0);
}

void BuildProjectRow::addDetail(QVBoxLayout* layout) {
    namespace detail = buildProjectRowDetail;
    const BuildToolModel& tool = *tool_;
    detail_ = new QWidget(this);
    auto* area = new QVBoxLayout(detail_);
    detailLayout_ = area;
    area->setContentsMargins(24, 0, 0, 0);
    area->setSpacing(4);
    if (tool.projects().size() >= 2) {
        std::vector<std::pair<int, QString>> options;
        for (std::size_t i = 0; i < tool.projects().size(); ++i) {
            options.emplace_back(static_cast<int>(i), detail::qt(tool.projects()[i].url.filename().string()));
        }
        auto* chooser = new PaneOptionsOf<int>(std::move(options), this);
        chooser->setSelection(tool.projectIndex());
        // After the selection: the dropdown names itself by its value.
        chooser->setAccessibleName(QStringLiteral("Project"));
        chooser->onSelect = [tool = tool_](const int& index) {
            if (index != tool->projectIndex()) {
                tool->setProjectIndex(index);
                tool->chooseFirstSelection();
            }
        };
        area->addWidget(chooser);
    }
    if (const BuildProject* current = tool.project()) {
        if (current->unavailableReason) {
            auto* reason = detail::label(detail::qt(*current->unavailableReason), ShellStyle::font(11),
                                         ShellStyle::secondary(), this);
            reason->setWordWrap(true);
            area->addWidget(reason);
        } else if (!current->selections.empty()) {
            std::vector<std::pair<std::string, QString>> options;
            for (const std::string& selection : current->selections) {
                options.emplace_back(selection, detail::qt(selection));
            }
            auto* chooser = new PaneOptionsOf<std::string>(std::move(options), this);
            chooser->setSelection(tool.selection());
            chooser->setAccessibleName(current->kind == BuildProject::Kind::gradle
                                           ? QStringLiteral("Module")
                                           : QStringLiteral("Scheme"));
            chooser->onSelect = [tool = tool_](const std::string& selection) {
                tool->setSelection(selection);
            };
            area->addWidget(chooser);
        }
    }
    if (tool.progress().phase()) {
        phaseLine_ = new QWidget(this);
        auto* line = new QHBoxLayout(phaseLine_);
        line->setContentsMargins(0, 0, 0, 0);
        phase_ = detail::label(detail::qt(std::string(phaseTitle(*tool.progress().phase()))),
                               ShellStyle::font(11), ShellStyle::secondary(), this);
        line->addWidget(phase_);
        line->addStretch(1);
        cancel_ = new PaneButton(QStringLiteral("Cancel"), ButtonKind::secondary, this);
        connect(cancel_, &QAbstractButton::clicked, this, [tool = tool_] { tool->cancel(); });
        line->addWidget(cancel_);
        area->addWidget(phaseLine_);
    }
    layout->addWidget(detail_);
}

QString BuildProjectRow::subtitle() const {
    const auto& used = tool_->folders().workspace().lastUsed;
    auto found = used.find(project_.folder.string());
    QString second = found == used.end()
                         ? QString::fromStdString(project_.folder.parent_path().filename().string())
                         : usedText(found->second, std::chrono::system_clock::now());
    return kindTitle(project_.kind) + QStringLiteral(" · ") + second;
}

void BuildProjectRow::mousePressEvent(QMouseEvent* event) {
    HoverRow::mousePressEvent(event);
    // Without a live device there is nothing to open the project for.
    if (event->button() != Qt::LeftButton || !platform_) {
        return;
    }
    start_([tool = tool_, project = project_, platform = *platform_] {
        return tool->activate(project, platform);
    });
}

void BuildProjectRow::paintEvent(QPaintEvent*) {
    // The hover fill gives way to the open fill as that comes in.
    const double fill = std::clamp(fill_->value(), 0.0, 1.0);
    const double hover = std::clamp(hover_->value(), 0.0, 1.0) * (1 - fill);
    if (fill <= 0 && hover <= 0) {
        return;
    }
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    for (const auto& [opacity, colour] :
         {std::pair{hover, ShellStyle::hoverFill()}, std::pair{fill, ShellStyle::controlFill()}}) {
        if (opacity > 0) {
            painter.setOpacity(opacity);
            painter.setBrush(colour);
            painter.drawRoundedRect(QRectF(rect()), 8, 8);
        }
    }
}

QString BuildProjectRow::kindTitle(ScannedProject::Kind kind) {
    return QString::fromLatin1(buildProjectRowDetail::lookOf(kind).title);
}

QString BuildProjectRow::usedText(std::chrono::system_clock::time_point used,
                                  std::chrono::system_clock::time_point now) {
    const long minutes = std::max<long>(
        0, static_cast<long>(std::chrono::duration_cast<std::chrono::minutes>(now - used).count()));
    auto units = [](long count, const char* unit) {
        return QStringLiteral("Used %1 %2%3 ago")
            .arg(count)
            .arg(QString::fromLatin1(unit))
            .arg(count == 1 ? QString() : QStringLiteral("s"));
    };
    if (minutes < 1) {
        return QStringLiteral("Used just now");
    }
    if (minutes < 60) {
        return units(minutes, "minute");
    }
    if (minutes < 60 * 24) {
        return units(minutes / 60, "hour");
    }
    if (minutes < 60 * 48) {
        return QStringLiteral("Used yesterday");
    }
    if (minutes < 60 * 24 * 7) {
        return units(minutes / (60 * 24), "day");
    }
    if (minutes < 60 * 24 * 14) {
        return QStringLiteral("Used last week");
    }
    constexpr long day = 60 * 24;
    if (minutes < day * 30) {
        return units(minutes / (day * 7), "week");
    }
    if (minutes < day * 60) {
        return QStringLiteral("Used last month");
    }
    if (minutes < day * 365) {
        return units(minutes / (day * 30), "month");
    }
    if (minutes < day * 365 * 2) {
        return QStringLiteral("Used last year");
    }
    return units(minutes / (day * 365), "year");
}

} // namespace obrisk
