#pragma once

// The person, scripted: every alert the host shows is kept with its buttons, and a test presses
// them by title; the menu bar holds one check item (or none, when `hasMenu` is false).

#include "App/Control/AlertPresenter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace obrisk::testing {

class ScriptedPresenter : public AlertPresenter {
public:
    struct Item : CheckMenuItem {
        bool checked = false;
        std::string title;
        std::function<void()> chosen;
        bool isChecked() const override { return checked; }
        void setChecked(bool value) override { checked = value; }
    };
    struct Shown {
        AlertRequest alert;
        Pressed pressed;
        bool open = true;
    };

    void show(AlertRequest alert, Pressed pressed) override {
        shown.push_back(Shown{std::move(alert), std::move(pressed)});
    }
    void close(const std::string& id) override {
        for (Shown& alert : shown) {
            if (alert.alert.id == id) {
                alert.open = false;
            }
        }
    }
    std::shared_ptr<CheckMenuItem> addMenuItem(std::string title, bool checked,
                                               std::function<void()> chosen) override {
        if (!hasMenu) {
            return nullptr;
        }
        item = std::make_shared<Item>();
        item->title = std::move(title);
        item->checked = checked;
        item->chosen = std::move(chosen);
        return item;
    }

    std::vector<AlertRequest> open() const {
        std::vector<AlertRequest> alerts;
        for (const Shown& alert : shown) {
            if (alert.open) {
                alerts.push_back(alert.alert);
            }
        }
        return alerts;
    }

    // Presses the button with that title on the index-th alert shown.
    void press(std::size_t index, const std::string& title) {
        ASSERT_LT(index, shown.size());
        const auto& buttons = shown[index].alert.buttons;
        auto found = std::find(buttons.begin(), buttons.end(), title);
        ASSERT_NE(found, buttons.end()) << title;
        shown[index].pressed(std::size_t(found - buttons.begin()));
    }

    bool hasMenu = true;
    std::vector<Shown> shown;
    std::shared_ptr<Item> item;
};

} // namespace obrisk::testing
