#pragma once

// The device shell's own tools: printf, test and [, true and :, false, exit (in a pipeline), echo,
// id, whoami, sleep, grep, head, tail and wc -l. grep reads the device's files.

namespace obrisk::testbed {

class AdbCommandTable;
class AdbFileSystem;

void adbAddToolbox(AdbCommandTable& commands, const AdbFileSystem& files);

} // namespace obrisk::testbed
