#pragma once

// The control host's alerts as Qt windows: each a free-standing dialog floating above the other
// windows, never modal, with its buttons in the given order and the first one the default; closing
// it or pressing Escape counts as that first, cautious button. The allow-all item goes at the end of
// the menu bar's last menu. Lives on the Qt main thread.
//
//   QtAlertPresenter presenter(mainWindow->menuBar());
//   plane environment.presenter = &presenter;
//
// Keeps Qt out of its header.

#include "App/Control/AlertPresenter.h"

#include <memory>

class QMenuBar;
class QWidget;

namespace obrisk {

class QtAlertPresenter final : public AlertPresenter {
public:
    // No menu bar: the item cannot be added.
    explicit QtAlertPresenter(QMenuBar* menuBar = nullptr);
    ~QtAlertPresenter() override;

    void show(AlertRequest alert, Pressed pressed) override;
    void close(const std::string& id) override;
    std::shared_ptr<CheckMenuItem> addMenuItem(std::string title, bool checked,
                                               std::function<void()> chosen) override;

    // The menu bar whose last menu takes the allow-all item, when it is made after this presenter.
    void setMenuBar(QMenuBar* menuBar);

    // The window of an open alert.
    QWidget* window(const std::string& id) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace obrisk
