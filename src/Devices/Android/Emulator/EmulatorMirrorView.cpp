#include "Devices/Android/Emulator/EmulatorMirrorView.h"

#include "Devices/Android/Emulator/EmulatorFrames.h"

namespace obrisk {

HeadlessEmulatorView::HeadlessEmulatorView() : layer_(std::make_shared<ScreenLayer>()) { }

} // namespace obrisk
