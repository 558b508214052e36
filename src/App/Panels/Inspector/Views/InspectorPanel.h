#pragma once

// The inspector's tool panel: three buttons (inspect, keep refreshing, reload), a search field over
// the tree, the selection card while the person inspects, one status line (the recovery notice,
// why no tree shows, a spinner, or an empty state), and the element tree, one row per element.
// Pointing at a row outlines its element on the picture, a click copies its selector, its menu
// copies the selector or the frame, and its chevron folds its children.
//
// The panel keeps the tool reading while it shows, and starts reading anew whenever the shown
// device, its picture or the picture's orientation changes.
//
//   auto* panel = new InspectorPanel(shellModel, tool, pane);
//
// Main thread only.

#include "App/Model/MainTask.h"
#include "App/Panels/Inspector/InspectorViewRules.h"
#include "Runtime/Observable.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;

namespace obrisk {

class InspectorTool;
class ShellModel;
class ToolButton;

// One line of the element tree.
class InspectorRowView : public QWidget {
public:
    InspectorRowView(InspectorTool& tool, InspectorRow row, bool folded, bool copied, bool pinned,
                     QWidget* parent = nullptr);
    const InspectorRow& row() const { return row_; }
    bool isCopied() const { return copied_; }
    bool isPinned() const { return pinned_; }
    QRectF disclosureRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    InspectorTool& tool_;
    InspectorRow row_;
    bool folded_;
    bool copied_;
    bool pinned_;
    bool hovering_ = false;
};

// Under the search field while inspecting: how pointer inspection works, or the pinned element's
// selector with its copy buttons and size.
class InspectSelection : public QWidget {
public:
    InspectSelection(InspectorTool& tool, QWidget* parent = nullptr);
    void show(const ShellSize& picture);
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

class InspectorPanel : public QWidget {
public:
    InspectorPanel(ShellModel& model, InspectorTool& tool, QWidget* parent = nullptr);
    ~InspectorPanel() override;

    ToolButton* button(int index) const { return buttons_.at(static_cast<std::size_t>(index)); }
    QLineEdit* searchField() const { return search_; }
    InspectSelection* selection() const { return selection_; }
    QWidget* status() const { return status_; }
    QLabel* statusText() const { return statusText_; }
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

    ShellModel& model_;
    InspectorTool& tool_;
    std::vector<ToolButton*> buttons_;
    QLineEdit* search_ = nullptr;
    InspectSelection* selection_ = nullptr;
    QWidget* status_ = nullptr;
    QLabel* statusSymbol_ = nullptr;
    QLabel* statusText_ = nullptr;
    QWidget* spinner_ = nullptr;
    QWidget* tree_ = nullptr;
    QVBoxLayout* rows_ = nullptr;
    std::optional<std::string> key_;
    bool shown_ = false;
    MainTask reading_;
    std::vector<Subscription> watches_;
    Subscription modelWatch_;
};

} // namespace obrisk
