#pragma once

// The records the snapshot code exchanges with perfprobe, and the values a snapshot change pins down
// before its command; only the snapshot code includes this.

#include "Devices/Android/Guest/EmulatorSnapshots.h"
#include "Runtime/JSONCoding.h"

namespace obrisk {

// The planning request: written, never read.
struct EmulatorSnapshots::Request {
    std::string action;
    std::string serial;
    std::string observedAVD;
    std::string name;
    Identity identity;
    std::set<std::string> available;
    std::optional<Receipt> receipt;
    std::optional<std::string> bootID;

    std::string encoded() const {
        JSONArray ids;
        for (const std::string& id : available) {
            ids.emplace_back(id);
        }
        JSONObject object{{"action", action},
                          {"serial", serial},
                          {"observed_avd", observedAVD},
                          {"name", name},
                          {"identity", identity.toJSON()},
                          {"available", std::move(ids)}};
        if (receipt) {
            object.insert_or_assign("receipt", receipt->toJSON());
        }
        if (bootID) {
            object.insert_or_assign("boot_id", *bootID);
        }
        return JSONValue(std::move(object)).encoded();
    }
};

// perfprobe's plan: read, never written; other members are ignored.
struct EmulatorSnapshots::Plan {
    std::vector<std::string> arguments;
    std::string snapshotID;
    std::optional<Receipt> nextReceipt;

    static Plan fromJSON(const JSONValue& value) {
        JSONObjectReader reader(value);
        const JSONArray* words = reader.required("arguments").asArray();
        if (!words) {
            throw JSONObjectReader::wrongType("arguments", "an array");
        }
        Plan plan{{}, reader.string("snapshot_id"), reader.decodeOptional<Receipt>("next_receipt")};
        for (const JSONValue& word : *words) {
            if (!word.asString()) {
                throw JSONObjectReader::wrongType("arguments", "an array of strings");
            }
            plan.arguments.push_back(*word.asString());
        }
        return plan;
    }
};

// What a change captured first and compares again before and after its command.
struct EmulatorSnapshots::Change {
    std::string avd;
    std::string serial;
    Action action = Action::save;
    std::string id;
    std::filesystem::path folder;
    std::int32_t pid = 0;
    std::map<std::string, Receipt> receipts;
    std::optional<std::string> expectedBoot;
};

// perfprobe's doctor report, as far as the fingerprint reads it.
struct EmulatorDoctor {
    struct Image {
        std::string id;
        std::optional<std::string> revision;
        static Image fromJSON(const JSONValue& value) {
            JSONObjectReader reader(value);
            return {reader.string("id"), reader.optionalString("revision")};
        }
    };
    bool ready = false;
    std::optional<std::string> emulatorRevision;
    std::optional<std::string> requestedImage;
    std::vector<Image> installedImages;

    static EmulatorDoctor fromJSON(const JSONValue& value) {
        JSONObjectReader reader(value);
        return {reader.boolean("ready"), reader.optionalString("emulator_revision"),
                reader.optionalString("requested_image"), reader.decodeArray<Image>("installed_images")};
    }
};

} // namespace obrisk
