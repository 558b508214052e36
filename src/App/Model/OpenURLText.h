#pragma once

// What the person types into the URL field, read as the address to open on the device: a web
// address (with its scheme, or a dotted name or localhost, with or without a numeric port, which
// gets "https://" in front), a deep link with "://", or an opaque form such as a mail address.
// Anything with white space, or a bare word, is not a URL. The result is handed to the device as
// one argument, as it stands: it never passes through a shell.
//
//   OpenURLText::parse("example.com:8080")   // "https://example.com:8080"
//   OpenURLText::parse("tel:12345")          // none
//
// Light header.

#include <optional>
#include <string>
#include <string_view>

namespace obrisk::OpenURLText {

inline constexpr std::string_view placeholder = "URL or deep link";
inline constexpr std::string_view notAURL = "That doesn't look like a URL.";

std::optional<std::string> parse(std::string_view text);

// The notice after the device opened it.
inline std::string opened(std::string_view trimmedText) {
    return "Opened " + std::string(trimmedText);
}

} // namespace obrisk::OpenURLText
