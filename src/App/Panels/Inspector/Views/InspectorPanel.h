#pragma once

// The inspector's tool panel: three buttons (inspect, keep refreshing, reload), a search field over
// the tree, the selection card while the person inspects, one status line (the recovery notice,
// why no tree shows, a spinner, or an empty state), and the element tree, one row per element.
// Pointing at a row outlines its element on the picture, a click copies its selector, its menu
// copies the selector or the frame, and its chevron folds its children.
//
// The selection card and the recovery notice slide in from the top and leave towards it, fading,
// while what lies below moves with them; a row's fill, copied mark and chevron change with a quick
// spring (under reduced motion: linear 0.12 s fades, and the chevron turns at once), and revealing
// the pinned row scrolls to it with the same spring.
//
// The panel keeps the tool reading while it shows, and starts reading anew whenever the shown
// device, its picture or the picture's orientation changes.
//
//   auto* panel = new InspectorPanel(model.inventory, model.stage, model.picture, model.windows, model.tools,
//                                    tool, pane);
//
// Main thread only.

#include "App/Kit/WidgetMotion.h"
#include "App/Panels/Inspector/InspectorViewRules.h"
#include "App/Panes/PaneEngagement.h"
#include "Runtime/MainTask.h"
#include "Runtime/Observable.h"

#include <QColor>
#include <QPointer>
#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace obrisk {

class InspectorTool;
class ToolButton;

// One line of the element tree. A screen reader reads it by its element's role and title, and has
// the role as its description.
class InspectorRowView : public QWidget {
public:
    InspectorRowView(InspectorTool& tool, InspectorRow row, bool folded, bool copied, bool pinned,
                     QWidget* parent = nullptr);
    // The same element again (perhaps from a newer reading) with the panel's flags for it now.
    void setState(InspectorRow row, bool folded, bool copied, bool pinned);
    const InspectorRow& row() const { return row_; }
    bool isCopied() const { return copied_; }
    bool isPinned() const { return pinned_; }
    bool isFolded() const { return folded_; }
    QRectF disclosureRect() const;
    QSize sizeHint() const override;
    // What a click does, and what the chevron does (nothing for a row without children).
    void copySelector();
    void toggleFold();

    // As drawn now, part way through a change: the fill behind, the copied mark, the chevron's turn.
    QColor shownFill() const;
    StageMotion::Look copiedLook() const;
    double chevronAngle() const;
    std::vector<MotionValue*> motions();

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void describeForAccessibility();
    bool onScreen() const;
    void retargetFill();

    InspectorTool& tool_;
    InspectorRow row_;
    bool folded_;
    bool copied_;
    bool pinned_;
    bool hovering_ = false;
    QColor fillFrom_;
    QColor fillTo_;
    MotionValue fillMotion_; // 0: fillFrom_, 1: fillTo_
    MotionValue copiedMotion_; // 0: no mark, 1: the mark
    MotionValue foldMotion_; // 0: folded, 1: unfolded
};

// Under the search field while inspecting: how pointer inspection works, or the pinned element's
// selector with its copy buttons and size.
class InspectSelection : public QWidget {
public:
    InspectSelection(InspectorTool& tool, QWidget* parent = nullptr);
    // Fills the card from the tool (the panel shows and hides it).
    void refresh(const ShellSize& picture);
    QLabel* text() const { return text_; }
    QPushButton* selectorButton() const { return selector_; }
    QPushButton* frameButton() const { return frame_; }
    QLabel* size() const { return size_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    InspectorTool& tool_;
    QLabel* text_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* selector_ = nullptr;
    QPushButton* frame_ = nullptr;
    QLabel* size_ = nullptr;
};

class ShellDeviceWindows;
class ShellInventory;
class ShellPicture;
class ShellStage;
class ShellTools;

class InspectorPanel : public QWidget {
public:
    // It follows any change the shell reads through `inventory`, and reads the tree only while
    // its pane is the engaged one.
    InspectorPanel(ShellInventory& inventory, ShellStage& stage, ShellPicture& picture,
                   ShellDeviceWindows& windows, ShellTools& tools, InspectorTool& tool,
                   PaneEngagement engagement = {}, QWidget* parent = nullptr);
    ~InspectorPanel() override;

    ToolButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    QLineEdit* searchField() const { return search_; }
    InspectSelection* selection() const { return selection_; }
    QWidget* status() const { return status_; }
    QLabel* statusText() const { return statusText_; }
    QWidget* recoveryNotice() const { return recovery_; }
    // The selection card's and the recovery notice's comings and goings.
    WidgetMotion& selectionMotion() const;
    WidgetMotion& recoveryMotion() const;
    // Every motion of the panel and its rows; they all read the clock given (tests set it).
    std::vector<MotionValue*> motions();
    void setMotionClock(const MotionValue::Clock& clock);
    std::vector<InspectorRowView*> rowViews() const;
    // The key reading follows now (none: not reading).
    const std::optional<std::string>& readingKey() const { return key_; }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void refresh();
    void rebuildRows();
    void followKey();
    void reveal();

    ShellInventory& inventory_;
    ShellStage& stage_;
    ShellPicture& picture_;
    ShellDeviceWindows& windows_;
    ShellTools& tools_;
    InspectorTool& tool_;
    PaneEngagement engagement_;
    std::vector<ToolButton*> buttons_;
    QLineEdit* search_ = nullptr;
    InspectSelection* selection_ = nullptr;
    QWidget* selectionSlot_ = nullptr; // opens and closes with the card
    QWidget* recovery_ = nullptr;
    QWidget* recoverySlot_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* tree_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::optional<std::string> key_;
    bool shown_ = false;
    MainTask reading_;
    MotionValue revealMotion_; // the scroll position while revealing the pinned row
    QPointer<QScrollArea> revealing_;
    MotionValue::Clock motionClock_;
    std::vector<Subscription> watches_;
    Subscription modelWatch_;
    Subscription engagementWatch_;
};

} // namespace obrisk
