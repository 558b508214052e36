#pragma once

// What the testbed Android device reads of an installed package: the package name, versions,
// label and debuggable flag of its manifest, from the binary XML inside the archive (a phone's package
// manager reads the same element and attributes).
//
//   auto read = readApk(bytes);                       // the .apk's bytes
//   if (auto* manifest = std::get_if<ApkManifest>(&read)) install(manifest->package);
//   else refuse(std::get<std::string>(read));         // why it is not a package
//
// makeApk writes a small package with that manifest (the tests' fixtures).

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace obrisk::testbed {

struct ApkManifest {
    std::string package;
    std::string versionCode; // as decimal text; empty when the manifest has none
    std::string versionName;
    std::string label; // a literal label only (a resource reference gives none)
    // The application's android:debuggable: only such a package can be entered with run-as.
    bool debuggable = false;
};

// The manifest of a binary XML document; the reason when it cannot be read.
std::variant<ApkManifest, std::string> readBinaryManifest(std::string_view xml);

// The manifest of a package archive; the reason when it is no package.
std::variant<ApkManifest, std::string> readApk(std::string_view archive);

// `manifest` as a binary XML document (versionCode as an integer).
std::string makeBinaryManifest(const ApkManifest& manifest);

// A package archive holding `manifest` as binary XML (versionCode as an integer), an empty
// classes.dex and a launcher icon the build tools read: `icon` (a PNG, 192 pixels a side) when
// given, else a square of the package's own colour; `entries` (name and content) come along as
// they are.
std::string makeApk(const ApkManifest& manifest, const std::string& icon = {},
                    const std::vector<std::pair<std::string, std::string>>& entries = {});

} // namespace obrisk::testbed
