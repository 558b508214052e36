#pragma once

// Errors of the agent: a kind and a message, with the operating system's error number kept for
// display ("<description> (os error N)").

#include <cerrno>
#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace obrisk::agent {

enum class ErrorKind {
    other,
    unsupported, // a framework interface is missing or not accessible
    invalidData,
    unexpectedEof,
    timedOut,
    interrupted,
    wouldBlock,
    writeZero,
    system, // any other operating-system error
};

struct Error {
    ErrorKind kind = ErrorKind::other;
    std::string message;
    int osCode = 0; // errno when the error came from the system

    static Error make(ErrorKind kind, std::string message) { return Error{kind, std::move(message), 0}; }
    static Error fromErrno(int code);
    static Error lastOs() { return fromErrno(errno); }
    std::string text() const;
};

// Success (no value) or the first error.
using Status = std::optional<Error>;

template <class T>
class Result {
public:
    Result(T value) : v_(std::move(value)) { }
    Result(Error error) : v_(std::move(error)) { }
    bool ok() const { return v_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(v_); }
    const T& value() const { return std::get<0>(v_); }
    Error& error() { return std::get<1>(v_); }
    const Error& error() const { return std::get<1>(v_); }

private:
    std::variant<T, Error> v_;
};

} // namespace obrisk::agent
