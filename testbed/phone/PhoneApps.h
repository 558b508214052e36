#pragma once

// The phone's own apps, by their bundle IDs: the home screen's owner and the built-in apps.

namespace obrisk::testbed::PhoneApps {

inline constexpr const char* springBoard = "com.apple.springboard";
inline constexpr const char* settings = "com.apple.Preferences";
inline constexpr const char* notes = "com.apple.mobilenotes";
inline constexpr const char* safari = "com.apple.mobilesafari";
inline constexpr const char* catalogue = "local.obrisk.testbed.Catalogue";
inline constexpr const char* alerts = "local.obrisk.testbed.Alerts";
inline constexpr const char* chatter = "local.obrisk.testbed.Chatter";
inline constexpr const char* checkout = "local.obrisk.testbed.Checkout";
inline constexpr const char* network = "local.obrisk.testbed.network";

} // namespace obrisk::testbed::PhoneApps
