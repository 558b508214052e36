#include "App/Shell/Views/MainMenuBar.h"

#include "App/Shell/ViewModel/MainMenu.h"
#include "App/Stage/DeviceShortcut.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>
#include <QWidget>

#include <algorithm>
#include <cctype>

namespace obrisk {

namespace menubar_detail {

QString qtext(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The focused widget's own slot for a standard edit action, when it has one.
QWidget* editTarget(const char* slot) {
    QWidget* focus = QApplication::focusWidget();
    if (focus == nullptr) {
        return nullptr;
    }
    std::string signature = std::string(slot) + "()";
    return focus->metaObject()->indexOfMethod(signature.c_str()) >= 0 ? focus : nullptr;
}

const char* slotOf(StandardAction action) {
    switch (action) {
    case StandardAction::cut:
        return "cut";
    case StandardAction::copy:
        return "copy";
    case StandardAction::paste:
        return "paste";
    case StandardAction::selectAll:
        return "selectAll";
    default:
        return nullptr;
    }
}

} // namespace menubar_detail

QKeySequence MainMenuBar::keySequence(const MenuItem& item) {
    char32_t character = item.keyCharacter();
    if (character == 0) {
        return {};
    }
    Qt::Key key = Qt::Key_unknown;
    switch (character) {
    case ShortcutKey::backspace:
        key = Qt::Key_Backspace;
        break;
    case ShortcutKey::upArrow:
        key = Qt::Key_Up;
        break;
    case ShortcutKey::downArrow:
        key = Qt::Key_Down;
        break;
    case ShortcutKey::leftArrow:
        key = Qt::Key_Left;
        break;
    case ShortcutKey::rightArrow:
        key = Qt::Key_Right;
        break;
    default:
        // Printable ASCII keys are their upper-case code in Qt.
        if (character < 0x80) {
            key = static_cast<Qt::Key>(std::toupper(static_cast<int>(character)));
        }
    }
    Qt::KeyboardModifiers modifiers;
    if ((item.modifiers & ShortcutMask::command) != 0) {
        modifiers |= Qt::ControlModifier;
    }
    if ((item.modifiers & ShortcutMask::option) != 0) {
        modifiers |= Qt::AltModifier;
    }
    if ((item.modifiers & ShortcutMask::control) != 0) {
        modifiers |= Qt::MetaModifier;
    }
    if ((item.modifiers & ShortcutMask::shift) != 0) {
        modifiers |= Qt::ShiftModifier;
    }
    return QKeySequence(QKeyCombination(modifiers, key));
}

MainMenuBar::MainMenuBar(MainMenu& menu, QWidget* window) : menu_(menu), bar_(new QMenuBar(window)) {
    bar_->setObjectName(QStringLiteral("MainMenuBar"));
    if (window != nullptr) {
        windows_.push_back(window);
    }
    const auto& menus = menu_.menus();
    for (std::size_t index = 0; index < menus.size(); ++index) {
        QMenu* qmenu = bar_->addMenu(menubar_detail::qtext(menus[index].title));
        qmenu->setToolTipsVisible(true);
        menus_.push_back(qmenu);
        fill(qmenu, index);
        QObject::connect(qmenu, &QMenu::aboutToShow, this, [this, index] {
            if (index == MainMenu::goIndex) {
                rebuildGo();
            }
            validateAll();
        });
    }
    validateAll();
    // Shortcuts are matched only after the items are validated for the key.
    qApp->installEventFilter(this);
}

MainMenuBar::~MainMenuBar() {
    qApp->removeEventFilter(this);
    // The bar's actions call into this object; they go with it.
    delete bar_.data();
}

void MainMenuBar::watch(QWidget* window) {
    windows_.push_back(window);
    for (const Entry& entry : entries_) {
        if (!entry.action->isSeparator()) {
            window->addAction(entry.action);
        }
    }
    QObject::connect(window, &QObject::destroyed, this, [this, window] { std::erase(windows_, window); });
}

void MainMenuBar::fill(QMenu* qmenu, std::size_t menuIndex) {
    const Menu& source = menu_.menus().at(menuIndex);
    for (std::size_t index = 0; index < source.items.size(); ++index) {
        const MenuItem& item = source.items[index];
        if (item.separator) {
            qmenu->addSeparator();
            continue;
        }
        QAction* action = qmenu->addAction(menubar_detail::qtext(item.title));
        action->setShortcut(keySequence(item));
        action->setShortcutContext(Qt::WindowShortcut);
        action->setCheckable(item.checkable());
        action->setMenuRole(QAction::NoRole);
        Entry entry{action, menuIndex, index};
        entries_.push_back(entry);
        for (QWidget* window : windows_) {
            window->addAction(action);
        }
        QObject::connect(action, &QAction::triggered, this, [this, entry] {
            // A shortcut or a click may come after the model changed: validate before acting.
            validate(entry);
            const MenuItem& chosen = itemOf(entry);
            if (chosen.standard != StandardAction::none) {
                runStandard(chosen);
            } else {
                menu_.choose(chosen);
            }
            validateAll();
        });
    }
}

const MenuItem& MainMenuBar::itemOf(const Entry& entry) const {
    return menu_.menus().at(entry.menu).items.at(entry.item);
}

void MainMenuBar::rebuildGo() {
    menu_.rebuildGo();
    QMenu* go = menus_.at(MainMenu::goIndex);
    std::erase_if(entries_, [](const Entry& entry) { return entry.menu == MainMenu::goIndex; });
    for (QAction* action : go->actions()) {
        for (QWidget* window : windows_) {
            window->removeAction(action);
        }
        go->removeAction(action);
        action->deleteLater();
    }
    fill(go, MainMenu::goIndex);
    validateAll();
}

void MainMenuBar::validate(const Entry& entry) {
    const MenuItem& item = itemOf(entry);
    QAction* action = entry.action;
    if (item.standard != StandardAction::none) {
        const char* slot = menubar_detail::slotOf(item.standard);
        bool enabled = slot != nullptr ? menubar_detail::editTarget(slot) != nullptr
                                       : item.standard == StandardAction::hide;
        action->setEnabled(enabled);
        return;
    }
    MenuItemState state = menu_.validate(item);
    action->setText(menubar_detail::qtext(state.title));
    action->setToolTip(menubar_detail::qtext(state.tooltip));
    action->setVisible(!state.hidden);
    action->setEnabled(state.enabled);
    if (action->isCheckable()) {
        action->setChecked(state.checked);
    }
}

void MainMenuBar::validateAll() {
    for (const Entry& entry : entries_) {
        validate(entry);
    }
}

void MainMenuBar::runStandard(const MenuItem& item) {
    if (const char* slot = menubar_detail::slotOf(item.standard)) {
        if (QWidget* target = menubar_detail::editTarget(slot)) {
            QMetaObject::invokeMethod(target, slot);
        }
        return;
    }
    // Hiding the app puts its windows away; other apps' windows are the desktop's to hide.
    if (item.standard == StandardAction::hide) {
        for (QWidget* window : QApplication::topLevelWidgets()) {
            if (window->isVisible() && window->isWindow() && !window->inherits("QMenu")) {
                window->showMinimized();
            }
        }
    }
}

QAction* MainMenuBar::action(std::string_view menu, std::string_view item) const {
    for (const Entry& entry : entries_) {
        if (menu_.menus().at(entry.menu).title == menu && itemOf(entry).title == item) {
            return entry.action;
        }
    }
    return nullptr;
}

bool MainMenuBar::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        validateAll();
    }
    return QObject::eventFilter(watched, event);
}

} // namespace obrisk
