#pragma once

// The testbed's xcodebuild, reached as "xcrun xcodebuild ...": it lists, builds and describes the
// build of Xcode projects and workspaces laid out as on a Mac, and the app it builds is a bundle the
// testbed simulator installs and launches.
//
//   xcodebuild -project Shop.xcodeproj -list -json
//   xcodebuild -workspace Shop.xcworkspace -scheme Shop -configuration Debug
//              -destination id=<udid> -sdk iphonesimulator build | -showBuildSettings -json
//
// A project's schemes are its shared scheme files (xcshareddata/xcschemes/<Scheme>.xcscheme), each
// building the target its BlueprintName names; a target's settings are the first buildSettings
// block of project.pbxproj whose PRODUCT_NAME is the target's name. A workspace's schemes are those
// of the projects its contents.xcworkspacedata refers to. Products go to the derived data folder:
// -derivedDataPath, else $OBRISK_TESTBED_DERIVED_DATA/<Project>-<hash>, else
// $HOME/Library/Developer/Xcode/DerivedData/<Project>-<hash>. A ".cue" file beside the project
// bundle reading "fail" makes the build fail with a compiler error, "hang" makes it hang.

#include <iosfwd>
#include <string>
#include <vector>

namespace obrisk::testbed {

// Runs xcodebuild with `arguments` (without the tool's name); the exit status.
int runXcodeBuild(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

} // namespace obrisk::testbed
