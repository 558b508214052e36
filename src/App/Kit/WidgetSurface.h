#pragma once

// A device surface drawn by a toolkit widget: the widget that the shell's surface mounts host. The
// model passes surfaces around without the toolkit; the shell finds the widget behind one with
//
//   if (auto* drawn = dynamic_cast<WidgetSurface*>(surface.get())) { mount(drawn->widget()); }
//
// The surface owns its widget; a mount only borrows it. Main thread only.

class QWidget;

namespace obrisk {

class WidgetSurface {
public:
    virtual ~WidgetSurface() = default;
    virtual QWidget* widget() const = 0;
};

} // namespace obrisk
