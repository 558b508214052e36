/*
 * Hashes the same five fields that equality compares, keeping the two consistent.
 */
#include "Devices/Web/WebInspectorApp.h"

#include "Runtime/JSONCoding.h"

std::size_t
std::hash<obrisk::WebInspectorApp>::operator()(const obrisk::WebInspectorApp& app) const noexcept {
    return obrisk::hashFields(app.id, app.bundle, app.name, app.isProxy, app.host);
}
