/*
 * Translates between the phone's bundle ids and the device's package names, passing unlisted names
 * through unchanged both ways, and checks text against a small set of characters.
 */
#include "AdbNames.h"

#include <algorithm>

namespace obrisk::testbed {

std::string adbPackageOf(const std::string& bundleID) {
    // The phone's system apps go by their platform's names here.
    if (bundleID == "com.apple.springboard") {
        return "com.android.launcher";
    }
    if (bundleID == "com.apple.Preferences") {
        return "com.android.settings";
    }
    if (bundleID == "com.apple.mobilenotes") {
        return "local.obrisk.testbed.notes";
    }
    if (bundleID == "com.apple.mobilesafari") {
        return "local.obrisk.testbed.browser";
    }
    return bundleID;
}

std::string adbBundleOf(const std::string& package) {
    // These ids must match the ones adbPackageOf translates; one added there alone would not map
    // back.
    for (const char* bundle : {"com.apple.springboard", "com.apple.Preferences", "com.apple.mobilenotes",
                               "com.apple.mobilesafari"}) {
        if (adbPackageOf(bundle) == package) {
            return bundle;
        }
    }
    return package;
}

// Empty text passes, and letters outside ASCII fail unless `extra` holds their bytes.
bool adbSafeWord(std::string_view text, std::string_view extra) {
    return std::all_of(text.begin(), text.end(), [&](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
               c == '_' || extra.find(c) != std::string_view::npos;
    });
}

} // namespace obrisk::testbed
