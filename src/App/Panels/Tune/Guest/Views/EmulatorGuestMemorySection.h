#pragma once

// "Guest memory": a running emulator guest's total and free memory, its compressed swap when it has
// one, and its five largest processes by proportional set size in a group that opens on demand. The
// guest's memory is part of the emulator's host footprint, as the section's note says. It reads only
// when the person presses its button, never on its own; a refresh drops the old values first.
//
//   auto* memory = new EmulatorGuestMemorySection(model.main(), services, target, parent);
//   memory->setTarget(sameDeviceRefreshed);   // the inventory moved on; the device stays
//
// The tune panel makes it again for another device. Main thread only.

#include "App/Panels/Tune/Guest/EmulatorGuestMemoryState.h"
#include "App/Panels/Tune/Guest/Views/GuestSectionView.h"

#include <vector>

class QVBoxLayout;

namespace obrisk {

class MainExecutor;
class GuestDisclosure;
struct TuneServices;

class EmulatorGuestMemorySection : public GuestSectionView<EmulatorGuestMemoryState> {
public:
    EmulatorGuestMemorySection(MainExecutor& main, const TuneServices& services, DeviceTarget target,
                               QWidget* parent = nullptr);

    // The totals, one row each; none without a report.
    const std::vector<GuestValueRow*>& values() const { return values_; }
    // "Largest guest processes (PSS)", shown with a report.
    GuestDisclosure* processGroup() const { return processes_; }
    const std::vector<GuestValueRow*>& processRows() const { return processRows_; }

private:
    void refresh() override;

    QVBoxLayout* valueColumn_ = nullptr;
    std::vector<GuestValueRow*> values_;
    GuestDisclosure* processes_ = nullptr;
    std::vector<GuestValueRow*> processRows_;
};

} // namespace obrisk
