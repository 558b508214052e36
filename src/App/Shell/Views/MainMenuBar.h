#pragma once

// The app's main menu bar on Qt, made from the menus as data: one action per item, its shortcut
// from the item's key and modifier mask (command is Ctrl, option Alt, control the Super key), its
// enabled state, check mark, visibility, title and tooltip settled by validation each time a menu
// opens and before any key is matched to a shortcut, so a change made elsewhere is never stale.
// A chosen command runs only when validation allows it. The bar sits at the top of the stage
// window in full-window mode; its shortcuts work in every mode.
//
//   MainMenuBar bar(menu, stage);
//   stage->setMenuBar(bar.bar());
//   bar.rebuildGo();                   // after an inventory change
//
// Main thread only.

#include <QMenuBar>
#include <QObject>
#include <QPointer>

#include <string_view>
#include <vector>

class QAction;
class QKeySequence;
class QMenu;
class QWidget;

namespace obrisk {

class MainMenu;
struct MenuItem;

class MainMenuBar : public QObject {
public:
    // Shortcuts answer while `window` (the stage window) or a window added by watch() is active.
    MainMenuBar(MainMenu& menu, QWidget* window);
    ~MainMenuBar() override;

    QMenuBar* bar() const { return bar_; }
    // Lets the shortcuts answer in another window too (a device window).
    void watch(QWidget* window);
    // Remakes the Go menu from the model.
    void rebuildGo();
    // Settles every item's state from the model now.
    void validateAll();
    // The action of that item; null when there is none.
    QAction* action(std::string_view menu, std::string_view item) const;
    // How an item's key and modifiers read as a Qt key sequence.
    static QKeySequence keySequence(const MenuItem& item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Entry {
        QAction* action;
        std::size_t menu;
        std::size_t item;
    };
    void fill(QMenu* qmenu, std::size_t menuIndex);
    void validate(const Entry& entry);
    void runStandard(const MenuItem& item);
    const MenuItem& itemOf(const Entry& entry) const;

    MainMenu& menu_;
    QPointer<QMenuBar> bar_;
    std::vector<QMenu*> menus_;
    std::vector<Entry> entries_;
    std::vector<QWidget*> windows_;
};

} // namespace obrisk
