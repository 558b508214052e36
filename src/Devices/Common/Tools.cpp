#include "Devices/Common/Tools.h"

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/ProcessPump.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/Await.h"
#include "Runtime/Environment.h"
#include "Runtime/Offload.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk {

namespace toolsDetail {

// The first `count` user-perceived characters of a UTF-8 text.
std::string firstCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count) {
        return text;
    }
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(text);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::BreakIterator> characters(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) {
        return text.substr(0, count);
    }
    characters->setText(unicode);
    std::int32_t end = characters->first();
    for (std::size_t seen = 0; seen < count; ++seen) {
        std::int32_t next = characters->next();
        if (next == icu::BreakIterator::DONE) {
            return text;
        }
        end = next;
    }
    std::string cut;
    unicode.tempSubString(0, end).toUTF8String(cut);
    return cut;
}

bool isExecutableFile(const std::filesystem::path& path) {
    struct stat info { };
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Terminates a running child once: SIGTERM to its group, SIGKILL two seconds later.
struct Termination {
    Termination(std::shared_ptr<ProcessPump> child, Clock& clock) : child(std::move(child)), clock(clock) { }

    void begin() {
        if (started.exchange(true)) {
            return;
        }
        child->signalGroup(SIGTERM);
        auto self = child;
        clock.sleepAsync(Tools::killGrace, timers.get_token(), [self](bool elapsed) {
            if (elapsed) {
                self->signalGroup(SIGKILL);
            }
        });
    }

    std::shared_ptr<ProcessPump> child;
    Clock& clock;
    std::atomic<bool> started{false};
    std::stop_source timers;
};

struct RunOutcome {
    std::string standardOutput;
    std::string standardError;
    ProcessPump::Exit exit;
    std::exception_ptr error;
};

RunOutcome runChild(const ProcessPump::Launch& launch, Clock& clock, Clock::Duration timeout,
                    const std::stop_token& stop) {
    RunOutcome outcome;
    try {
        auto termination = std::make_shared<Termination>(std::make_shared<ProcessPump>(launch, clock), clock);
        clock.sleepAsync(timeout, termination->timers.get_token(), [termination](bool elapsed) {
            if (elapsed) {
                termination->begin();
            }
        });
        std::stop_callback onCancel(stop, [termination] { termination->begin(); });
        auto keep = [](std::string& into, std::string_view bytes) {
            if (into.size() < Tools::outputLimit) {
                into.append(bytes.substr(0, Tools::outputLimit - into.size()));
            }
        };
        try {
            outcome.exit = termination->child->pump(
                [&](ProcessPump::Stream stream, std::string_view bytes) {
                    keep(stream == ProcessPump::Stream::standardOutput ? outcome.standardOutput
                                                                       : outcome.standardError,
                         bytes);
                },
                [] {});
        } catch (...) {
            termination->timers.request_stop();
            termination->child->killAndReap();
            throw;
        }
        termination->timers.request_stop();
        termination->child->reap();
    } catch (...) {
        outcome.error = std::current_exception();
    }
    return outcome;
}

} // namespace toolsDetail

Tools::Failure::Failure(std::string tool, std::int32_t status, std::string output, bool wasSignalled)
    : tool_(std::move(tool)), status_(status), output_(std::move(output)), wasSignalled_(wasSignalled) {
    message_ = fmt::format("{} exited {}: {}", tool_, status_,
                           toolsDetail::firstCharacters(output_, messageOutputCharacters));
}

struct Tools::Hooks {
    mutable std::mutex mutex;
    ArgumentRewrite adbRewrite;
    std::atomic<std::size_t> running{0};
};

Tools::Tools(ToolPaths paths, Clock& clock)
    : paths_(std::move(paths)), clock_(clock), hooks_(std::make_shared<Hooks>()) { }

Tools::~Tools() = default;

Tools& Tools::shared() {
    static Tools* tools = [] {
        auto* made = new Tools(ToolPaths::forProcess());
        // The process's phone routes decide which transport "-s <serial>" reaches.
        made->setAdbRewrite([](std::vector<std::string> arguments) {
            return AdbRoutes::shared().rewrite(std::move(arguments));
        });
        return made;
    }();
    return *tools;
}

std::size_t Tools::runningCount() const {
    return hooks_->running.load();
}

void Tools::setAdbRewrite(ArgumentRewrite rewrite) {
    std::lock_guard lock(hooks_->mutex);
    hooks_->adbRewrite = std::move(rewrite);
}

boost::asio::awaitable<std::string> Tools::run(std::filesystem::path executable,
                                               std::vector<std::string> arguments, Clock::Duration timeout,
                                               std::optional<Environment> environment,
                                               std::stop_token stop) const {
    using namespace toolsDetail;
    if (!isExecutableFile(executable)) {
        throw BackendFailure::unavailable(executable.string() + " is not installed.");
    }
    if (executable.string() == paths_.adb.string()) {
        ArgumentRewrite rewrite;
        {
            std::lock_guard lock(hooks_->mutex);
            rewrite = hooks_->adbRewrite;
        }
        if (rewrite) {
            arguments = rewrite(std::move(arguments));
        }
    }
    ProcessPump::Launch launch{executable.string(), std::move(arguments), std::nullopt, processEnvironment()};
    if (environment) {
        for (auto& [key, value] : *environment) {
            launch.environment[key] = value;
        }
    }
    Clock* clock = &clock_;
    std::shared_ptr<Hooks> hooks = hooks_;
    auto start = [launch, clock, hooks, timeout, stop](Resolver<std::shared_ptr<RunOutcome>> resolve) {
        ++hooks->running;
        offloadDetached(
            [launch, clock, hooks, timeout, stop, resolve = std::move(resolve)] {
                auto outcome = std::make_shared<RunOutcome>(runChild(launch, *clock, timeout, stop));
                // Counted out only once the answer is on its loop: a quitting app waits for the count
                // before its loop goes.
                resolve(std::move(outcome));
                --hooks->running;
            },
            "tool.run");
    };
    std::shared_ptr<RunOutcome> outcome = co_await awaitCallback<std::shared_ptr<RunOutcome>>(start);
    if (outcome->error) {
        std::rethrow_exception(outcome->error);
    }
    if (outcome->exit.code == 0 && !outcome->exit.signalled) {
        co_return decodeUtf8Lossy(outcome->standardOutput);
    }
    throw Failure(executable.filename().string(), outcome->exit.code,
                  decodeUtf8Lossy(outcome->standardError) + decodeUtf8Lossy(outcome->standardOutput),
                  outcome->exit.signalled);
}

} // namespace obrisk
