/*
 * Makes the basic scene nodes (text, button and group) by filling in a plain PhoneNode, so that
 * callers need not repeat the accessibility fields. None of them sets paint; a caller that wants
 * the node to draw something adds it.
 */
#include "PhoneScene.h"

namespace obrisk::testbed {

PhoneNode phoneText(std::string key, PhoneRect frame, std::string text) {
    PhoneNode node;
    node.key = std::move(key);
    node.frame = frame;
    node.accessible = true;
    node.automation = PhoneRole::staticText;
    node.traits = PhoneTrait::staticText;
    node.label = std::move(text);
    node.className = "UILabel";
    return node;
}

PhoneNode phoneButton(std::string key, PhoneRect frame, std::string label, std::function<void()> tap) {
    PhoneNode node;
    node.key = std::move(key);
    node.frame = frame;
    node.accessible = true;
    node.automation = PhoneRole::button;
    node.traits = PhoneTrait::button;
    node.label = std::move(label);
    node.className = "UIButton";
    node.tap = std::move(tap);
    return node;
}

// Unlike the other two it sets no role, label or accessible flag; keyboardNode adds those itself.
PhoneNode phoneGroup(std::string key, PhoneRect frame) {
    PhoneNode node;
    node.key = std::move(key);
    node.frame = frame;
    return node;
}

} // namespace obrisk::testbed
