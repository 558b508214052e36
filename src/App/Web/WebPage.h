#pragma once

// The browser viewer's page: three files held in the app's executable and served from memory.
//
//   if (auto file = WebPage::file("page.js")) send(file->bytes, file->type);
//
// Light header.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace obrisk::WebPage {

struct File {
    std::span<const std::uint8_t> bytes;
    std::string_view type;
};

// "page.html", "page.js" or "page.css"; nothing for any other name.
std::optional<File> file(std::string_view name);

} // namespace obrisk::WebPage
