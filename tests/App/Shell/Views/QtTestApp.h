#pragma once

// One application for the whole test program, on the offscreen platform, made before any thread
// runs; and a helper that lets queued work and paint events run.

class QApplication;

namespace obrisk::test {

QApplication& qtApplication();
// Runs pending events (posted work, layouts, paints) for about `milliseconds`.
void settle(int milliseconds = 0);

} // namespace obrisk::test
