/*
 * Decides whether a snapshot may be saved, loaded, deleted or booted from, and returns the
 * emulator arguments together with the receipt to keep. A JSON request is read into plain
 * structures, then checked in a fixed order: emulator and AVD, name, identity evidence, then the
 * rules of the action. Save needs a name without receipt or snapshot, while the other actions need
 * both. Nothing is executed here; the result depends only on the request, and a refused request
 * throws a Failure.
 */
#include "android_snapshot.h"

#include <algorithm>
#include <set>
#include <vector>

#include "android_doctor.h"

namespace obrisk::perfprobe::android_snapshot {

using json::Out;
using json::OutObject;
using json::Value;

namespace {

// The order must match the list of names given to readVariant, whose result is cast straight to
// this type.
enum class Action { Save, Load, Delete, Boot };

struct Identity {
    std::string avd, emulatorRevision, image, imageRevision, configurationSha256;
    std::optional<std::string> guestReceiptSha256;
    // Compares every field. An absent guest receipt digest equals only another absent one, so
    // gaining or losing it makes two identities differ.
    bool operator==(const Identity&) const = default;
};

struct Receipt {
    std::uint32_t version = 0;
    std::string name;
    Identity identity;
    std::optional<std::string> bootId;
};

struct Request {
    Action action = Action::Save;
    std::string serial, observedAvd, name;
    Identity identity;
    std::set<std::string> available;
    std::optional<Receipt> receipt;
    std::optional<std::string> bootId;
};

std::optional<std::string> optionalString(const Value& v) {
    if (json::isNull(v)) {
        return std::nullopt;
    }
    return json::readString(v);
}

Identity readIdentity(const Value& value) {
    static const json::RecordShape shape{"Identity",
                                         {"avd", "emulator_revision", "image", "image_revision",
                                          "configuration_sha256", "guest_receipt_sha256"},
                                         {true, true, true, true, true, false},
                                         6};
    Identity id;
    // The pointers follow the order of the first five names in the shape, since the callback's
    // index selects the target. A new field must be added at the same position in both.
    std::string* fields[] = {&id.avd, &id.emulatorRevision, &id.image, &id.imageRevision,
                             &id.configurationSha256};
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i < 5) {
            *fields[i] = json::readString(v);
        } else {
            id.guestReceiptSha256 = optionalString(v);
        }
    });
    return id;
}

Receipt readReceipt(const Value& value) {
    static const json::RecordShape shape{
        "Receipt", {"version", "name", "identity", "boot_id"}, {true, true, true, false}, 4};
    Receipt r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            // Any 32-bit number is read here; plan() later accepts only versions 1 and 2.
            r.version = std::uint32_t(json::readUnsigned(v, UINT32_MAX, "u32"));
        } else if (i == 1) {
            r.name = json::readString(v);
        } else if (i == 2) {
            r.identity = readIdentity(v);
        } else {
            r.bootId = optionalString(v);
        }
    });
    return r;
}

Request readRequest(const Value& value) {
    static const json::RecordShape shape{
        "Request",
        {"action", "serial", "observed_avd", "name", "identity", "available", "receipt", "boot_id"},
        {true, true, true, true, true, true, false, false},
        8};
    Request r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        switch (i) {
        case 0:
            r.action = static_cast<Action>(json::readVariant(v, {"save", "load", "delete", "boot"}));
            break;
        case 1:
            r.serial = json::readString(v);
            break;
        case 2:
            r.observedAvd = json::readString(v);
            break;
        case 3:
            r.name = json::readString(v);
            break;
        case 4:
            r.identity = readIdentity(v);
            break;
        case 5:
            r.available = json::readStringSet(v);
            break;
        case 6:
            if (json::isNull(v)) {
                r.receipt.reset();
            } else {
                r.receipt = readReceipt(v);
            }
            break;
        default:
            r.bootId = optionalString(v);
        }
    });
    return r;
}

bool isHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

bool validName(const std::string& s, std::size_t maximum) {
    auto alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    // A leading letter or digit keeps a name from looking like an option or a hidden file, and
    // ".." is refused anywhere: "v1.2" passes, "a..b" does not.
    if (s.empty() || s.size() > maximum || !alnum(s.front()) || s.find("..") != std::string::npos) {
        return false;
    }
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return alnum(c) || c == '.' || c == '_' || c == '-'; });
}

// Upper case hex fails, because isHex accepts only lower case letters.
bool validDigest(const std::string& s) {
    return s.size() == 64 && std::all_of(s.begin(), s.end(), isHex);
}

bool validBootId(const std::string& s) {
    if (s.size() != 36) {
        return false;
    }
    for (std::size_t k = 0; k < 36; ++k) {
        // These positions give the 8-4-4-4-12 grouping of a UUID, with lower case hex between the
        // dashes.
        bool dash = k == 8 || k == 13 || k == 18 || k == 23;
        if (dash ? s[k] != '-' : !isHex(s[k])) {
            return false;
        }
    }
    return true;
}

bool validSerial(const std::string& serial) {
    const std::string prefix = "emulator-";
    if (serial.compare(0, prefix.size(), prefix) != 0) {
        return false;
    }
    std::string port = serial.substr(prefix.size());
    // The limit of five digits, checked first, means stoul can neither throw nor overflow.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return false;
    }
    unsigned long n = std::stoul(port);
    // Rebuilding the serial refuses leading zeros: "emulator-05554" parses as 5554, but becomes
    // "emulator-5554" and no longer matches. Odd ports are refused too.
    return n > 0 && n <= 65535 && n % 2 == 0 && serial == prefix + std::to_string(n);
}

bool sameIgnoringCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t k = 0; k < a.size(); ++k) {
        // Folds ASCII letters only and does not depend on the locale.
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
        if (lower(a[k]) != lower(b[k])) {
            return false;
        }
    }
    return true;
}

Out identityJson(const Identity& id) {
    return OutObject{{"avd", id.avd},
                     {"emulator_revision", id.emulatorRevision},
                     {"image", id.image},
                     {"image_revision", id.imageRevision},
                     {"configuration_sha256", id.configurationSha256},
                     {"guest_receipt_sha256", Out::optional(id.guestReceiptSha256)}};
}

Out receiptJson(const Receipt& r) {
    OutObject out{
        {"version", std::uint64_t(r.version)}, {"name", r.name}, {"identity", identityJson(r.identity)}};
    // The key is left out entirely when there is no boot ID.
    if (r.bootId) {
        out.emplace_back("boot_id", *r.bootId);
    }
    return out;
}

Out planJson(std::vector<std::string> arguments, const std::string& id, const std::optional<Receipt>& next) {
    return OutObject{{"arguments", Out::strings(arguments)},
                     {"snapshot_id", id},
                     {"next_receipt", next ? receiptJson(*next) : Out()}};
}

} // namespace

Out plan(const Value& value) {
    const Request r = readRequest(value);
    const Failure identityMismatch("Snapshot commands require the exact running emulator and AVD identity");
    if (!validSerial(r.serial)) {
        throw identityMismatch;
    }
    // The AVD seen on the running emulator must be the one the identity claims, before anything
    // else in the request is considered.
    if (r.observedAvd != r.identity.avd || !validName(r.identity.avd, 128)) {
        throw identityMismatch;
    }
    if (!validName(r.name, 48)) {
        throw Failure("Use a snapshot name of up to 48 letters, numbers, dots, underscores, or dashes");
    }
    const Identity& id = r.identity;
    // The digests are checked for form only. The revisions just have to contain something other
    // than white space, and 14 is the length of "system-images;".
    if (android_doctor::trim(id.emulatorRevision).empty() || android_doctor::trim(id.imageRevision).empty() ||
        id.image.compare(0, 14, "system-images;") != 0 || !validDigest(id.configurationSha256) ||
        (id.guestReceiptSha256 && !validDigest(*id.guestReceiptSha256))) {
        throw Failure(
            "Snapshot compatibility requires SDK, image, configuration, and guest receipt evidence");
    }
    // The emulator's id is lower case whatever the person typed, as the snapshot folders and the
    // app's receipt store name it; the receipt keeps the name as typed.
    std::string snapshotId = "obrisk_" + r.name;
    std::transform(snapshotId.begin(), snapshotId.end(), snapshotId.begin(),
                   [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; });
    // The listed names may differ in case from the lowered id, so "obrisk_Base" counts as existing
    // for a request named "base".
    bool exists = std::any_of(r.available.begin(), r.available.end(),
                              [&](const std::string& name) { return sameIgnoringCase(name, snapshotId); });
    const std::vector<std::string> console = {"-s", r.serial, "emu", "avd", "snapshot"};
    auto consoleCommand = [&](const char* verb) {
        auto a = console;
        a.push_back(verb);
        a.push_back(snapshotId);
        return a;
    };
    if (r.action == Action::Save) {
        // Either sign of an earlier snapshot is enough to refuse, so a save never replaces a
        // snapshot or a receipt under the same id.
        if (r.receipt || exists) {
            throw Failure("This snapshot already exists. Use a new name to preserve it");
        }
        if (r.bootId && !validBootId(*r.bootId)) {
            throw Failure("The emulator returned an invalid guest boot ID");
        }
        // Version 2 marks a receipt that carries a boot ID, version 1 one without. Booting depends
        // on this distinction later.
        Receipt next{r.bootId ? 2u : 1u, r.name, r.identity, r.bootId};
        return planJson(consoleCommand("save"), snapshotId, next);
    }
    if (!r.receipt) {
        throw Failure("This snapshot has no Obrisk receipt");
    }
    const Receipt& receipt = *r.receipt;
    // Names are compared exactly as typed, so a receipt for "Base" does not serve a request for
    // "base" even though both give the same id. Of the identity, only the AVD is compared at this
    // point.
    if ((receipt.version != 1 && receipt.version != 2) || receipt.name != r.name ||
        receipt.identity.avd != id.avd) {
        throw Failure("Snapshot receipt does not match the named snapshot and AVD");
    }
    if (!exists) {
        throw Failure("The recorded snapshot is missing from the emulator");
    }
    // Delete returns before the full identity comparison, so a snapshot made obsolete by a new
    // image or configuration can still be removed. No receipt remains afterwards.
    if (r.action == Action::Delete) {
        return planJson(consoleCommand("delete"), snapshotId, std::nullopt);
    }
    if (!(receipt.identity == id)) {
        throw Failure(
            "Snapshot is incompatible with the current emulator, image, configuration, or guest profile");
    }
    if (r.action == Action::Load) {
        // A version 1 receipt without a boot ID may be loaded. Version 2 must have a valid one,
        // and a boot ID present in version 1 must be valid too.
        if ((receipt.version == 2 || receipt.bootId) && !(receipt.bootId && validBootId(*receipt.bootId))) {
            throw Failure("The snapshot receipt has an invalid saved guest boot ID");
        }
        return planJson(consoleCommand("load"), snapshotId, receipt);
    }
    // Stricter than loading: a version 1 receipt is refused even if it holds a boot ID.
    if (receipt.version != 2 || !receipt.bootId || !validBootId(*receipt.bootId)) {
        throw Failure("Save a new snapshot before using it to start the emulator");
    }
    // These are options for starting the emulator, not console commands, so they carry no serial.
    // Disabling the save on exit keeps the session from altering stored state, and the receipt is
    // returned unchanged.
    return planJson({"-snapshot", snapshotId, "-force-snapshot-load", "-no-snapshot-save"}, snapshotId,
                    receipt);
}

} // namespace obrisk::perfprobe::android_snapshot
