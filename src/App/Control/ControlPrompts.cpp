#include "App/Control/ControlPrompts.h"

#include "Runtime/Actor.h"

#include <boost/asio/post.hpp>

#include <algorithm>

namespace obrisk {

ControlPrompts::ControlPrompts(std::shared_ptr<ControlGrants> grants, AlertPresenter& presenter,
                               Executor main, bool selfTest)
    : grants_(std::move(grants)), presenter_(presenter), main_(std::move(main)), selfTest_(selfTest) { }

void ControlPrompts::addMenuItem(bool isOn) {
    menuItem_ = presenter_.addMenuItem(std::string(menuTitle), isOn, [this] { toggleAllowAll(); });
}

boost::asio::awaitable<void> ControlPrompts::attach(Settings& settings) {
    std::weak_ptr<ControlPrompts> weak = weak_from_this();
    Executor main = main_;
    // Each callback comes on the grants' strand and only hands its work to the main executor.
    auto onMain = [weak, main](std::function<void(ControlPrompts&)> work) {
        boost::asio::post(main, [weak, work = std::move(work)] {
            if (auto prompts = weak.lock()) {
                work(*prompts);
            }
        });
    };
    auto allowAllChanged = [onMain, &settings](bool allow) {
        onMain([&settings, allow](ControlPrompts& prompts) {
            settings.setValue(allowAllKey, allow);
            prompts.setMenuItemOn(allow);
        });
    };
    co_await grants_->setAllowAllChange(allowAllChanged);
    auto present = [onMain](const ControlGrants::Request& request) {
        onMain([request](ControlPrompts& prompts) { prompts.present(request); });
    };
    auto dismiss = [onMain](const std::string& id) {
        onMain([id](ControlPrompts& prompts) { prompts.dismiss(id); });
    };
    co_await grants_->setPresenter(present, dismiss);
}

void ControlPrompts::setMenuItemOn(bool on) {
    if (auto item = menuItem_.lock()) {
        item->setChecked(on);
    }
}

namespace {

// The label an agent gets before it names itself opens a sentence ("An agent (pid 42)"); inside
// one its article is lower case. A name the agent gave stands as it was given.
std::string inSentence(const std::string& client) {
    constexpr std::string_view unnamed = "An agent";
    if (client.starts_with(unnamed) && (client.size() == unnamed.size() || client[unnamed.size()] == ' ')) {
        return "an" + client.substr(2);
    }
    return client;
}

// The device as the device list names it: an emulator by its AVD name with spaces for underscores.
std::string shownName(const ControlDevice& device) {
    std::string name = device.name;
    if (device.kind == ControlDeviceKind::emulator) {
        std::replace(name.begin(), name.end(), '_', ' ');
    }
    return name;
}

// Only a plain request for a simulator or an emulator may be answered for every one of them; an
// erase and a project build are asked each time.
bool offersAllowAllVirtual(const ControlGrants::Request& request) {
    return !request.isErase && request.project.empty() && request.device.isVirtual();
}

} // namespace

AlertRequest ControlPrompts::alertFor(const ControlGrants::Request& request, bool selfTest) {
    AlertRequest alert;
    alert.id = request.id;
    const std::string name = shownName(request.device);
    const std::string client = inSentence(request.client);
    if (!request.project.empty()) {
        alert.title = "Let " + client + " build and run a project on " + name + "?";
        alert.body = request.project +
                     " isn't in a folder you added to the Build panel. Building runs the project's own "
                     "build scripts on this computer. You'll be asked each time.";
    } else if (request.isErase) {
        alert.title = "Let " + client + " erase " + name + "?";
        alert.body = "Everything on this simulator is deleted.";
    } else {
        alert.title = "Let " + client + " control " + name + "?";
        alert.body =
            request.device.isVirtual()
                ? "It can see the screen and use the device until it closes it."
                : "It can see this phone's screen, including anything personal on it, and touch it, until "
                  "it closes it. You'll be asked each time.";
    }
    alert.buttons = {"Don't Allow", "Allow"};
    if (offersAllowAllVirtual(request)) {
        alert.buttons.push_back("Allow All Simulators and Emulators");
    }
    alert.behindOtherWindows = selfTest;
    return alert;
}

std::vector<ControlGrants::Answer> ControlPrompts::answersFor(const ControlGrants::Request& request) {
    std::vector<ControlGrants::Answer> answers{ControlGrants::Answer::deny, ControlGrants::Answer::allow};
    if (offersAllowAllVirtual(request)) {
        answers.push_back(ControlGrants::Answer::allowAllVirtual);
    }
    return answers;
}

void ControlPrompts::present(const ControlGrants::Request& request) {
    if (open_.contains(request.id)) {
        return;
    }
    open_.emplace(request.id, answersFor(request));
    std::string id = request.id;
    presenter_.show(alertFor(request, selfTest_), [this, id](std::size_t button) { choose(id, button); });
}

void ControlPrompts::dismiss(const std::string& id) {
    if (open_.erase(id) > 0) {
        presenter_.close(id);
    }
}

void ControlPrompts::choose(const std::string& id, std::size_t button) {
    auto found = open_.find(id);
    if (found == open_.end() || button >= found->second.size()) {
        return;
    }
    ControlGrants::Answer answer = found->second[button];
    // The alert goes at once, however long the grants take to take the answer.
    dismiss(id);
    spawnDetached(main_, grants_->answer(id, answer), "consent answer");
}

void ControlPrompts::refuseOpen() {
    std::vector<std::string> ids;
    for (const auto& entry : open_) {
        ids.push_back(entry.first);
    }
    for (const std::string& id : ids) {
        dismiss(id);
        spawnDetached(main_, grants_->answer(id, ControlGrants::Answer::deny), "consent answer");
    }
}

void ControlPrompts::toggleAllowAll() {
    auto item = menuItem_.lock();
    bool allow = !(item && item->isChecked());
    // The check mark changes only when the grants report the new setting.
    spawnDetached(main_, grants_->setAllowAllVirtual(allow), "allow-all switch");
}

} // namespace obrisk
