// The UI helper's binary window dump: any bytes give a whole tree within the window and depth
// limits or nothing, and every node can be described for the accessibility reading.
#include "EmulatorGRPC/AndroidUITree.h"
#include "FuzzCheck.h"

namespace {

void visit(const obrisk::AndroidUINode& node, int depth) {
    using namespace obrisk;
    fuzz::check(depth <= AndroidUITree::maxDepth, "the tree is within the depth limit");
    (void)AndroidRole::role(node);
    (void)AndroidRole::isInteractive(node);
    (void)AndroidRole::label(node);
    (void)AndroidRole::value(node);
    for (const auto& child : node.children) {
        visit(child, depth + 1);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    auto tree = AndroidUITree::read(fuzz::bytes(data, size));
    if (!tree) {
        return 0;
    }
    fuzz::check(tree->windows.size() <= static_cast<std::size_t>(AndroidUITree::maxWindows),
                "the tree is within the window limit");
    for (const auto& window : tree->windows) {
        visit(window, 1);
    }
    return 0;
}
