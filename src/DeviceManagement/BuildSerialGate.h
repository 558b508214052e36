#pragma once

// What project builds share: the values a build reports, and the one process-wide gate that lets
// a single device build (or a developer-cache clear) run at a time.
//
//   co_await BuildSerialGate::shared().acquire(stop);   // first come, first served; Cancelled when stopped
//   ... the guarded work ...
//   BuildSerialGate::shared().release();                 // exactly once per successful acquire, on every
//   path
//
// A holder that is stopped at the very moment it is handed the gate may still get it; it then
// holds the gate and must release it.
// Moderately heavy: pulls Boost.Asio's awaitable.

#include "DeviceManagement/ManagedPlatform.h"

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace obrisk {

struct BuildProject {
    enum class Kind { xcodeWorkspace, xcodeProject, gradle };

    std::string url; // file URL
    Kind kind = Kind::gradle;
    std::vector<std::string> selections;
    std::optional<std::string> unavailableReason;

    bool operator==(const BuildProject&) const = default;
};

std::string_view rawValue(BuildProject::Kind kind) noexcept;
std::optional<BuildProject::Kind> buildProjectKind(std::string_view raw) noexcept;

enum class BuildPhase { preparing, building, resolvingArtifact, installing, launching };

std::string_view rawValue(BuildPhase phase) noexcept;
std::optional<BuildPhase> buildPhase(std::string_view raw) noexcept;

struct BuildArtifact {
    std::string file; // file URL of the .app bundle or .apk
    std::string identifier;
    ManagedPlatform platform = ManagedPlatform::android("");

    bool operator==(const BuildArtifact&) const = default;
};

struct BuildLogLine {
    std::string text;
    bool operator==(const BuildLogLine&) const = default;
};

// A phase entered, one line of the build tool's output, or the artifact of a finished run.
using BuildEvent = std::variant<BuildPhase, BuildLogLine, BuildArtifact>;

struct BuildCompletion {
    bool interruptedDeviceWork = false;
    bool operator==(const BuildCompletion&) const = default;
};

class BuildSerialGate {
public:
    // The one gate of the process, made on first use.
    static BuildSerialGate& shared();

    BuildSerialGate() = default;
    BuildSerialGate(const BuildSerialGate&) = delete;
    BuildSerialGate& operator=(const BuildSerialGate&) = delete;

    // Returns holding the gate; throws Cancelled (without holding it) when `stop` is requested
    // before or while waiting. A free gate is taken without suspending.
    boost::asio::awaitable<void> acquire(std::stop_token stop = {});
    // Hands the gate to the longest waiter, or frees it. Never fails; releasing a free gate
    // leaves it free.
    void release();

    bool occupied() const;
    std::size_t waiting() const;

private:
    struct Waiter;
    void cancel(std::uint64_t id);

    mutable std::mutex mutex_;
    bool occupied_ = false;
    std::uint64_t nextID_ = 1;
    std::deque<std::shared_ptr<Waiter>> waiters_;
};

} // namespace obrisk
