#include "Devices/Common/ErrorText.h"

namespace obrisk {

std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error";
    }
}

std::string oneLine(const std::string& text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            line += ". ";
        } else {
            line += c;
        }
    }
    return line;
}

} // namespace obrisk
