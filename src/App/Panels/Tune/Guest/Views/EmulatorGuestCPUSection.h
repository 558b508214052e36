#pragma once

// "Guest CPU": how busy a running emulator's guest is, as a share of its cores (100% is one guest
// core), with its five busiest threads, in a block that opens on demand. It reads only when the
// person presses its button, never on its own; a refresh drops the old figures first.
//
//   auto* cpu = new EmulatorGuestCPUSection(model.main(), services, target, parent);
//   cpu->setTarget(sameDeviceRefreshed);   // the inventory moved on; the device stays
//
// The tune panel makes it again for another device. Main thread only.

#include "App/Panels/Tune/Guest/EmulatorGuestCPUState.h"
#include "App/Panels/Tune/Guest/Views/GuestSectionView.h"

#include <vector>

class QVBoxLayout;

namespace obrisk {

class MainExecutor;
class GuestDisclosure;
struct TuneServices;

class EmulatorGuestCPUSection : public GuestSectionView<EmulatorGuestCPUState> {
public:
    EmulatorGuestCPUSection(MainExecutor& main, const TuneServices& services, DeviceTarget target,
                            QWidget* parent = nullptr);

    GuestDisclosure* disclosure() const { return disclosure_; }
    // "Guest CPU used" and then one row per shown thread; none without a report.
    const std::vector<GuestValueRow*>& rows() const { return rows_; }

private:
    void refresh() override;

    GuestDisclosure* disclosure_ = nullptr;
    QVBoxLayout* rowColumn_ = nullptr;
    std::vector<GuestValueRow*> rows_;
};

} // namespace obrisk
