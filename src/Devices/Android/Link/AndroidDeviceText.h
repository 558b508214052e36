#pragma once

// Small rules shared by the Android controller's companions: how numbers are written into
// device commands, the short random tags of staging files and notifications, and the text form of an error
// placed after a leading sentence.

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

class ControlError;

namespace androiddevicetext {

// The shortest decimal text that reads back as the same double, with ".0" on whole numbers
// (2 is "2.0", 0.5 is "0.5", 0.0001 is "0.0001"), in exponent form only below 0.0001 in magnitude
// (0.00001 is "1e-05") and, as the JSON writer does, from 1e16 on.
std::string numberText(double value);
// The first eight upper-case hexadecimal digits of a fresh random UUID.
std::string shortTag();
// Runs one step of a restore and tells whether it succeeded; its error is dropped, so the restore
// goes on with its next step and keeps the record for a later try.
template <class T>
boost::asio::awaitable<bool> succeeded(boost::asio::awaitable<T> step) {
    bool done = false;
    try {
        co_await std::move(step);
        done = true;
    } catch (...) { }
    co_return done;
}
// A bridge command's arguments. Built outside the coroutines that pass them on: GCC 12 cannot keep a
// braced list of literals alive across a suspension.
template <class... Words>
std::vector<std::string> words(const Words&... each) {
    return {std::string(each)...};
}
// The case name and, in parentheses, the message as a quoted literal: failed("no \"mock\"").
std::string describe(const ControlError& error);

} // namespace androiddevicetext
} // namespace obrisk
