#pragma once

// Makes the device list the stage window shows: in the welcome card (`welcome` true), or in the
// full window's sidebar and the compact window's left column. The composition root gives the full
// list; without one the windows draw their plain list of rows.
//
// Light header.

#include <functional>

class QWidget;

namespace obrisk {

using DeviceListMaker = std::function<QWidget*(bool welcome, QWidget* parent)>;

} // namespace obrisk
