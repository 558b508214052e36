#pragma once

// Where the app's open and save dialogs start: the person's home folder. Left to itself the
// toolkit's dialog opens in the process's working folder, which for an app started from a
// launcher or a script is wherever that happened to be (often the build or install folder), a
// place the person never keeps their projects in.
//
//   auto* dialog = new QFileDialog(nullptr, title);
//   startInHome(*dialog);
//
// Main thread only.

class QFileDialog;
class QString;

namespace obrisk {

// The folder a dialog opens in when nothing nearer to the task is known.
QString dialogStartFolder();

void startInHome(QFileDialog& dialog);

} // namespace obrisk
