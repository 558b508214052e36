#pragma once

// Shared pieces of the testbed tests: an offscreen Qt application for the phone's drawing, a
// phone host that starts nothing, and finding elements in a phone's tree.

#include "phone/Phone.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace obrisk::testbed {

// The phone draws with Qt's painter, which needs an application object.
inline void ensureQtApplication() {
    static std::unique_ptr<QGuiApplication> application = [] {
        static int argc = 3;
        static char name[] = "testbed_tests", platform[] = "-platform", offscreen[] = "offscreen";
        static char* argv[] = {name, platform, offscreen, nullptr};
        return std::make_unique<QGuiApplication>(argc, argv);
    }();
}

// A depth-first search for the first element that matches; a copy of it.
inline std::optional<PhoneElement> findElement(const PhoneElement& root,
                                               const std::function<bool(const PhoneElement&)>& match) {
    if (match(root)) {
        return root;
    }
    for (const auto& child : root.children) {
        if (auto found = findElement(child, match)) {
            return found;
        }
    }
    return std::nullopt;
}

inline std::function<bool(const PhoneElement&)> labelled(std::string label, std::int64_t automation = -1) {
    return [label = std::move(label), automation](const PhoneElement& element) {
        return element.label == label && element.automation != PhoneRole::application &&
               (automation < 0 || element.automation == automation);
    };
}

} // namespace obrisk::testbed
