#pragma once

// Small builders for element trees in screen-model tests.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "DeviceControl/Protocol/ControlScreenTypes.h"

namespace obrisk::testing {

class Node {
public:
    explicit Node(std::string role) {
        node_.role = std::move(role);
        node_.frame = UnitRect{0.1, 0.1, 0.3, 0.1};
        node_.enabled = true;
    }
    Node& ref(std::string value) {
        node_.ref = std::move(value);
        return *this;
    }
    Node& label(std::string value) {
        node_.label = std::move(value);
        return *this;
    }
    Node& value(std::string value) {
        node_.value = std::move(value);
        return *this;
    }
    Node& id(std::string value) {
        node_.id = std::move(value);
        return *this;
    }
    Node& nativeClass(std::string value) {
        node_.nativeClass = std::move(value);
        return *this;
    }
    Node& frame(double x, double y, double width, double height) {
        node_.frame = UnitRect{x, y, width, height};
        return *this;
    }
    Node& disabled() {
        node_.enabled = false;
        return *this;
    }
    Node& focused() {
        node_.focused = true;
        return *this;
    }
    Node& interactive() {
        node_.interactive = true;
        return *this;
    }
    Node& child(ControlNode child) {
        node_.children.push_back(std::move(child));
        return *this;
    }
    Node& children(std::vector<ControlNode> list) {
        for (ControlNode& each : list) {
            node_.children.push_back(std::move(each));
        }
        return *this;
    }
    operator ControlNode() const { return node_; }
    ControlNode build() const { return node_; }

private:
    ControlNode node_;
};

// A full-screen window holding `children`.
inline ControlNode screen(std::vector<ControlNode> children) {
    Node root("window");
    root.frame(0, 0, 1, 1).children(std::move(children));
    return root;
}

inline Node button(std::string label) {
    return std::move(Node("button").label(std::move(label)).interactive());
}

} // namespace obrisk::testing
