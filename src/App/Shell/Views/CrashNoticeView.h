#pragma once

// The notice after the app quit unexpectedly, as the welcome card and the stage footer show it: an
// orange warning sign and its sentence in at most two lines on a glass capsule warmed with orange,
// "Save Report…" and a close glyph whose tooltip and accessible name are "Dismiss".
//
//   QWidget* notice = makeCrashNotice(stage, parent);   // Save Report… opens the feedback report
//
// Main thread only.

class QWidget;

namespace obrisk {

class ShellStage;

QWidget* makeCrashNotice(ShellStage& stage, QWidget* parent);

} // namespace obrisk
