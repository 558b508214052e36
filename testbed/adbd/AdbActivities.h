#pragma once

// The activity manager as the shell reaches it (am, monkey, "cmd activity"), and the plain dumps:
// the battery, the data partition (df), and the window and activity managers' focus.

namespace obrisk::testbed {

class AdbBrowsers;
class AdbCommandTable;
class AdbPhoneThread;
class AdbProcessTable;
class PhoneHost;

// am, monkey, "cmd activity", dumpsys battery and df. Apps start and end through `host`.
void adbAddActivityCommands(AdbCommandTable& commands, AdbPhoneThread& phone, AdbProcessTable& processes,
                            AdbBrowsers& browsers, PhoneHost& host);
// dumpsys window and activity, and nothing for any other service: added after every other dumpsys.
void adbAddFocusDumps(AdbCommandTable& commands, AdbPhoneThread& phone);

} // namespace obrisk::testbed
