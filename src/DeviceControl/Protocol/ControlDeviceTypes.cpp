#include "DeviceControl/Protocol/ControlDeviceTypes.h"

#include "Runtime/JSONCoding.h"

namespace obrisk {

JSONValue ControlApp::toJSON() const {
    JSONObject out{{"id", id}, {"isSystem", isSystem}};
    if (name) {
        out.emplace("name", *name);
    }
    if (version) {
        out.emplace("version", *version);
    }
    return JSONValue(std::move(out));
}

ControlApp ControlApp::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.string("id"), reader.optionalString("name"), reader.optionalString("version"),
            reader.boolean("isSystem")};
}

JSONValue ControlLogLine::toJSON() const {
    JSONObject out{{"atMilliseconds", atMilliseconds}, {"level", choiceToJSON(level)}, {"message", message}};
    if (process) {
        out.emplace("process", *process);
    }
    return JSONValue(std::move(out));
}

ControlLogLine ControlLogLine::fromJSON(const JSONValue& value) {
    JSONObjectReader reader(value);
    return {reader.integer("atMilliseconds"), reader.decode<ControlLogLevel>("level"),
            reader.optionalString("process"), reader.string("message")};
}

} // namespace obrisk

std::size_t std::hash<obrisk::ControlApp>::operator()(const obrisk::ControlApp& app) const noexcept {
    return obrisk::hashFields(app.id, app.name, app.version, app.isSystem);
}

std::size_t std::hash<obrisk::ControlLogLine>::operator()(const obrisk::ControlLogLine& line) const noexcept {
    return obrisk::hashFields(line.atMilliseconds, line.level, line.process, line.message);
}
