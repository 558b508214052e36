#include "App/Panels/Build/Views/BuildPanel.h"

#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "App/Shell/Views/PaneButton.h"
#include "App/Shell/Views/ToolButton.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace obrisk {

namespace buildPanelDetail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

QString kindTitle(ScannedProject::Kind kind) {
    switch (kind) {
    case ScannedProject::Kind::xcode:
        return QStringLiteral("Xcode");
    case ScannedProject::Kind::gradle:
        return QStringLiteral("Gradle");
    case ScannedProject::Kind::reactNative:
        return QStringLiteral("React Native");
    case ScannedProject::Kind::expo:
        return QStringLiteral("Expo");
    case ScannedProject::Kind::flutter:
        return QStringLiteral("Flutter");
    }
    return {};
}

// "Used 2 hours ago", else the folder the project lies in.
QString usedText(const BuildWorkspace& workspace, const ScannedProject& project) {
    auto used = workspace.lastUsed.find(project.folder.string());
    if (used == workspace.lastUsed.end()) {
        return qt(project.folder.parent_path().filename().string());
    }
    const auto ago =
        std::chrono::duration_cast<std::chrono::minutes>(std::chrono::system_clock::now() - used->second);
    const long minutes = std::max<long>(0, static_cast<long>(ago.count()));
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
    return units(minutes / (60 * 24), "day");
}

QLabel* smallLabel(const QString& text, bool secondary, QWidget* parent, int size = 11, bool bold = false) {
    auto* label = new QLabel(text, parent);
    QFont font = label->font();
    font.setPixelSize(size);
    font.setBold(bold);
    label->setFont(font);
    if (secondary) {
        label->setForegroundRole(QPalette::PlaceholderText);
    }
    label->setWordWrap(true);
    return label;
}

} // namespace buildPanelDetail

BuildPanel::BuildPanel(std::shared_ptr<BuildToolModel> tool, PlatformSource platform, DeviceSource device,
                       QWidget* parent, std::size_t recentCount)
    : QWidget(parent), tool_(std::move(tool)), platform_(std::move(platform)), device_(std::move(device)),
      recentCount_(recentCount) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* header = new QWidget(this);
    auto* headerLayout = new QHBoxLayout(header);
    headerLayout->setContentsMargins(6, 4, 6, 4);
    headerLayout->setSpacing(2);
    headerLayout->addStretch(1);
    addFolder_ = new ToolButton(
        {"Add Folder…", "folder.badge.plus"}, [this] { start([this] { return tool_->addFolders(); }); },
        header);
    headerLayout->addWidget(addFolder_);
    folders_ = new QToolButton(header);
    folders_->setText(QStringLiteral("…"));
    folders_->setAccessibleName(QStringLiteral("Build folders"));
    folders_->setPopupMode(QToolButton::InstantPopup);
    folders_->setAutoRaise(true);
    folders_->setFixedSize(30, 28);
    folders_->setStyleSheet(QStringLiteral("QToolButton::menu-indicator { image: none; }"));
    folders_->setMenu(new QMenu(folders_));
    headerLayout->addWidget(folders_);
    layout->addWidget(header);
    body_ = new QWidget(this);
    bodyLayout_ = new QVBoxLayout(body_);
    bodyLayout_->setContentsMargins(0, 0, 0, 8);
    bodyLayout_->setSpacing(6);
    layout->addWidget(body_, 1);

    // Output lines come in floods: the panel redraws at most every tenth of a second.
    pending_ = new QTimer(this);
    pending_->setSingleShot(true);
    pending_->setInterval(100);
    connect(pending_, &QTimer::timeout, this, [this] { refresh(); });
    watch_ = tool_->revision.observe([this](const std::uint64_t&) {
        if (!pending_->isActive()) {
            pending_->start();
        }
    });
    refresh();
}

BuildPanel::~BuildPanel() = default;

void BuildPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    start([tool = tool_] { return tool->restore(); });
}

void BuildPanel::start(std::function<boost::asio::awaitable<void>()> work) {
    MainTask::start(
        tool_->main().executor(), [work = std::move(work)](std::stop_token) { return work(); },
        "build panel");
}

QString BuildPanel::emptyTitle() const {
    return empty_ ? empty_->text() : QString();
}

QString BuildPanel::noticeText() const {
    return notice_ ? notice_->text() : QString();
}

void BuildPanel::refresh() {
    namespace detail = buildPanelDetail;
    const BuildToolModel& tool = *tool_;
    const std::optional<ManagedPlatform> platform = platform_ ? platform_() : std::nullopt;
    const auto& folders = tool.workspace().folders;

    folders_->setVisible(!folders.empty());
    QStringList paths;
    QMenu* menu = folders_->menu();
    menu->clear();
    menu->addAction(QStringLiteral("Search Again"), this,
                    [this] { start([tool = tool_] { return tool->rescan(); }); });
    menu->addSeparator();
    for (const std::string& folder : folders) {
        paths << detail::qt(folder);
        menu->addAction(QStringLiteral("Remove ") +
                            detail::qt(std::filesystem::path(folder).filename().string()),
                        this, [this, folder] { tool_->removeFolder(folder); });
    }
    folders_->setToolTip(QStringLiteral("Folders: ") + paths.join(QStringLiteral(", ")));

    // The body is drawn anew: the rows change with every phase, and it is small.
    const int logScroll = logView_ ? logView_->verticalScrollBar()->value() : 0;
    const bool logAtEnd = !logView_ || logScroll >= logView_->verticalScrollBar()->maximum();
    while (QLayoutItem* item = bodyLayout_->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    rows_.clear();
    empty_ = nullptr;
    notice_ = nullptr;
    switch_ = nullptr;
    logView_ = nullptr;

    const std::vector<ScannedProject> visible = tool.visible(platform);
    if (folders.empty()) {
        auto* empty = new HudEmpty(
            QStringLiteral("hammer"), QStringLiteral("No projects yet"),
            QStringLiteral(
                "Add a folder to find its Xcode, Gradle, React Native, Expo and Flutter projects."),
            HudEmpty::Action{QStringLiteral("Add Folder…"),
                             [this] { start([tool = tool_] { return tool->addFolders(); }); }},
            body_);
        empty_ = empty->titleLabel();
        bodyLayout_->addWidget(empty);
    } else if (visible.empty() && tool.isScanning()) {
        bodyLayout_->addWidget(detail::smallLabel(QStringLiteral("Searching…"), true, body_, 12));
    } else if (visible.empty()) {
        const QString count = folders.size() == 1 ? QStringLiteral("1 folder")
                                                  : QStringLiteral("%1 folders").arg(folders.size());
        auto* empty = new HudEmpty(
            QStringLiteral("hammer"),
            platform ? QStringLiteral("No projects for this device") : QStringLiteral("No projects found"),
            QStringLiteral("Searched ") + count +
                QStringLiteral(" four levels deep, skipping node_modules, Pods and build output."),
            std::nullopt, body_);
        empty_ = empty->titleLabel();
        bodyLayout_->addWidget(empty);
    } else {
        if (!platform) {
            auto* notice =
                new HudMessage(QStringLiteral("Connect a device to build and run on it."), false, body_);
            notice_ = notice;
            bodyLayout_->addWidget(notice);
        }
        const std::size_t shown = showsAll_ ? visible.size() : std::min(visible.size(), recentCount_);
        for (std::size_t i = 0; i < shown; ++i) {
            QWidget* row = projectRow(visible[i], platform);
            rows_.push_back(row);
            bodyLayout_->addWidget(row);
        }
        if (visible.size() > recentCount_) {
            switch_ = new PaneButton(showsAll_ ? QStringLiteral("Show recent")
                                               : QStringLiteral("Show all %1").arg(visible.size()),
                                     ButtonKind::plain, body_);
            connect(switch_, &QAbstractButton::clicked, this, [this] {
                showsAll_ = !showsAll_;
                QTimer::singleShot(0, this, [this] { refresh(); });
            });
            bodyLayout_->addWidget(switch_, 0, Qt::AlignLeft);
        }
    }
    if (tool.result()) {
        bodyLayout_->addWidget(new HudMessage(detail::qt(*tool.result()), false, body_));
    }
    if (tool.error()) {
        bodyLayout_->addWidget(new HudMessage(detail::qt(*tool.error()), true, body_));
    }
    if (QWidget* timings = insights()) {
        bodyLayout_->addWidget(timings);
    }
    if (!tool.log().empty()) {
        logView_ = new QPlainTextEdit(body_);
        logView_->setReadOnly(true);
        logView_->setLineWrapMode(QPlainTextEdit::NoWrap);
        QFont mono(QStringLiteral("monospace"));
        mono.setPixelSize(10);
        logView_->setFont(mono);
        QStringList lines;
        for (const std::string& line : tool.log()) {
            lines << detail::qt(line);
        }
        logView_->setPlainText(lines.join(QLatin1Char('\n')));
        logView_->setMinimumHeight(120);
        QScrollBar* bar = logView_->verticalScrollBar();
        bar->setValue(logAtEnd ? bar->maximum() : logScroll);
        bodyLayout_->addWidget(logView_, 1);
    } else {
        bodyLayout_->addStretch(1);
    }
}

QWidget* BuildPanel::projectRow(const ScannedProject& project,
                                const std::optional<ManagedPlatform>& platform) {
    namespace detail = buildPanelDetail;
    const BuildToolModel& tool = *tool_;
    auto* row = new QWidget(body_);
    row->setObjectName(detail::qt(project.folder.string()));
    auto* layout = new QVBoxLayout(row);
    layout->setContentsMargins(14, 4, 8, 4);
    layout->setSpacing(4);

    auto* top = new QHBoxLayout();
    top->setSpacing(6);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(1);
    titles->addWidget(detail::smallLabel(detail::qt(project.name), false, row, 13, true));
    titles->addWidget(detail::smallLabel(detail::kindTitle(project.kind) + QStringLiteral(" · ") +
                                             detail::usedText(tool.workspace(), project),
                                         true, row));
    top->addLayout(titles, 1);

    const bool busy = tool.phase() || tool.launchingID();
    std::optional<std::string> busyReason;
    if (busy) {
        busyReason = "Another build or launch is running.";
    }
    std::optional<std::string> launchReason = busyReason;
    std::optional<std::string> buildReason = busyReason;
    if (!platform) {
        launchReason = buildReason = "Connect a device to build and run on it.";
    } else if (!busyReason && !tool.appID(project, buildPlatform(*platform))) {
        launchReason = "Build once so Obrisk learns the app id.";
    }
    auto* launch = new ToolButton(
        {"Launch", "play", false, false, launchReason},
        [this, project] {
            if (auto target = platform_ ? platform_() : std::nullopt) {
                start([tool = tool_, project, target = *target] { return tool->launch(project, target); });
            }
        },
        row);
    auto* build = new ToolButton(
        {"Build & Run", "hammer", false, false, buildReason},
        [this, project] {
            if (auto target = platform_ ? platform_() : std::nullopt) {
                std::optional<std::string> device = device_ ? device_() : std::nullopt;
                start([tool = tool_, project, target = *target, device] {
                    return tool->buildAndRun(project, target, device);
                });
            }
        },
        row);
    top->addWidget(launch);
    top->addWidget(build);
    layout->addLayout(top);

    // The project opened for this device: its choices and the running build.
    const bool open =
        platform && tool.active() == project && tool.activePlatform() == buildPlatform(*platform);
    const BuildProject* current = tool.project();
    if (open && tool.projects().size() >= 2) {
        std::vector<std::pair<int, QString>> options;
        for (std::size_t i = 0; i < tool.projects().size(); ++i) {
            options.emplace_back(static_cast<int>(i), detail::qt(tool.projects()[i].url.filename().string()));
        }
        auto* chooser = new PaneOptionsOf<int>(std::move(options), row);
        chooser->setAccessibleName(QStringLiteral("Project"));
        chooser->setSelection(tool.projectIndex());
        chooser->onSelect = [this](const int& index) {
            tool_->setProjectIndex(index);
            tool_->chooseFirstSelection();
        };
        layout->addWidget(chooser);
    }
    if (open && current) {
        if (current->unavailableReason) {
            layout->addWidget(detail::smallLabel(detail::qt(*current->unavailableReason), true, row));
        } else if (!current->selections.empty()) {
            std::vector<std::pair<std::string, QString>> options;
            for (const std::string& selection : current->selections) {
                options.emplace_back(selection, detail::qt(selection));
            }
            auto* chooser = new PaneOptionsOf<std::string>(std::move(options), row);
            chooser->setAccessibleName(current->kind == BuildProject::Kind::gradle
                                           ? QStringLiteral("Module")
                                           : QStringLiteral("Scheme"));
            chooser->setSelection(tool.selection());
            chooser->onSelect = [this](const std::string& selection) { tool_->setSelection(selection); };
            layout->addWidget(chooser);
        }
    }
    if (open && tool.phase()) {
        auto* line = new QHBoxLayout();
        line->addWidget(detail::smallLabel(detail::qt(std::string(phaseTitle(*tool.phase()))), true, row));
        line->addStretch(1);
        auto* cancel = new PaneButton(QStringLiteral("Cancel"), ButtonKind::secondary, row);
        connect(cancel, &QAbstractButton::clicked, this, [this] { tool_->cancel(); });
        line->addWidget(cancel);
        layout->addLayout(line);
    }
    return row;
}

QWidget* BuildPanel::insights() {
    namespace detail = buildPanelDetail;
    const BuildToolModel& tool = *tool_;
    const std::optional<BuildInsight> insight = tool.currentInsight();
    const std::vector<BuildRecord> recent = tool.recent();
    if (!insight && recent.empty()) {
        return nullptr;
    }
    auto* box = new QWidget(body_);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(14, 4, 14, 4);
    layout->setSpacing(4);
    if (insight) {
        layout->addWidget(detail::smallLabel(
            QStringLiteral("%1, %2 %3")
                .arg(detail::qt(insight->selection))
                .arg(insight->builds)
                .arg(insight->builds == 1 ? QStringLiteral("build") : QStringLiteral("builds")),
            true, box, 11, true));
        auto* stats = new QHBoxLayout();
        stats->setSpacing(14);
        for (const auto& [label, value] : {std::pair{"P50", insight->p50}, std::pair{"P75", insight->p75},
                                           std::pair{"P95", insight->p95}}) {
            stats->addWidget(detail::smallLabel(QString::fromLatin1(label) + QLatin1Char(' ') +
                                                    detail::qt(BuildToolModel::format(value)),
                                                false, box));
        }
        stats->addStretch(1);
        layout->addLayout(stats);
        if (insight->latestAgainstMedian && std::abs(*insight->latestAgainstMedian) >= 0.1) {
            const double change = *insight->latestAgainstMedian;
            auto* line =
                detail::smallLabel(QStringLiteral("Latest was %1% %2 than usual.")
                                       .arg(std::lround(std::abs(change) * 100))
                                       .arg(change > 0 ? QStringLiteral("slower") : QStringLiteral("faster")),
                                   change <= 0, box);
            if (change > 0) {
                line->setStyleSheet(QStringLiteral("color: #e08600;"));
            }
            layout->addWidget(line);
        }
        if (insight->failures > 0) {
            layout->addWidget(detail::smallLabel(
                QStringLiteral("%1 failed, not counted in these times.").arg(insight->failures), true, box));
        }
    }
    if (!recent.empty()) {
        layout->addWidget(new PaneSectionTitle(QStringLiteral("Recent"), box));
        for (const BuildRecord& record : recent) {
            const QString mark = record.outcome == BuildRecord::Outcome::succeeded ? QStringLiteral("✓")
                                 : record.outcome == BuildRecord::Outcome::failed  ? QStringLiteral("✗")
                                                                                   : QStringLiteral("–");
            auto* line = detail::smallLabel(mark + QStringLiteral("  ") + detail::qt(record.project) +
                                                QStringLiteral("  ") + detail::qt(record.selection) +
                                                QStringLiteral("  ") +
                                                detail::qt(BuildToolModel::format(record.totalSeconds)),
                                            record.outcome == BuildRecord::Outcome::cancelled, box);
            line->setToolTip(detail::qt(record.project + " on " + record.device + ", " +
                                        internetDateText(record.finishedAt)));
            layout->addWidget(line);
        }
    }
    return box;
}

boost::asio::awaitable<std::vector<std::filesystem::path>>
QtBuildFolderPicker::chooseFolders(std::string prompt, std::string message) {
    OneShot<std::vector<std::filesystem::path>> answer;
    // A window of its own, not a sheet of the stage; it goes when answered.
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    dialog->setLabelText(QFileDialog::Accept, QString::fromStdString(prompt));
    QObject::connect(dialog, &QFileDialog::finished, dialog, [dialog, answer](int result) {
        std::vector<std::filesystem::path> chosen;
        if (result == QDialog::Accepted) {
            for (const QString& file : dialog->selectedFiles()) {
                if (!file.isEmpty()) {
                    chosen.emplace_back(file.toStdString());
                }
            }
        }
        answer.settle(std::move(chosen));
    });
    dialog->open();
    co_return co_await answer.value();
}

} // namespace obrisk
