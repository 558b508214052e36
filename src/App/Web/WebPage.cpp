/*
 * Looks up one of three exact, case-sensitive page names and pairs its linked-in byte array with a
 * MIME type; the returned File only views that array, which lasts as long as the process, so
 * nothing is copied.
 */
#include "WebPage.h"

#include <cstddef>

namespace obrisk::WebPageFiles {
extern const std::uint8_t html[];
extern const std::size_t htmlSize;
extern const std::uint8_t js[];
extern const std::size_t jsSize;
extern const std::uint8_t css[];
extern const std::size_t cssSize;
} // namespace obrisk::WebPageFiles

namespace obrisk::WebPage {

std::optional<File> file(std::string_view name) {
    using namespace WebPageFiles;
    if (name == "page.html") {
        return File{{html, htmlSize}, "text/html; charset=utf-8"};
    }
    if (name == "page.js") {
        return File{{js, jsSize}, "text/javascript; charset=utf-8"};
    }
    if (name == "page.css") {
        return File{{css, cssSize}, "text/css; charset=utf-8"};
    }
    return std::nullopt;
}

} // namespace obrisk::WebPage
