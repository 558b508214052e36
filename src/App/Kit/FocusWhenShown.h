#pragma once

// Gives a device picture's input layer the keyboard once the picture is on screen. A session goes
// live before its picture is mounted on the stage or in a window of its own, and a focus request
// made while the picture stands in no shown window is lost; this one is kept until the host is
// shown inside a window and taken then, once. A later request replaces an earlier one.
//
//   focusWhenShown(host, host->inputLayer());   // now if shown, else at the host's next show
//
// Main thread only.

class QWidget;

namespace obrisk {

void focusWhenShown(QWidget* host, QWidget* target);

} // namespace obrisk
