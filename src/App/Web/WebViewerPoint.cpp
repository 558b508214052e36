// Point and prompt: the page picks an element (from a bounded flat copy of the device's tree) or
// a spot, writes a request, and the request goes to the agent through the prompt channel.
#include "WebHub.h"
#include "WebViewer.h"

#include "DeviceControl/Protocol/ControlErrors.h"
#include "DeviceControl/Session/DeviceController.h"
#include "Runtime/UUID.h"

namespace obrisk {

namespace {

// The shortest time between two prompts that pass the checks of prompt().
constexpr auto promptQuiet = std::chrono::milliseconds(500);

// A ControlError carries its own reason, which is preferred to the general what() text.
std::string describe(const std::exception& error) {
    if (const auto* control = dynamic_cast<const ControlError*>(&error)) {
        return control->reason();
    }
    return error.what();
}

} // namespace

boost::asio::awaitable<void> WebViewer::requestTree() {
    auto self = shared_from_this();
    if (!device_ || phase_ != "live" || isSnapshotting_) {
        co_return;
    }
    // Set before the first wait, so a second request arriving meanwhile returns at once. Each exit
    // below has to clear it, or the page could get no further tree.
    isSnapshotting_ = true;
    const WebDevice asked = *device_;
    auto hub = hub_;
    auto findController = [hub, id = asked.id] { return hub->directory().controller(id); };
    auto controller = co_await onMain(std::move(findController));
    if (!controller) {
        fail("This device has no UI tree here yet. You can still point at a spot.");
        isSnapshotting_ = false;
        co_return;
    }
    std::optional<ControlNode> root;
    std::string failure;
    try {
        root = co_await controller->snapshot();
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (!root) {
        fail(failure);
        isSnapshotting_ = false;
        co_return;
    }
    // The page may have left the device during the snapshot. leaveDevice() has then emptied
    // trees_, and a tree of the old device must not be put back.
    if (device_ != asked) {
        isSnapshotting_ = false;
        co_return;
    }
    WebTree tree(*root, WebTree::limit);
    const std::int64_t snapshot = nextSnapshot_++;
    // Taken before the tree is moved into the map on the next line.
    auto nodes = tree.pageNodes();
    trees_[snapshot] = std::move(tree);
    // The newest three numbers stay: storing snapshot 7 erases those below 5 and keeps 5, 6 and 7.
    // A pick made on a slightly older tree therefore still resolves.
    std::erase_if(trees_, [snapshot](const auto& entry) { return entry.first < snapshot - 2; });
    send(WebOutbound::tree(snapshot, nodes));
    isSnapshotting_ = false;
}

void WebViewer::select(const WebInbound& message) {
    const WebTree* tree = nullptr;
    if (message.snapshot) {
        if (auto found = trees_.find(*message.snapshot); found != trees_.end()) {
            tree = &found->second;
        }
    }
    std::optional<ControlSelector> selector;
    if (tree && message.index) {
        selector = tree->selector(*message.index);
    }
    // One answer covers a missing or expired snapshot, a missing index and an element without a
    // selector. Past this point both message fields are known to be set.
    if (!selector) {
        fail("The screen changed. Pick the element again.");
        return;
    }
    send(WebOutbound::selected(*message.snapshot, *message.index, *selector));
}

boost::asio::awaitable<void> WebViewer::prompt(const WebInbound& message) {
    auto self = shared_from_this();
    if (!device_ || phase_ != "live") {
        co_return;
    }
    const auto request = WebInput::request(message.request);
    if (!request) {
        fail("Write a request of up to " + std::to_string(WebInput::maxRequestCharacters) + " characters.");
        co_return;
    }
    WebPointPrompt prompt;
    // An element needs both fields, and then wins over any spot in the same message; with only one
    // of them the spot is used.
    if (message.snapshot && message.index) {
        auto found = trees_.find(*message.snapshot);
        const auto selector = found == trees_.end() ? std::nullopt : found->second.selector(*message.index);
        if (!selector) {
            fail("The screen changed. Pick the element again.");
            co_return;
        }
        // Read only after selector() has answered for this same index.
        const auto& node = found->second.nodes[static_cast<std::size_t>(*message.index)];
        prompt.selector = selector;
        prompt.element = WebPointPrompt::Element{node.role, node.label ? node.label : node.value, node.frame};
        prompt.point = node.frame.center();
    } else {
        const auto spot = message.x && message.y ? WebInput::unit(*message.x, *message.y) : std::nullopt;
        if (!spot) {
            fail("Pick an element or a spot first.");
            co_return;
        }
        prompt.point = *spot;
    }
    const auto now = clock().now();
    // With a prompt at 1000 ms, one at 1400 ms is turned away and one at 1500 ms passes.
    if (lastPromptAt_ && now - *lastPromptAt_ < promptQuiet) {
        fail("Sent just now. Wait a moment.");
        co_return;
    }
    // Noted after the checks, so a prompt that was turned away doesn't start the quiet time, and
    // before the delivery, so a second prompt sent during the wait is still held off. A failed
    // delivery counts as well.
    lastPromptAt_ = now;
    prompt.id = UUID::random().upperText();
    prompt.at = clock().wallNow();
    // Nothing has been awaited since the check on entry, so device_ is still set.
    prompt.device = device_->id;
    prompt.request = *request;
    std::string failure;
    bool delivered = false;
    try {
        co_await hub_->prompts().deliver(prompt);
        delivered = true;
    } catch (const std::exception& error) {
        failure = describe(error);
    }
    if (delivered) {
        send(WebOutbound::promptSent(prompt.id));
    } else {
        fail(failure);
    }
}

} // namespace obrisk
