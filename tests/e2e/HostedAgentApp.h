#pragma once

// The app's model and agent control hosted in this process, on a main loop of their own, with a
// person at the screen who allows every agent that asks. The headless app refuses an agent a
// physical phone (it asks the person first, and nobody is there); this host lets the built
// command-line tool, run as a process of its own against the real control socket, drive one.
//
//   setHome(home.environment(...));      // the process's home, before anything reads its paths
//   HostedAgentApp app(useBuiltAgentFiles);   // serving once constructed
//   runChild(bin("obrisk-devices"), {"tap", "android:SERIAL", "--x", "0.5", "--y", "0.5"}, ...);
//   app.person().asked();                // the consent alerts the person answered
//
// The app reads its folders and tools from this process's environment, once per process: every
// host of one process shares one home.

#include "App/Android/AndroidBackendMakers.h"
#include "App/Control/AgentControl.h"
#include "App/Control/AlertPresenter.h"
#include "App/Model/Coordinator/DevicesModel.h"
#include "App/Model/Inventory/InventoryModel.h"
#include "App/Model/Sessions/SessionTeardown.h"
#include "App/Shell/Main/AppModelParts.h"
#include "Devices/Common/Tools.h"
#include "Runtime/Actor.h"
#include "Runtime/Executors.h"
#include "Runtime/MainExecutor.h"
#include "Runtime/Settings.h"

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace obrisk::testing {

// Sets this process's environment from "NAME=value" pairs.
inline void setHome(const std::vector<std::string>& environment) {
    for (const std::string& pair : environment) {
        std::size_t equals = pair.find('=');
        ::setenv(pair.substr(0, equals).c_str(), pair.substr(equals + 1).c_str(), 1);
    }
}

// The person, scripted: every consent alert is answered "Allow", and an agent's request for help
// "Done" unless told to leave them, on the main loop's next turn (the answer never reaches the
// prompts from inside their own call). Thread-safe to read.
class AllowingPerson final : public AlertPresenter {
public:
    explicit AllowingPerson(MainExecutor& main) : main_(main) { }

    void show(AlertRequest alert, Pressed pressed) override {
        auto allow = std::find(alert.buttons.begin(), alert.buttons.end(), "Allow");
        std::lock_guard lock(mutex_);
        if (allow == alert.buttons.end() && answersHelp_) {
            allow = std::find(alert.buttons.begin(), alert.buttons.end(), "Done");
        }
        asked_.push_back(alert.title);
        shownIDs_.push_back(alert.id);
        if (allow != alert.buttons.end()) {
            main_.post([pressed = std::move(pressed), button = std::size_t(allow - alert.buttons.begin())] {
                pressed(button);
            });
        }
    }
    void close(const std::string& id) override {
        std::lock_guard lock(mutex_);
        closedIDs_.insert(id);
    }
    std::shared_ptr<CheckMenuItem> addMenuItem(std::string, bool, std::function<void()>) override {
        return nullptr;
    }

    // The titles of the alerts shown, in order.
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    // From now on requests for help are answered, or left showing until the app takes them down.
    void answerHelp(bool answers) {
        std::lock_guard lock(mutex_);
        answersHelp_ = answers;
    }
    // The id of the alert shown last ("" before any), and whether the app has taken an alert down.
    std::string lastShownID() const {
        std::lock_guard lock(mutex_);
        return shownIDs_.empty() ? std::string() : shownIDs_.back();
    }
    bool wasTakenDown(const std::string& id) const {
        std::lock_guard lock(mutex_);
        return closedIDs_.contains(id);
    }

private:
    MainExecutor& main_;
    mutable std::mutex mutex_;
    std::vector<std::string> asked_;
    std::vector<std::string> shownIDs_;
    std::set<std::string> closedIDs_;
    bool answersHelp_ = true;
};

// The hosted app finds the agent's files where the built app has them (<bin>/resources/agent).
inline void useBuiltAgentFiles(AppModelParts::Options& options) {
    options.android = [](AndroidBackendOptions& android) {
        android.resources = std::filesystem::path(OBRISK_BIN_DIR) / "resources";
    };
}

class HostedAgentApp {
public:
    // Binds what the caller chooses of the app's parts (where the agent's files are, for one) before
    // they are made.
    using Configure = std::function<void(AppModelParts::Options&)>;

    // Starts the app's parts on their own thread and returns once the control socket serves; throws
    // std::runtime_error when it cannot be served.
    explicit HostedAgentApp(Configure configure = {}) {
        std::promise<bool> serving;
        std::future<bool> served = serving.get_future();
        thread_ = std::thread([this, configure = std::move(configure),
                               serving = std::move(serving)]() mutable { run(configure, serving); });
        if (!served.get()) {
            thread_.join();
            throw std::runtime_error("the hosted app could not serve its control socket");
        }
    }

    // Quits as the app does: lingering leases go, device work stops, every session disconnects.
    ~HostedAgentApp() {
        if (thread_.joinable()) {
            requestQuit();
            thread_.join();
        }
    }

    // Runs the app's main loop on this thread, and `drive` on a thread of its own once the control
    // socket serves; the app quits once `drive` returns, and its failure is thrown here. For a test
    // that shows Qt's widgets on the app's loop: Qt's application belongs on the thread the process
    // started with, and one made on another thread leaves Qt's own clean-up at exit reaching that
    // thread's data after it went.
    static void hostHere(Configure configure, const std::function<void(HostedAgentApp&)>& drive) {
        HostedAgentApp app(Here{});
        std::promise<bool> serving;
        std::future<bool> served = serving.get_future();
        std::exception_ptr failure;
        bool started = false;
        std::thread driving([&] {
            started = served.get();
            if (!started) {
                return;
            }
            try {
                drive(app);
            } catch (...) {
                failure = std::current_exception();
            }
            app.requestQuit();
        });
        app.run(configure, serving);
        driving.join();
        if (failure) {
            std::rethrow_exception(failure);
        }
        if (!started) {
            throw std::runtime_error("the hosted app could not serve its control socket");
        }
    }
    HostedAgentApp(const HostedAgentApp&) = delete;
    HostedAgentApp& operator=(const HostedAgentApp&) = delete;

    AllowingPerson& person() const { return *person_; }
    // The main loop's executor, for what runs there on the app's behalf.
    Executor mainExecutor() const { return main_->executor(); }

    // Runs `work` with the app's parts on its main loop, as a view of the app would, and waits for
    // it; its failure is thrown here.
    template <class Work>
    auto onMain(Work work) -> decltype(work(std::declval<AppModelParts&>())) {
        using Result = decltype(work(*model_));
        std::promise<Result> done;
        main_->post([&] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    work(*model_);
                    done.set_value();
                } else {
                    done.set_value(work(*model_));
                }
            } catch (...) {
                done.set_exception(std::current_exception());
            }
        });
        return done.get_future().get();
    }

private:
    struct Here { };
    explicit HostedAgentApp(Here) { }

    void requestQuit() {
        main_->post([this] { spawnDetached(main_->executor(), quit(), "hosted app's quit"); });
    }

    void run(const Configure& configure, std::promise<bool>& serving) {
        // Made first, so it goes last: tasks the loop drops at its end hold strands on these threads.
        ExecutorPool controlThreads(AgentControl::controlThreads);
        LoopMainExecutor main;
        MemorySettings settings;
        AllowingPerson person(main);
        {
            AppModelParts::Options options{
                .headless = false, .presenter = &person, .anyWindowVisible = [] { return true; }};
            if (configure) {
                configure(options);
            }
            AppModelParts model(main, settings, controlThreads.executor(), std::move(options));
            main_ = &main;
            person_ = &person;
            model_ = &model;
            model.devices().inventory().startRefreshing();
            bool started = model.control().start();
            serving.set_value(started);
            if (!started) {
                return;
            }
            main.run();
            // Tools still running for the model answer onto this loop from their own threads, and the
            // model's reads take their last steps on it.
            main.runUntil(
                [&model] { return Tools::shared().runningCount() == 0 && !model.devices().isBusy(); },
                std::chrono::seconds(5));
        }
    }

    boost::asio::awaitable<void> quit() {
        co_await model_->control().releaseLingering();
        model_->control().stop();
        co_await model_->devices().teardown().disconnectAll();
        main_->post([this] { main_->stop(); });
    }

    std::thread thread_;
    LoopMainExecutor* main_ = nullptr;
    AllowingPerson* person_ = nullptr;
    AppModelParts* model_ = nullptr;
};

} // namespace obrisk::testing
