#pragma once

// The alert window process of AlertWindows.h: this program started with "--alert-window" reads its
// alert as one JSON line, shows it as the window app shows its alerts, on the display its
// environment names, and writes the index of the button the person pressed as a line. It ends then,
// or as soon as its input ends (the app took the alert down, or has gone). An alert it cannot read
// ends it with status 2, a display that does not answer with status 3, both without a line.
//
//   int main(int argc, char** argv) {
//       runAlertWindowIfRequested(argc, argv);   // returns unless started as an alert window
//       ...
//   }

namespace obrisk {

void runAlertWindowIfRequested(int argc, char** argv);

} // namespace obrisk
