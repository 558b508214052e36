#pragma once

// Texts of the rules, as the toolkit takes them.

#include <QString>

#include <string_view>

namespace obrisk {

inline QString viewText(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace obrisk
