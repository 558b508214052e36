#pragma once

// The device's file and identity tools, as a phone's toybox and run-as behave: base64 (wrapped at 76
// characters; -d decodes), stat -c with its file types, pwd, dirname, basename, mkdir, rm, ls, cat,
// touch, unzip -l, sh (-c <script>, or the script on standard input) and run-as, which runs a
// command as a debuggable app, in its data folder, reaching only that folder of /data.

namespace obrisk::testbed {

class AdbCommandTable;
class AdbFileSystem;
class AdbPackages;
class AdbShell;

void adbAddFileCommands(AdbCommandTable& commands, const AdbFileSystem& files, AdbShell& shell,
                        AdbPackages& packages);

} // namespace obrisk::testbed
