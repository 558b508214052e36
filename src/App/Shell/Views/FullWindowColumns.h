#pragma once

// The two side columns of the full window: on the left the device list (the offered devices by
// kind; a click shows one on the stage; the welcome card holds it too), on the right the tool column (the
// list of tool groups, or the pane of the active group with its header: back to the list, widen or narrow,
// close).
//
//   auto* list = new DeviceListColumn(model.inventory, model.pair, model.tools, root);
//   auto* tools = new ToolColumnView(model.tools.panes(), root);
//   tools->setGroupPanes(FullGroupPane::maker(panes, makePanel));   // the pane framework's tabs and content
//   tools->setSummaries(summaries);             // each row's line: its group's summary, as a card's
//
// Each row of the list stands for screen readers as a button named after its group, its line as the
// description, as a card's header controls do.
//
// Main thread only.

#include "App/Panes/PaneSummary.h"
#include "App/ShellAreas/ShellPair.h"
#include "App/Stage/FullWindowLayout.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAbstractButton;
class QLabel;
class QMenu;
class QPixmap;
class QScrollArea;

namespace obrisk {

class MotionValue;

class PaneButton;
class ShellInventory;
class ShellTools;
class ToolButton;

class DeviceListColumn : public QWidget {
public:
    static constexpr int rowHeight = 44;
    static constexpr int headerHeight = 28;

    // `topSpace`: left empty above the list (the full window's title bar).
    DeviceListColumn(ShellInventory& inventory, ShellPair& pair, ShellTools& tools, QWidget* parent = nullptr,
                     int topSpace = static_cast<int>(FullWindowLayout::titleBarSpace));
    ~DeviceListColumn() override;

    void refresh();
    // The height the rows take, with the space above them.
    int contentHeight() const { return contentHeight_; }
    bool isEmpty() const { return lines_.empty(); }
    // The row's rectangle of the device with that id, for clicks and tests.
    std::optional<QRect> rowRect(const std::string& id) const;
    // Offers the iOS and Android pair's start under the rows (with developer tools or in developer
    // mode), with the last failure below it.
    void offerPairStart(bool offered);
    PaneButton* pairStart() const { return pairStart_; }
    QLabel* pairError() const { return pairError_; }
    // The row's context menu: Boot or Shut Down and Erase… for a simulator or emulator; none for
    // other devices. The caller owns the menu.
    QMenu* rowMenu(const std::string& id);
    // The status line drawn under the row's name.
    std::optional<std::string> rowDetail(const std::string& id) const {
        for (const Line& line : lines_) {
            if (!line.header && line.id == id) {
                return line.detail;
            }
        }
        return std::nullopt;
    }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    struct Line {
        std::optional<std::string> header; // a kind's title, or a device row
        std::string id;
        std::string name;
        std::string detail;
        bool live = false;
        bool selected = false;
        int top = 0;
        int height = 0;
    };

    void placePairStart();

    ShellInventory& inventory_;
    ShellPair& pair_;
    ShellTools& tools_;
    int topSpace_;
    bool offersPair_ = false;
    PaneButton* pairStart_ = nullptr;
    QLabel* pairError_ = nullptr;
    int contentHeight_ = 0;
    std::vector<Line> lines_;
    std::optional<std::string> hovered_;
    Subscription watch_;
};

// What the tool column shows under a group's header, made by the pane framework's views: the
// group's tab row and the content of its current tab.
class ToolGroupPane {
public:
    virtual ~ToolGroupPane() = default;
    // The tab row, a child of the column; barHeight() is 0 while the group shows no row.
    virtual QWidget* tabRow() const = 0;
    virtual int barHeight() const = 0;
    // The current tab's content; the column puts it in a scroll area of its own.
    virtual QWidget* content() const = 0;
    // The current tab's own view; none while its pane says it has no view.
    virtual QWidget* view() const = 0;
    // Follows the store (tabs, current tab).
    virtual void refresh() = 0;

    // Set by the column: told at each step of a tab row that comes or goes, to lay out again.
    std::function<void()> onBarHeightChange;
};

class ToolColumnView : public QWidget {
public:
    static constexpr int headerHeight = 36;
    static constexpr int rowHeight = 38;

    // Makes a group's pane parts, the tab row a child of `column`.
    using GroupPanes = std::function<std::unique_ptr<ToolGroupPane>(PaneGroup group, QWidget* column)>;

    explicit ToolColumnView(PaneStore& panes, QWidget* parent = nullptr);
    ~ToolColumnView() override;

    // Each group's pane is made once, the first time it shows, and kept while others show.
    void setGroupPanes(GroupPanes panes);
    // Where the rows read their groups' summaries; none lists every row's tabs.
    void setSummaries(PaneSummary::Source summaries);
    // Reads the rows' lines again (a summary's source changed); repaints only when one did.
    void refreshSummaries();
    // The view of the tab shown in the pane now (inside its scroll area), if any.
    QWidget* paneContent() const;
    // The shown pane's tab row (none while the list shows or no pane maker was given).
    QWidget* tabRow() const;

    void refresh();
    // The follow switch of the iOS and Android pair, in the header of the panes that follow it.
    using PairButtons = std::function<std::vector<shell::PairFollow>()>;
    void setPairSwitch(PairButtons buttons, std::function<void(const std::string& id)> follow);
    // Brings the switch in step with the pair (the model changed).
    void refreshPairSwitch();
    const std::vector<ToolButton*>& pairSwitch() const { return follow_; }
    bool showsPane() const;
    std::optional<QRect> rowRect(PaneGroup group) const;
    const std::vector<ToolRow>& rows() const { return rows_; }
    // The row as screen readers find it (and press it); none while the list is not shown.
    QAbstractButton* rowButton(PaneGroup group) const;
    ToolButton* backButton() const { return back_; }
    ToolButton* widthButton() const { return width_; }
    ToolButton* closeButton() const { return close_; }
    // Whether the switch between the list and a pane is still being shown.
    bool switching() const { return transition_ != nullptr; }
    // How far a row's hover fill has come in (0 .. 1): it fades in and out on the quick spring.
    MotionValue& hoverMotion(PaneGroup group);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    class Transition;

    void place();
    int contentTop() const;
    QRect layersRect() const;
    QPixmap snapshot();
    void showControls();
    void startTransition(const QPixmap& before, bool leavingIsPane);
    void endTransition();
    void hover(std::optional<PaneGroup> over);
    // Brings the rows' buttons for screen readers in step with the rows.
    void placeRowButtons();
    void openRow(PaneGroup group);
    struct GroupPane {
        std::unique_ptr<ToolGroupPane> parts;
        QScrollArea* area = nullptr;
    };
    GroupPane* paneFor(PaneGroup group);

    PaneStore& panes_;
    GroupPanes makePane_;
    PairButtons pairButtons_;
    std::function<void(const std::string& id)> followPair_;
    std::vector<ToolButton*> follow_; // shown only while the pane follows a running pair
    QWidget* followRow_ = nullptr; // holds them: one element for screen readers, "Device to follow"
    std::map<PaneGroup, GroupPane> groupPanes_;
    GroupPane* shownPane_ = nullptr;
    bool showsList_ = false;
    std::optional<PaneGroup> lastActive_;
    // The group whose pane is drawn (none: the list).
    std::optional<PaneGroup> shown_;
    Transition* transition_ = nullptr;
    std::vector<ToolRow> rows_;
    PaneSummary::Source summaries_;
    std::vector<QAbstractButton*> rowButtons_; // one for each of rows_, in order
    std::optional<PaneGroup> hovered_;
    std::map<PaneGroup, MotionValue*> hoverMotions_;
    ToolButton* back_ = nullptr;
    ToolButton* width_ = nullptr;
    ToolButton* close_ = nullptr;
    Subscription watch_;
    Subscription developerWatch_;
    Subscription liveWatch_;
};

} // namespace obrisk
