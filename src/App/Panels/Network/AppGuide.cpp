/*
 * Finds out over adb which app is in front of an Android device and what it is built with, then
 * turns that into text to paste. forForeground runs three device commands in turn, each needing
 * the answer before it: the resumed activity names the package, pm path gives the APK's path, and
 * unzip's listing shows the stack. A step that throws or answers nothing usable ends the chain
 * without a guide. snippet works from the stored fields alone, so it also serves guides filled in
 * elsewhere, such as a simulator's.
 */
#include "App/Panels/Network/AppGuide.h"

#include "DeviceManagement/TextRules.h"
#include "Runtime/Text.h"

#include <algorithm>
#include <array>
#include <utility>

namespace obrisk {

namespace {

// Goes to adb as one argument, so the pipe runs in the device's shell and at most one matching
// line comes back.
constexpr std::string_view foregroundQuery = "dumpsys activity activities | grep -m1 ResumedActivity";
// What isSafe accepts in an APK path besides letters, digits, "." and "_". A space, quote or
// semicolon is not among them and so rejects the path.
constexpr std::string_view pathCharacters = "/-=+~";
// "package:" before the path of each pm path line.
constexpr std::size_t packagePrefixLength = 8;

// First found decides, so the more specific stacks come first: Flutter over everything, Expo over
// React Native, React Native over OkHttp.
constexpr std::array<std::pair<std::string_view, AppGuide::Stack>, 7> markers{{
    {"libflutter.so", AppGuide::Stack::flutter},
    {"libexpo-modules-core.so", AppGuide::Stack::expo},
    {"assets/app.config", AppGuide::Stack::expo},
    {"libreactnative.so", AppGuide::Stack::reactNative},
    {"libreactnativejni.so", AppGuide::Stack::reactNative},
    {"index.android.bundle", AppGuide::Stack::reactNative},
    {"okhttp3/", AppGuide::Stack::okHttp},
}};

constexpr std::string_view okHttpText = R"(debugImplementation("local.skarvo:skarvo-network:0.1.0")
debugImplementation("local.skarvo:skarvo-ui:0.1.0")
releaseImplementation("local.skarvo:skarvo-network-noop:0.1.0")

val client = OkHttpClient.Builder()
    .installSkarvo(context) { bridgeUrl = "ws://localhost:8989" }
    .build())";

constexpr std::string_view reactNativeText = R"(npm install @getskarvo/react-native

Skarvo.start({ desktop: { host: 'localhost' } }))";

bool isUnicodeWhiteSpace(char32_t c) noexcept {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The bytes of the scalar that begins with `lead` in valid UTF-8.
std::size_t scalarLength(unsigned char lead) noexcept {
    // Meaningful for lead bytes only. For example 0xE3, which begins U+3000, is not below 0xE0 but
    // is below 0xF0, giving 3.
    return lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// The words between Unicode white space, empty ones dropped.
std::vector<std::string> unicodeWords(std::string_view output) {
    // Decoding first gives the valid UTF-8 that scalarLength depends on, whatever bytes the device
    // sent.
    const std::string text = decodeUtf8Lossy(output);
    std::vector<std::string> found;
    std::string word;
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length =
            std::min(scalarLength(static_cast<unsigned char>(text[at])), text.size() - at);
        const std::string_view scalar(text.data() + at, length);
        const auto decoded = utf8Scalars(scalar);
        if (decoded && decoded->size() == 1 && isUnicodeWhiteSpace(decoded->front())) {
            if (!word.empty()) {
                // The exchange leaves the word empty for the next one, so a run of several spaces
                // adds nothing more.
                found.push_back(std::exchange(word, {}));
            }
        } else {
            word += scalar;
        }
        at += length;
    }
    // Text that does not end in white space still has its last word pending here.
    if (!word.empty()) {
        found.push_back(std::move(word));
    }
    return found;
}

// Turns every exception from the runner into an empty answer, so callers have one failure to test
// for. The runner is held by reference and must outlive the wait; forForeground keeps it in its
// own coroutine frame.
boost::asio::awaitable<std::optional<std::string>> ask(const AppGuide::Runner& adb,
                                                       std::vector<std::string> arguments) {
    try {
        co_return co_await adb(std::move(arguments));
    } catch (...) {
        co_return std::nullopt;
    }
}

} // namespace

// Text that is not valid UTF-8 is refused outright. An empty text passes, because there is no
// scalar to object to, so a caller that needs something there must test for it separately, as
// forForeground does with the path.
bool AppGuide::isSafe(std::string_view text, std::string_view extra) {
    const auto scalars = utf8Scalars(text);
    const auto allowed = utf8Scalars(extra);
    if (!scalars || !allowed) {
        return false;
    }
    return std::all_of(scalars->begin(), scalars->end(), [&](char32_t c) {
        return (c >= U'A' && c <= U'Z') || (c >= U'a' && c <= U'z') || (c >= U'0' && c <= U'9') ||
               c == U'.' || c == U'_' || allowed->find(c) != std::u32string::npos;
    });
}

// Takes the first word of the form package/activity. In "u0 com.example.app/.Main t12" the second
// word splits into "com.example.app" and ".Main", and the first piece is the answer. A word like
// "/data/x" yields "data", which has no dot, so the search moves on. The isSafe test matters
// beyond parsing: the result becomes an argument of the next shell command.
std::optional<std::string> AppGuide::foregroundPackage(std::string_view output) {
    for (const std::string& word : unicodeWords(output)) {
        if (word.find('/') == std::string::npos) {
            continue;
        }
        const std::vector<std::string_view> parts = text::nonEmptyPieces(word, '/');
        if (parts.empty()) {
            continue;
        }
        const std::string_view candidate = parts.front();
        if (candidate.find('.') != std::string_view::npos && isSafe(candidate, {})) {
            return std::string(candidate);
        }
    }
    return std::nullopt;
}

// Walks the markers in table order, not in the order they occur in the listing: one holding both
// "okhttp3/" and "libflutter.so" is Flutter. Without a marker the answer is androidOther.
AppGuide::Stack AppGuide::stackOf(std::string_view listing) {
    for (const auto& [marker, stack] : markers) {
        if (listing.find(marker) != std::string_view::npos) {
            return stack;
        }
    }
    return Stack::androidOther;
}

boost::asio::awaitable<std::optional<AppGuide>> AppGuide::forForeground(std::string serial, Runner adb) {
    std::vector<std::string> query{"-s", serial, "shell", std::string(foregroundQuery)};
    const auto front = co_await ask(adb, std::move(query));
    if (!front) {
        co_return std::nullopt;
    }
    const std::optional<std::string> package = foregroundPackage(*front);
    if (!package || package->find("launcher") != std::string::npos) {
        co_return std::nullopt; // nothing readable, or the home screen
    }
    std::vector<std::string> pathQuery{"-s", serial, "shell", "pm", "path", *package};
    const auto paths = co_await ask(adb, std::move(pathQuery));
    if (!paths) {
        co_return std::nullopt;
    }
    const std::string text = decodeUtf8Lossy(*paths);
    const std::vector<std::string_view> lines = nonEmptyLines(text);
    // An app installed as split APKs has several path lines; only the base one is examined.
    const auto base = std::find_if(lines.begin(), lines.end(),
                                   [](std::string_view line) { return line.ends_with("base.apk"); });
    if (base == lines.end()) {
        co_return std::nullopt;
    }
    // Drops the prefix by cutting eight graphemes: "package:/data/app/x/base.apk" becomes
    // "/data/app/x/base.apk".
    const std::string path = std::string(base->substr(firstGraphemes(*base, packagePrefixLength).size()));
    // The path goes into the device shell's command line: anything but plain path characters stops
    // here, before a command that could read it as shell syntax.
    if (path.empty() || !isSafe(path, pathCharacters)) {
        co_return std::nullopt;
    }
    std::vector<std::string> listingQuery{"-s", serial, "shell", "unzip", "-l", path};
    const auto listing = co_await ask(adb, std::move(listingQuery));
    if (!listing) {
        co_return std::nullopt;
    }
    co_return AppGuide{*package, stackOf(*listing), std::nullopt};
}

// An Android app with no recognised stack gets the OkHttp text too. Only the simulator case leaves
// the switch, since its text has to be built from the relay URL and from package, which holds the
// simulator's UDID there.
std::optional<std::string> AppGuide::snippet() const {
    switch (stack) {
    case Stack::okHttp:
    case Stack::androidOther:
        return std::string(okHttpText);
    case Stack::reactNative:
    case Stack::expo:
        return std::string(reactNativeText);
    case Stack::flutter:
        return std::nullopt;
    case Stack::iOSSimulator:
        break;
    }
    if (!relayURL) {
        return std::nullopt;
    }
    const std::string& url = *relayURL;
    return "// In an app that already uses Skarvo's iOS SDK:\n"
           "if let url = URL(string: \"" +
           url +
           "\") {\n"
           "    SkarvoInterceptor.shared.updateConfig { $0.replacing(bridgeURL: .some(url)) }\n"
           "}\n"
           "\n"
           "// Or, with Skarvo's Simulator injection installed:\n"
           "skarvo sim attach <bundle-id> --device " +
           package + " --bridge-url " + url;
}

} // namespace obrisk
