#include "EmulatorGRPC/AndroidUITree.h"

#include "EmulatorGRPC/ByteCursor.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace obrisk {

namespace {

// Flags, four bounds, six empty texts and a child count.
constexpr std::size_t minimumNodeSize = 2 + 4 * 4 + 6 * 2 + 4;

bool readNode(ByteCursor& cursor, int depth, AndroidUINode& node) {
    if (depth > AndroidUITree::maxDepth) {
        return false;
    }
    auto flags = cursor.u16be();
    auto left = cursor.i32be();
    auto top = cursor.i32be();
    auto right = cursor.i32be();
    auto bottom = cursor.i32be();
    if (!flags || !left || !top || !right || !bottom) {
        return false;
    }
    node.flags.raw = *flags;
    node.left = *left;
    node.top = *top;
    node.right = *right;
    node.bottom = *bottom;
    for (std::string* field :
         {&node.className, &node.text, &node.contentDescription, &node.resourceID, &node.hint, &node.state}) {
        auto text = cursor.text16be();
        if (!text) {
            return false;
        }
        *field = std::move(*text);
    }
    auto childCount = cursor.i32be();
    if (!childCount || *childCount < 0 || static_cast<std::size_t>(*childCount) > cursor.remaining()) {
        return false;
    }
    // A node takes at least minimumNodeSize bytes, so no more children than that can follow:
    // a forged count never reserves more nodes than the body could hold.
    auto count = static_cast<std::size_t>(*childCount);
    node.children.reserve(std::min(count, cursor.remaining() / minimumNodeSize));
    for (std::size_t i = 0; i < count; ++i) {
        AndroidUINode child;
        if (!readNode(cursor, depth + 1, child)) {
            return false;
        }
        node.children.push_back(std::move(child));
    }
    return true;
}

bool containsAny(std::string_view name, std::initializer_list<std::string_view> words) {
    for (auto word : words) {
        if (name.find(word) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

std::string_view simpleName(std::string_view className) {
    while (!className.empty()) {
        auto dot = className.rfind('.');
        auto piece = dot == std::string_view::npos ? className : className.substr(dot + 1);
        if (!piece.empty()) {
            return piece;
        }
        className = className.substr(0, dot);
    }
    return {};
}

} // namespace

std::optional<AndroidUITree> AndroidUITree::read(std::span<const std::uint8_t> body) {
    ByteCursor cursor(body);
    auto width = cursor.i32be();
    auto height = cursor.i32be();
    auto rotation = cursor.i32be();
    auto count = cursor.i32be();
    if (!width || !height || !rotation || !count) {
        return std::nullopt;
    }
    if (*width <= 0 || *height <= 0 || *count < 0 || *count > maxWindows) {
        return std::nullopt;
    }
    AndroidUITree tree;
    tree.width = *width;
    tree.height = *height;
    tree.rotation = *rotation;
    tree.windows.reserve(std::min(static_cast<std::size_t>(*count), cursor.remaining() / minimumNodeSize));
    for (std::int32_t i = 0; i < *count; ++i) {
        AndroidUINode window;
        if (!readNode(cursor, 0, window)) {
            return std::nullopt;
        }
        tree.windows.push_back(std::move(window));
    }
    if (cursor.remaining() != 0) {
        return std::nullopt;
    }
    return tree;
}

std::string AndroidRole::role(const AndroidUINode& node) {
    using F = AndroidUINode::Flags;
    auto name = simpleName(node.className);
    bool clickable = node.flags.contains(F::clickable);
    bool hasChildren = !node.children.empty();
    if (node.flags.contains(F::editable) || containsAny(name, {"EditText", "AutoComplete", "TextField"})) {
        return "field";
    }
    if (containsAny(name, {"Switch", "CheckBox", "RadioButton"})) {
        return "switch";
    }
    if (containsAny(name, {"Toggle"}) || node.flags.contains(F::checkable)) {
        return "switch";
    }
    if (containsAny(name, {"Button", "Chip"})) {
        return "button";
    }
    if (containsAny(name, {"Image", "Icon"})) {
        return clickable ? "button" : "image";
    }
    if (containsAny(name, {"RecyclerView", "ListView", "GridView", "ScrollView", "LazyColumn", "LazyRow",
                           "ViewPager"}) ||
        node.flags.contains(F::scrollable)) {
        return "list";
    }
    if (containsAny(name, {"Text"})) {
        return clickable ? "button" : "text";
    }
    if (clickable) {
        return hasChildren ? "cell" : "button";
    }
    if (containsAny(name, {"Layout", "ViewGroup", "Toolbar", "Bar", "Card"})) {
        return "group";
    }
    if (!node.text.empty()) {
        return "text";
    }
    if (!node.contentDescription.empty()) {
        return "image";
    }
    if (hasChildren) {
        return "group";
    }
    return "other";
}

bool AndroidRole::isInteractive(const AndroidUINode& node) {
    return (node.flags.raw & 0x00DC) != 0;
}

std::optional<std::string> AndroidRole::label(const AndroidUINode& node) {
    if (!node.contentDescription.empty()) {
        return node.contentDescription;
    }
    if (!node.text.empty() && !node.flags.contains(AndroidUINode::Flags::editable)) {
        return node.text;
    }
    if (!node.hint.empty()) {
        return node.hint;
    }
    return std::nullopt;
}

std::optional<std::string> AndroidRole::value(const AndroidUINode& node) {
    using F = AndroidUINode::Flags;
    if (node.flags.contains(F::editable)) {
        if (node.text.empty() || node.text == node.hint) {
            return std::nullopt;
        }
        return node.text;
    }
    if (node.flags.contains(F::checkable)) {
        if (!node.state.empty()) {
            return node.state;
        }
        return std::string(node.flags.contains(F::checked) ? "on" : "off");
    }
    if (!node.contentDescription.empty() && !node.text.empty()) {
        return node.text;
    }
    if (!node.state.empty()) {
        return node.state;
    }
    return std::nullopt;
}

} // namespace obrisk
