#pragma once

// Why Wi-Fi pairing failed, as the person reads it. Two failures are equal when their cases are, and
// for `other` when their texts are too.
//
//   throw WifiFailure(WifiFailure::Case::storage);
//   WifiFailure failure = WifiFailure::fromBridge(output);   // a failed bridge run's output
//   label.setText(failure.message());

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace obrisk {

class WifiFailure : public std::exception {
public:
    enum class Case : std::uint8_t {
        storage,
        noCable,
        trustDeclined,
        developerMode,
        // Derived by the guide from what it sees, never thrown.
        sameNetwork,
        localNetworkDenied,
        bridgeMissing,
        // Carries its own text.
        other,
    };

    explicit WifiFailure(Case which);
    static WifiFailure other(std::string text);

    // What a failed bridge run's output says went wrong: a cable, developer mode or trust hint, in
    // that order of precedence, else the output itself, trimmed and cut to 200 characters.
    static WifiFailure fromBridge(std::string_view output);

    Case which() const noexcept { return case_; }
    const std::string& message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

    friend bool operator==(const WifiFailure& a, const WifiFailure& b) noexcept {
        return a.case_ == b.case_ && a.message_ == b.message_;
    }

private:
    WifiFailure(Case which, std::string message) : case_(which), message_(std::move(message)) { }

    Case case_;
    std::string message_;
};

} // namespace obrisk
