#pragma once

// Why a relay could not start, in a sentence for the person. Light header.

#include <optional>
#include <stdexcept>
#include <string>

namespace obrisk {

struct RelayFailure : std::runtime_error {
    static constexpr const char* noFreePort = "No free port for the Skarvo relay.";
    static constexpr const char* stopped = "The Skarvo relay has stopped.";

    explicit RelayFailure(const std::string& text) : std::runtime_error(text), errorDescription(text) { }
    std::optional<std::string> errorDescription;
};

} // namespace obrisk
