#pragma once

// How the device names what the phone shows: the phone's own apps go by this platform's package
// names here, and the home screen is the system's process.

#include <string>
#include <string_view>

namespace obrisk::testbed {

// The process of the home screen, which holds everything on screen.
constexpr int adbLauncherPID = 1000;

// Package names: the phone's apps as this device names them, and back.
std::string adbPackageOf(const std::string& bundleID);
std::string adbBundleOf(const std::string& package);

// Whether `text` holds only ASCII letters, digits, "." and "_" and the characters of `extra`: what a
// package name ("") or a package file's path ("/-=+~") may hold before a command takes it.
bool adbSafeWord(std::string_view text, std::string_view extra);

} // namespace obrisk::testbed
