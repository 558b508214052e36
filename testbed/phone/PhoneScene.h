#pragma once

// The phone's retained scene: a tree of nodes built afresh from the phone's state whenever it
// changes. The same tree is painted, hit-tested and turned into the element tree, so what the
// accessibility reader sees is exactly what is drawn.

#include "PhoneTypes.h"

#include <QColor>
#include <QPainter>

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace obrisk::testbed {

struct PhoneNode {
    // A stable name: what is pressed, which list scrolls.
    std::string key;
    PhoneRect frame;

    // Accessibility; a node that is not accessible hands its accessible children to its parent.
    bool accessible = false;
    std::int64_t automation = 0;
    std::uint64_t traits = 0;
    std::optional<std::string> label, value, identifier, className;
    bool enabled = true, focused = false, selected = false;

    // Drawing of the node itself; children draw after it, clipped to the frame when `clip` is set.
    std::function<void(QPainter&, const PhoneNode&)> paint;
    bool clip = false;

    std::function<void()> tap;
    std::function<void()> longPress;
    // A vertical scroller: its content's height; the key names its scroll offset.
    std::optional<double> contentHeight;
    // The tree that owns the node: false for the front app, true for SpringBoard.
    bool system = false;
    // Covers everything drawn before it (the app switcher): what lies beneath is not on screen for
    // the element tree, as a person cannot see or reach it.
    bool covers = false;

    std::vector<PhoneNode> children;

    PhoneNode& add(PhoneNode child) {
        children.push_back(std::move(child));
        return children.back();
    }
};

// Builders of common accessible nodes.
PhoneNode phoneText(std::string key, PhoneRect frame, std::string text);
PhoneNode phoneButton(std::string key, PhoneRect frame, std::string label, std::function<void()> tap);
PhoneNode phoneGroup(std::string key, PhoneRect frame);

} // namespace obrisk::testbed
