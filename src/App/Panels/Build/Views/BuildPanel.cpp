#include "App/Panels/Build/Views/BuildPanel.h"

#include "App/Kit/FileDialogStart.h"
#include "App/Kit/PaneButton.h"
#include "App/Kit/ShellStyle.h"
#include "App/Kit/StageCards.h"
#include "App/Kit/ToolButton.h"
#include "App/Kit/WidgetMotion.h"
#include "App/Kit/WrappedLines.h"
#include "App/Panels/Build/Views/BuildInsightsView.h"
#include "App/Panels/Build/Views/BuildProjectRow.h"
#include "App/Panes/Views/HudViews.h"
#include "App/Panes/Views/PaneFields.h"
#include "App/Panes/Views/PaneSections.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/MainTask.h"

#include <QAbstractItemView>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <map>

namespace obrisk {

namespace buildPanelDetail {

QString qt(const std::string& text) {
    return QString::fromStdString(text);
}

// The build's output: its lines set on the pane's own surface, inset 14 points at the sides and 6
// at the top and bottom, without a box or scroll bars of their own, as the panel's other text is.
// Each line takes at most two lines of the view, so a compiler's long command lines leave room for
// the lines around them; the cut is made again whenever the view's width changes.
class BuildLogView final : public QPlainTextEdit {
public:
    explicit BuildLogView(QWidget* parent) : QPlainTextEdit(parent) {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setReadOnly(true);
        setLineWrapMode(QPlainTextEdit::WidgetWidth);
        setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document()->setDocumentMargin(0);
        setViewportMargins(14, 6, 14, 6);
        viewport()->setAutoFillBackground(false);
        QPalette colours = palette();
        colours.setColor(QPalette::Text, ShellStyle::secondary());
        setPalette(colours);
        setFont(ShellStyle::monospaced(9));
    }

    // Shows the lines, scrolled to the end or kept at `scroll`.
    void setLines(QStringList lines, bool atEnd, int scroll) {
        lines_ = std::move(lines);
        atEnd_ = atEnd;
        scroll_ = scroll;
        layOut();
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QPlainTextEdit::resizeEvent(event);
        if (viewport()->width() != laidWidth_) {
            QScrollBar* bar = verticalScrollBar();
            atEnd_ = bar->value() >= bar->maximum();
            scroll_ = bar->value();
            layOut();
        }
    }

private:
    void layOut() {
        laidWidth_ = viewport()->width();
        QStringList shown;
        shown.reserve(lines_.size());
        for (const QString& line : lines_) {
            shown << BuildPanel::atMostTwoLines(line, font(), laidWidth_);
        }
        setPlainText(shown.join(QLatin1Char('\n')));
        QScrollBar* bar = verticalScrollBar();
        bar->setValue(atEnd_ ? bar->maximum() : scroll_);
    }

    QStringList lines_;
    bool atEnd_ = true;
    int scroll_ = 0;
    int laidWidth_ = -1;
};

} // namespace buildPanelDetail

BuildPanel::BuildPanel(std::shared_ptr<BuildToolModel> tool, PlatformSource platform, DeviceSource device,
                       DeviceWatch watch, QWidget* parent, std::size_t recentCount)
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
    auto later = [this] {
        if (!pending_->isActive()) {
            pending_->start();
        }
    };
    watch_ = tool_->revision.observe([later](const std::uint64_t&) { later(); });
    // The rows and the notice are drawn for the device on show, which changes without the tool:
    // a device that goes live after the panel was made is built for once it is.
    if (watch) {
        deviceWatch_ = watch(later);
    }
    refresh();
}

BuildPanel::~BuildPanel() {
    restoring_.cancel();
}

void BuildPanel::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    restoring_.cancel();
    restoring_ = start([tool = tool_] { return tool->restore(); });
}

void BuildPanel::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    restoring_.cancel();
}

MainTask BuildPanel::start(std::function<boost::asio::awaitable<void>()> work) {
    return MainTask::start(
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
    const auto& folders = tool.folders().workspace().folders;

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

    // The body is drawn anew: the rows change with every phase, and it is small. A change of the
    // history, of the projects listed or of showing all of them cross-fades the panel from its last
    // drawing (the switch on the quick spring, the others on the gentle one); each row animates
    // from how its project's row looked.
    const std::vector<ScannedProject> visible = tool.folders().visible(platform);
    std::vector<std::string> listed;
    for (const ScannedProject& project : visible) {
        listed.push_back(project.folder.string());
    }
    const auto& history = tool.records().all();
    auto drawing = std::make_tuple(
        history.empty() ? std::string() : history.front().id.lowerText() + history.back().id.lowerText(),
        history.size(), std::move(listed), showsAll_);
    if (drawn_ && *drawn_ != drawing && MotionValue::playsIn(body_)) {
        const bool switched = std::get<3>(*drawn_) != showsAll_;
        auto* leaving = new FadingPicture(
            body_->grab(), body_->rect(), switched ? StageMotion::quick : StageMotion::gentle,
            [](double in) { return StageMotion::Look{.opacity = in}; }, nullptr, body_);
        leaving->show();
        leaving->raise();
    }
    drawn_ = std::move(drawing);
    std::map<std::string, BuildProjectRow::Before> before;
    for (QWidget* widget : rows_) {
        if (auto* row = dynamic_cast<BuildProjectRow*>(widget)) {
            before[row->project().folder.string()] = row->now();
        }
    }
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
    insights_ = nullptr;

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
    } else if (visible.empty() && tool.folders().isScanning()) {
        auto* spinner = new ProgressRing(14, body_);
        spinner->setAccessibleName(QStringLiteral("Searching"));
        // Centred across the width, with room above and below as the other states have.
        auto* centred = new QWidget(body_);
        auto* around = new QHBoxLayout(centred);
        around->setContentsMargins(8, 8, 8, 8);
        around->addWidget(spinner, 0, Qt::AlignHCenter);
        bodyLayout_->addWidget(centred);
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
        auto* list = new QWidget(body_);
        auto* listLayout = new QVBoxLayout(list);
        listLayout->setContentsMargins(6, 0, 6, 0);
        listLayout->setSpacing(1);
        std::vector<std::pair<BuildProjectRow*, BuildProjectRow::Before>> animated;
        for (std::size_t i = 0; i < shown; ++i) {
            auto* row = projectRow(visible[i], platform);
            row->setParent(list);
            rows_.push_back(row);
            listLayout->addWidget(row);
            if (auto found = before.find(visible[i].folder.string()); found != before.end()) {
                animated.emplace_back(row, found->second);
            }
        }
        bodyLayout_->addWidget(list);
        for (auto& [row, was] : animated) {
            row->animateFrom(was);
        }
        if (visible.size() > recentCount_) {
            switch_ = new PaneButton(showsAll_ ? QStringLiteral("Show recent")
                                               : QStringLiteral("Show all %1").arg(visible.size()),
                                     ButtonKind::plain, body_);
            connect(switch_, &QAbstractButton::clicked, this, [this] {
                showsAll_ = !showsAll_;
                QTimer::singleShot(0, this, [this] { refresh(); });
            });
            auto* switchLine = new QWidget(body_);
            auto* inset = new QHBoxLayout(switchLine);
            inset->setContentsMargins(14, 0, 14, 0);
            inset->addWidget(switch_, 0, Qt::AlignLeft);
            switch_->setParent(switchLine);
            bodyLayout_->addWidget(switchLine);
        }
    }
    if (tool.error()) {
        bodyLayout_->addWidget(new HudMessage(detail::qt(*tool.error()), true, body_));
    }
    if (tool.result()) {
        bodyLayout_->addWidget(new HudMessage(detail::qt(*tool.result()), false, body_));
    }
    insights_ = new BuildInsightsView(tool, body_);
    bodyLayout_->addWidget(insights_);
    if (!tool.progress().log().empty()) {
        auto* log = new detail::BuildLogView(body_);
        logView_ = log;
        QStringList lines;
        for (const std::string& line : tool.progress().log()) {
            lines << detail::qt(line);
        }
        log->setMinimumHeight(120);
        log->setLines(std::move(lines), logAtEnd, logScroll);
        bodyLayout_->addWidget(log, 1);
    } else {
        bodyLayout_->addStretch(1);
    }
}

QString BuildPanel::atMostTwoLines(const QString& line, const QFont& font, int width) {
    // A line that fits on one needs no layout (nor does a view not laid out yet).
    if (width <= 0 || QFontMetricsF(font).horizontalAdvance(line) <= width) {
        return line;
    }
    std::vector<QString> pieces = wrappedLines(
        line, font, width, 2, {.mode = QTextOption::WrapAtWordBoundaryOrAnywhere, .tidy = false});
    QString shown;
    for (const QString& piece : pieces) {
        shown += piece;
    }
    return shown;
}

BuildProjectRow* BuildPanel::projectRow(const ScannedProject& project,
                                        const std::optional<ManagedPlatform>& platform) {
    return new BuildProjectRow(
        project, tool_, platform, device_ ? device_() : std::nullopt,
        [this](std::function<boost::asio::awaitable<void>()> work) { start(std::move(work)); }, body_);
}

boost::asio::awaitable<std::vector<std::filesystem::path>>
QtBuildFolderPicker::chooseFolders(std::string prompt, std::string message) {
    OneShot<std::vector<std::filesystem::path>> answer;
    // A window of its own, not a sheet of the stage; it goes when answered.
    auto* dialog = new QFileDialog(nullptr, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly, true);
    // The toolkit's folder mode picks one folder; its own dialog's lists can take several at once
    // (Ctrl or Shift with a click), which a person adding a few project folders expects.
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    for (const char* name : {"listView", "treeView"}) {
        if (auto* list = dialog->findChild<QAbstractItemView*>(QString::fromLatin1(name))) {
            list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        }
    }
    startInHome(*dialog);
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
