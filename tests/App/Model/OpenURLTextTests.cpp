#include "App/Model/OpenURLText.h"
#include "Runtime/Text.h"

#include <gtest/gtest.h>

namespace obrisk {
namespace {

TEST(OpenURLText, ReadsAddressesDeepLinksAndOpaqueFormsAndRefusesTheRest) {
    struct Case {
        const char* typed;
        std::optional<std::string> url;
    };
    const Case cases[] = {
        {"https://example.com/a?b=1", "https://example.com/a?b=1"},
        {"example.com", "https://example.com"},
        {"localhost", "https://localhost"},
        {"localhost:8080", "https://localhost:8080"},
        {"dev.example.com:3000", "https://dev.example.com:3000"},
        {"localhost:8080/path", "localhost:8080/path"}, // not a port: taken as it stands
        {"myapp://items/42", "myapp://items/42"},
        {"mailto:ann@example.com", "mailto:ann@example.com"},
        {"tel:12345", std::nullopt}, // host and port, but no host form
        {"word", std::nullopt},
        {"example .com", std::nullopt},
        {"https://example.com/a b", std::nullopt},
        {"exa^mple.com", std::nullopt}, // no URL holds it, nor with https:// in front
        {"://x", std::nullopt},
        {"$(reboot).example.com", "https://$(reboot).example.com"}, // one argument, never a shell word
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OpenURLText::parse(c.typed), c.url) << c.typed;
    }
}

TEST(OpenURLText, TrimsBlanksAndLineBreaksAtBothEndsOnly) {
    EXPECT_EQ(text::trim("  \texample.com/a b\n "), "example.com/a b");
    EXPECT_EQ(text::trim(" \n\t "), "");
    EXPECT_EQ(OpenURLText::opened("example.com"), "Opened example.com");
}

} // namespace
} // namespace obrisk
