/*
 * Applies each change of the stored mode to the stage window and to the follower that moves it.
 * Entering full gives the follower a fixed frame; entering compact lifts that and anchors the
 * follower at the saved compact frame's centre. Mode changes arrive through the store's callback,
 * the window's own moves through windowChanged().
 */
#include "App/Stage/WindowMode.h"

#include "App/Stage/WindowFollower.h"

namespace obrisk {

WindowModeController::WindowModeController(WindowModeStore& store, ModeWindow& window,
                                           WindowFollower& follower)
    : store_(store), window_(window), follower_(follower) {
    // The callback holds only a weak reference, so a call arriving once the flag is gone never
    // touches `this`.
    std::weak_ptr<bool> alive = alive_;
    store_.onChange = [this, alive](WindowMode from, WindowMode to) {
        if (alive.lock()) {
            switched(from, to);
        }
    };
    if (store_.mode.get() == WindowMode::full) {
        enterFull(false);
    }
}

WindowModeController::~WindowModeController() {
    store_.onChange = nullptr;
}

void WindowModeController::enterFull(bool animated) {
    window_.becomeFullWindow();
    ShellRect frame = window_.frame();
    ShellRect visible = window_.visibleFrame().value_or(frame);
    follower_.setFixedFrame(store_.fullFrame(frame.centre(), visible));
    follower_.follow(animated);
}

void WindowModeController::switched(WindowMode from, WindowMode to) {
    // The compact frame must be read before enterFull() restyles and moves the window.
    if (from == WindowMode::compact) {
        store_.saveFrame(WindowMode::compact, window_.frame());
    }
    if (to == WindowMode::full) {
        enterFull(true);
        return;
    }
    window_.becomeCompact();
    follower_.setFixedFrame(std::nullopt);
    if (std::optional<ShellRect> compact = store_.savedFrame(WindowMode::compact)) {
        follower_.setAnchor(compact->centre());
    }
    follower_.follow(true);
}

void WindowModeController::windowChanged() {
    if (store_.mode.get() == WindowMode::compact || follower_.isMoving()) {
        return;
    }
    ShellRect frame = window_.frame();
    follower_.setFixedFrame(frame);
    follower_.setSettledTarget(frame);
    store_.saveFrame(WindowMode::full, frame);
}

} // namespace obrisk
