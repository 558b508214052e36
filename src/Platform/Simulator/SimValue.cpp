#include "Platform/Simulator/SimValue.h"

#include "Runtime/Text.h"

#include <cmath>
#include <random>
#include <utility>

namespace obrisk {

namespace {

std::string uuidText(const SimUUID& uuid, const char* digits) {
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < uuid.bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        text.push_back(digits[uuid.bytes[i] >> 4]);
        text.push_back(digits[uuid.bytes[i] & 0x0f]);
    }
    return text;
}

} // namespace

std::string SimUUID::text() const {
    return uuidText(*this, "0123456789ABCDEF");
}

std::string SimUUID::lowerText() const {
    return uuidText(*this, "0123456789abcdef");
}

std::optional<SimUUID> SimUUID::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    SimUUID uuid;
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') {
                return std::nullopt;
            }
            ++i;
            continue;
        }
        int high = text::hexDigitValue(text[i]);
        int low = text::hexDigitValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
        i += 2;
    }
    return uuid;
}

SimUUID SimUUID::random() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    SimUUID uuid;
    for (std::size_t i = 0; i < uuid.bytes.size(); i += 8) {
        std::uint64_t word = generator();
        for (std::size_t j = 0; j < 8; ++j) {
            uuid.bytes[i + j] = static_cast<std::uint8_t>(word >> (8 * j));
        }
    }
    uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
    uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
    return uuid;
}

std::optional<bool> SimValue::asBool() const {
    if (auto value = std::get_if<bool>(&value_)) {
        return *value;
    }
    if (auto value = std::get_if<std::int64_t>(&value_)) {
        return *value != 0;
    }
    return std::nullopt;
}

std::optional<std::int64_t> SimValue::asInteger() const {
    if (auto value = std::get_if<std::int64_t>(&value_)) {
        return *value;
    }
    if (auto value = std::get_if<bool>(&value_)) {
        return *value ? 1 : 0;
    }
    if (auto value = std::get_if<double>(&value_)) {
        if (std::isfinite(*value) && std::fabs(*value) < 9.2e18) {
            return static_cast<std::int64_t>(std::trunc(*value));
        }
    }
    return std::nullopt;
}

std::optional<double> SimValue::asNumber() const {
    if (auto value = std::get_if<double>(&value_)) {
        return *value;
    }
    if (auto value = std::get_if<std::int64_t>(&value_)) {
        return static_cast<double>(*value);
    }
    if (auto value = std::get_if<bool>(&value_)) {
        return *value ? 1.0 : 0.0;
    }
    return std::nullopt;
}

const SimValue* SimValue::find(std::string_view key) const& noexcept {
    auto dictionary = asDictionary();
    if (!dictionary) {
        return nullptr;
    }
    for (const auto& [name, value] : *dictionary) {
        if (name == key) {
            return &value;
        }
    }
    return nullptr;
}

SimValue* SimValue::find(std::string_view key) & noexcept {
    return const_cast<SimValue*>(std::as_const(*this).find(key));
}

} // namespace obrisk
