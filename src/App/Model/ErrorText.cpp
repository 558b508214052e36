/*
 * Turns a caught exception into text, with a fixed phrase for one not derived from std::exception;
 * the pointer must not be null.
 */
#include "App/Model/ErrorText.h"

#include "App/Shell/StageCopy.h"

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
    return StageCopy::oneLine(text);
}

} // namespace obrisk
