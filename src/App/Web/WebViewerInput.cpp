// Input: taking over a device after the person's consent, then carrying the page's gestures, keys
// and text to the device's controller one at a time, in order, while this page drives it.
#include "App/Web/WebGrants.h"
#include "App/Web/WebHub.h"
#include "App/Web/WebInputQueue.h"
#include "App/Web/WebViewer.h"
#include "DeviceControl/Session/DeviceController.h"

namespace obrisk {

namespace {

// For this long after the person refuses control, takeOver() drops the page's further requests
// without asking again.
constexpr auto controlRefusalQuiet = std::chrono::seconds(5);

// Carries out one command for the viewer, on its strand.
boost::asio::awaitable<void> runInput(std::shared_ptr<WebViewer> viewer, WebInputCommand command) {
    // A command runs some time after it was queued, so the device is looked up afresh, and without
    // one the command is dropped.
    if (!viewer->device_) {
        co_return;
    }
    auto hub = viewer->hub_;
    const auto viewerID = viewer->viewerID_;
    // The hub's record of drivers decides here, not the page's own driver_: if another viewer
    // holds the device by now, the result is empty and nothing reaches the device.
    auto drivenController = [hub, id = viewer->device_->id, viewerID] {
        auto driving = hub->drivers.find(id);
        return driving != hub->drivers.end() && driving->second == viewerID
                   ? hub->directory().controller(id)
                   : std::shared_ptr<DeviceController>();
    };
    auto controller = co_await viewer->onMain(std::move(drivenController));
    if (!controller) {
        if (viewer->driver_ == "you") {
            viewer->fail("This device has no input path here yet.");
        }
        co_return;
    }
    try {
        // Each call is awaited to its end, so the next command starts only when this one has
        // finished or thrown. A failure is told to the page and the loop goes on.
        switch (command.kind) {
        case WebInputCommand::Kind::gesture:
            co_await controller->perform(std::move(command.gesture));
            break;
        case WebInputCommand::Kind::press:
            co_await controller->press(command.key);
            break;
        case WebInputCommand::Kind::type:
            co_await controller->type(std::move(command.text));
            break;
        }
    } catch (const std::exception& failure) {
        viewer->fail(failure.what());
    }
}

// Takes the queue's commands in order until the page closes; a command finds the session gone
// only after it closed, and is then dropped.
boost::asio::awaitable<void> inputLoop(std::weak_ptr<WebViewer> weak, std::shared_ptr<WebInputQueue> queue,
                                       std::stop_token stop) {
    std::stop_callback finishOnStop(stop, [queue] { queue->finish(); });
    while (auto command = co_await queue->take()) {
        // The viewer is held for one command at a time, so a loop waiting on an empty queue
        // doesn't keep it alive.
        if (auto viewer = weak.lock()) {
            co_await runInput(std::move(viewer), std::move(*command));
        }
    }
}

} // namespace

void WebViewer::startInput() {
    inputQueue_ = std::make_shared<WebInputQueue>();
    spawn(inputLoop(weak_from_this(), inputQueue_, inputStop_.get_token()), "browser viewer input");
}

boost::asio::awaitable<void> WebViewer::takeOver() {
    auto self = shared_from_this();
    if (!device_ || phase_ != "live" || isAsking_) {
        co_return;
    }
    // A refusal at 0 s drops a request at 3 s, while one at 5 s asks again. controlDenied_ is
    // needed because subscribe() sets askedAt_ too: a view question answered a moment ago must not
    // count as a refusal of control.
    if (askedAt_ && driver_ == "none" && controlDenied_ && clock().now() - *askedAt_ < controlRefusalQuiet) {
        co_return;
    }
    const WebDevice device = *device_;
    auto hub = hub_;
    // subscribe() uses the same flag, so a page never has a view question and a control question
    // open together.
    AskingTurn turn(isAsking_);
    const bool allowed = co_await askPerson(device, WebAccess::control);
    turn.end();
    askedAt_ = clock().now();
    controlDenied_ = !allowed;
    // The wait for the person can be long. Consent given for one device must not carry over to
    // another that the page has moved to meanwhile.
    if (isClosed_ || device_ != device || phase_ != "live") {
        co_return;
    }
    if (!allowed) {
        fail("Control wasn't allowed.");
        co_return;
    }
    const auto viewer = viewerID_;
    auto takeOver = [hub, id = device.id, viewer] { hub->takeOver(id, viewer); };
    co_await onMain(std::move(takeOver));
}

boost::asio::awaitable<void> WebViewer::releaseControl() {
    if (device_) {
        auto hub = hub_;
        const auto viewer = viewerID_;
        auto release = [hub, id = device_->id, viewer] { hub->release(id, viewer); };
        co_await onMain(std::move(release));
    }
}

// Checks a message and queues it without waiting for the device. runInput() checks the driver
// again when the command's turn comes, since control can change hands in between.
boost::asio::awaitable<void> WebViewer::input(const WebInbound& message) {
    if (driver_ != "you") {
        co_return;
    }
    WebInputCommand command;
    if (message.type == "gesture") {
        auto gesture = WebInput::gesture(message.samples);
        if (!gesture) {
            fail("That gesture couldn't be used.");
            co_return;
        }
        command = {.kind = WebInputCommand::Kind::gesture, .gesture = std::move(*gesture)};
    } else if (message.type == "press") {
        if (!message.key) {
            co_return;
        }
        command = {.kind = WebInputCommand::Kind::press, .key = *message.key};
    } else if (message.type == "type") {
        auto text = WebInput::typedText(message.text);
        if (!text) {
            fail("That text is too long to type at once.");
            co_return;
        }
        command = {.kind = WebInputCommand::Kind::type, .text = std::move(*text)};
    } else {
        co_return;
    }
    // Until startInput() has made the queue, commands are dropped.
    if (inputQueue_) {
        inputQueue_->push(std::move(command));
    }
}

} // namespace obrisk
