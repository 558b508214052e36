#include "Devices/Common/Tools.h"

#include "DeviceManagement/AdbRoutes.h"
#include "DeviceManagement/BackendFailure.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/ChildProcess.h"
#include "Runtime/Offload.h"

#include <unicode/brkiter.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include <atomic>
#include <memory>
#include <mutex>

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

struct RunOutcome {
    std::string standardOutput;
    std::string standardError;
    ChildProcess::Exit exit;
};

RunOutcome runChild(const ChildProcess::Launch& launch, Clock& clock, Clock::Duration timeout,
                    const std::stop_token& stop) {
    RunOutcome outcome;
    // Shared with the time-out and the cancellation, which may still be running as the run ends.
    auto child = std::make_shared<ChildProcess>(launch, clock);
    std::stop_source timers;
    clock.sleepAsync(timeout, timers.get_token(), [child](bool elapsed) {
        if (elapsed) {
            child->terminate(Tools::killGrace);
        }
    });
    std::stop_callback onCancel(stop, [child] { child->terminate(Tools::killGrace); });
    auto keep = [](std::string& into, std::string_view bytes) {
        if (into.size() < Tools::outputLimit) {
            into.append(bytes.substr(0, Tools::outputLimit - into.size()));
        }
    };
    try {
        outcome.exit = child->pump(
            [&](ChildProcess::Stream stream, std::string_view bytes) {
                keep(stream == ChildProcess::Stream::standardOutput ? outcome.standardOutput
                                                                    : outcome.standardError,
                     bytes);
            },
            [] {});
    } catch (...) {
        timers.request_stop();
        child->killAndReap();
        throw;
    }
    timers.request_stop();
    child->reap();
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

bool Tools::installed(const std::filesystem::path& executable) {
    return toolsDetail::isExecutableFile(executable);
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
    ChildProcess::Launch launch{
        .executable = executable.string(), .arguments = std::move(arguments), .ownGroup = true};
    if (environment) {
        for (auto& [key, value] : *environment) {
            launch.environment[key] = value;
        }
    }
    // Counted out only once the answer is back on the caller's loop (or the waiting coroutine is
    // gone): a quitting app waits for the count before its loop goes.
    struct Counted {
        std::shared_ptr<Hooks> hooks;
        ~Counted() { --hooks->running; }
    } counted{hooks_};
    ++hooks_->running;
    // The run blocks: it goes to the blocking pool while this coroutine waits. Named, not a
    // temporary inside co_await.
    auto outcome = std::make_shared<RunOutcome>();
    std::function<void()> job = [launch, clock = &clock_, timeout, stop, outcome] {
        *outcome = runChild(launch, *clock, timeout, stop);
    };
    co_await offload(std::move(job), "tool.run");
    if (outcome->exit.status == 0 && !outcome->exit.wasSignalled) {
        co_return decodeUtf8Lossy(outcome->standardOutput);
    }
    throw Failure(executable.filename().string(), outcome->exit.status,
                  decodeUtf8Lossy(outcome->standardError) + decodeUtf8Lossy(outcome->standardOutput),
                  outcome->exit.wasSignalled);
}

} // namespace obrisk
