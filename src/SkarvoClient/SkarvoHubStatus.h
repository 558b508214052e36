#pragma once

// What a probe of the hub's port found: the hub, nothing at all, or some other service (with a
// sentence for the person). Light header.

#include <string>

namespace obrisk {

struct SkarvoHubStatus {
    enum class Kind { running, absent, wrongService };
    Kind kind = Kind::absent;
    std::string message; // only for wrongService

    static SkarvoHubStatus running() { return {Kind::running, {}}; }
    static SkarvoHubStatus absent() { return {Kind::absent, {}}; }
    static SkarvoHubStatus wrongService(std::string message) {
        return {Kind::wrongService, std::move(message)};
    }

    friend bool operator==(const SkarvoHubStatus&, const SkarvoHubStatus&) = default;
};

} // namespace obrisk
