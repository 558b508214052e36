#pragma once

// input (tap, swipe, draganddrop, text, keyevent; also "cmd input") acting on the shown phone, and
// screencap drawing it (PNG with -p or a .png file, else raw RGBA).

namespace obrisk::testbed {

class AdbCommandTable;
class AdbFileSystem;
class AdbPhoneThread;

void adbAddInputCommands(AdbCommandTable& commands, AdbPhoneThread& phone, const AdbFileSystem& files);

} // namespace obrisk::testbed
