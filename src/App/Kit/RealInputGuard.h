#pragma once

// Keeps the real mouse, trackpad and keyboard off a device's picture while a self-test drives the
// app (OBRISK_DEVICES_SELFTEST set, to any value, even empty): only the driver's own events reach
// the device. The driver's events are the ones the toolkit did not get from the window system
// (not spontaneous); on X11 no event names the process that sent it, so a refusal is logged with
// an unknown source. Scrolling is refused whatever its origin.
//
//   if (RealInputGuard::blocks(*event, RealInputGuard::scripted())) return true;   // consumed
//
// Main thread only.

class QEvent;

namespace obrisk::RealInputGuard {

// Whether OBRISK_DEVICES_SELFTEST is set; read again on every call.
bool scripted();
// Whether the pointer or key event must be ignored; logs each refusal. Other events pass.
bool blocks(const QEvent& event, bool scripted);

} // namespace obrisk::RealInputGuard
