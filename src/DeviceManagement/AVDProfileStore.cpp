#include "DeviceManagement/AVDProfileStore.h"

#include "DeviceManagement/AVDGuestWipe.h"
#include "DeviceManagement/DeviceManagementError.h"
#include "DeviceManagement/TextRules.h"
#include "Runtime/JSONValue.h"
#include "Runtime/Text.h"

#include <algorithm>

#include <sys/stat.h>
#include <unistd.h>

namespace obrisk::AVDProfileStore {

namespace {

constexpr std::string_view source = "The AVD ownership receipt";

const JSONValue& required(const JSONValue& root, std::string_view key) {
    const JSONValue* value = root[key];
    if (!value) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    return *value;
}

std::string requiredString(const JSONValue& root, std::string_view key) {
    const std::string* text = required(root, key).asString();
    if (!text) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    return *text;
}

std::string utf8Text(std::string bytes, const std::filesystem::path& path) {
    if (!isValidUtf8(bytes)) {
        throw DeviceManagementError::malformedOutput(path.filename().string());
    }
    return bytes;
}

bool validCombination(const Receipt& receipt) {
    if (receipt.version == 1) {
        return !receipt.hostOptions;
    }
    return receipt.version == 2 && receipt.hostOptions && isManaged(receipt.profile);
}

// config.ini names the image as its package path with slashes and a final slash.
bool configNamesImage(std::string_view config, const std::string& image) {
    std::string expected = image;
    std::replace(expected.begin(), expected.end(), ';', '/');
    expected += '/';
    for (std::string_view line : configLines(config)) {
        std::vector<std::string_view> pieces;
        std::string_view rest = line;
        // At most two non-empty pieces: an empty piece before an "=" does not count.
        while (pieces.empty()) {
            std::size_t equals = rest.find('=');
            if (equals == std::string_view::npos) {
                if (!rest.empty()) {
                    pieces.push_back(rest);
                }
                rest = {};
                break;
            }
            if (equals > 0) {
                pieces.push_back(rest.substr(0, equals));
            }
            rest = rest.substr(equals + 1);
        }
        if (!rest.empty()) {
            pieces.push_back(rest);
        }
        if (pieces.size() == 2 &&
            text::trimUnicode(pieces[0], text::UnicodeSpace::whiteSpace) == "image.sysdir.1" &&
            text::trimUnicode(pieces[1], text::UnicodeSpace::whiteSpace) == expected) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string Receipt::encoded() const {
    std::string out = "{\"owner\":" + JSONValue{owner}.encoded() + ",\"version\":" + std::to_string(version) +
                      ",\"name\":" + JSONValue{name}.encoded() + ",\"image\":" + JSONValue{image}.encoded() +
                      ",\"profile\":" + JSONValue{std::string(rawValue(profile))}.encoded();
    if (hostOptions) {
        out += ",\"hostOptions\":" + hostOptions->encoded();
    }
    return out + "}";
}

Receipt Receipt::decode(std::string_view bytes) {
    JSONValue root;
    try {
        root = JSONValue::parse(bytes);
    } catch (const JSONParseError&) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    if (!root.asObject()) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    Receipt receipt;
    receipt.owner = requiredString(root, "owner");
    const JSONValue& version = required(root, "version");
    if (version.kind() != JSONValue::Kind::integer) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    receipt.version = *version.asInt();
    receipt.name = requiredString(root, "name");
    receipt.image = requiredString(root, "image");
    auto profile = emulatorProfile(requiredString(root, "profile"));
    if (!profile) {
        throw DeviceManagementError::malformedOutput(std::string(source));
    }
    receipt.profile = *profile;
    if (const JSONValue* options = root["hostOptions"]; options && !options->isNull()) {
        receipt.hostOptions = EmulatorHostOptions::decode(*options, source);
    }
    return receipt;
}

void record(EmulatorProfile profile, const std::string& name, const std::string& image,
            const std::filesystem::path& folder, const std::optional<EmulatorHostPlan>& plan,
            const std::optional<EmulatorHostOptions>& options) {
    bool managed = isManaged(profile);
    if ((managed && !plan) || (!managed && (plan || options))) {
        throw DeviceManagementError::invalidInput("An owned emulator needs its host performance plan.");
    }
    AVDProfileStore::validate(folder, true);
    auto config = folder / "config.ini";
    AVDProfileStore::validate(config, false);
    std::string text = utf8Text(AVDFiles::read(config), config);
    if (plan) {
        std::string tuned = plan->applying(text);
        AVDFiles::replace(config, tuned);
        if (AVDFiles::read(config) != tuned) {
            throw DeviceManagementError::invalidInput(
                "The emulator configuration did not match its host performance plan.");
        }
    }
    Receipt receipt{"Obrisk", options ? 2 : 1, name, image, profile, options};
    AVDFiles::writeNew(folder / fileName, receipt.encoded());
}

std::optional<Receipt> receipt(std::string_view name, const std::filesystem::path& home) {
    std::string accepted = FleetParsing::checkedName(name, false);
    auto folder = home / (accepted + ".avd");
    if (!AVDGuestWipe::exists(folder)) {
        return std::nullopt;
    }
    AVDProfileStore::validate(home, true);
    AVDProfileStore::validate(folder, true);
    if (AVDGuestWipe::exists(folder / AVDGuestWipe::markerName)) {
        throw DeviceManagementError::invalidInput(
            "The AVD wipe is incomplete. Retry Wipe Data before booting or trimming this device.");
    }
    auto file = folder / fileName;
    struct stat status { };
    if (::stat(file.c_str(), &status) != 0) {
        if (::lstat(file.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
            throw DeviceManagementError::unsafePath(file.string());
        }
        return std::nullopt;
    }
    AVDProfileStore::validate(file, false);
    Receipt found = Receipt::decode(AVDFiles::read(file));
    if (found.owner != "Obrisk" || !validCombination(found) || found.name != accepted) {
        throw DeviceManagementError::invalidInput("The AVD ownership receipt is invalid.");
    }
    if (isManaged(found.profile)) {
        if (!supportsImage(found.profile, found.image)) {
            throw DeviceManagementError::invalidInput("The saved system image is incompatible with " +
                                                      std::string(displayName(found.profile)) + ".");
        }
        auto config = folder / "config.ini";
        AVDProfileStore::validate(config, false);
        if (!configNamesImage(utf8Text(AVDFiles::read(config), config), found.image)) {
            throw DeviceManagementError::invalidInput(
                "The AVD image no longer matches its ownership receipt.");
        }
    }
    return found;
}

} // namespace obrisk::AVDProfileStore
