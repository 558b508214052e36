#pragma once

// The phone's apps: the built-in ones, the installed ones with the scenes they describe, the running
// ones with their pages and scroll offsets, the one in front and the order they were last shown in.

#include "PhoneOverlays.h"
#include "PhoneTypes.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

// One control of an installed app's scene description.
struct PhoneSceneItem {
    std::string kind; // text, button, field, switch, list
    std::string id;
    std::string text; // text: its text; button: its title; field: placeholder; switch: label; list: row title
    bool on = false; // switch
    int count = 0; // list rows
    std::string setTarget; // button action: set the text of this item...
    std::string setText; // ...to this
    std::optional<PhoneAlert> alert;
    std::string logLine;
};

struct PhoneSceneApp {
    std::string title;
    std::vector<PhoneSceneItem> items;
};

// Reads an installed app's scene description (JSON); an unreadable one gives an empty scene.
PhoneSceneApp phoneParseScene(const std::string& json, const std::string& fallbackTitle);

struct PhoneRunningApp {
    int pid = 0;
    std::vector<std::string> pages{"root"};
    std::map<std::string, double> scroll;
};

struct PhoneAppStack {
    std::vector<PhoneAppInfo> builtIns;
    std::vector<PhoneAppInfo> installed;
    std::map<std::string, PhoneSceneApp> scenes;
    std::map<std::string, PhoneRunningApp> running;
    std::optional<std::string> front;
    std::vector<std::string> recents;

    // A built-in or installed app.
    std::optional<PhoneAppInfo> find(const std::string& bundleID) const;
    // The built-in apps, then the installed ones.
    std::vector<PhoneAppInfo> all() const;
    // The app in front while it runs.
    PhoneRunningApp* frontApp();
    // The page the app in front shows ("root" until it goes deeper); empty on the home screen.
    std::string page() const;
    // Whether the front app's list `key` has scrolled further than `distance`.
    bool scrolledPast(const std::string& key, double distance);
};

} // namespace obrisk::testbed
