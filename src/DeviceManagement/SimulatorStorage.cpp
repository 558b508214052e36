#include "DeviceManagement/SimulatorStorage.h"

#include <cmath>
#include <limits>

namespace obrisk {

namespace simulatorstorage_detail {

constexpr std::array<std::string_view, 4> rawValues{"caches", "logs", "temporary", "linguistic-data"};

// The reply as JSON, or the failure named after what was expected.
JSONValue parsed(std::string_view reply, const std::string& what) {
    try {
        return JSONValue::parse(reply);
    } catch (const JSONParseError&) {
        throw SimulatorStorageDecodeError("The helper answered an unfamiliar " + what + ".");
    }
}

struct Reader {
    const JSONValue& value;
    std::string what;

    [[noreturn]] void fail() const {
        throw SimulatorStorageDecodeError("The helper answered an unfamiliar " + what + ".");
    }
    const JSONValue& member(std::string_view key) const {
        const JSONValue* found = value.asObject() ? value[key] : nullptr;
        if (!found) {
            fail();
        }
        return *found;
    }
    std::string text(std::string_view key) const {
        const std::string* found = member(key).asString();
        if (!found) {
            fail();
        }
        return *found;
    }
    bool flag(std::string_view key) const {
        std::optional<bool> found = member(key).asBool();
        if (!found) {
            fail();
        }
        return *found;
    }
    // An unsigned 64-bit count: the reader keeps counts beyond the signed range as the nearest double,
    // and the largest counts round up to 2^64, which reads as the largest count.
    std::uint64_t count(std::string_view key) const {
        const JSONValue& found = member(key);
        if (found.kind() == JSONValue::Kind::integer && *found.asInt() >= 0) {
            return static_cast<std::uint64_t>(*found.asInt());
        }
        constexpr double beyond = 18446744073709551616.0;
        if (found.kind() == JSONValue::Kind::floating) {
            double number = *found.asDouble();
            if (number >= 0 && number <= beyond && std::floor(number) == number) {
                return number == beyond ? std::numeric_limits<std::uint64_t>::max()
                                        : static_cast<std::uint64_t>(number);
            }
        }
        fail();
    }
    std::int64_t integer(std::string_view key) const {
        const JSONValue& found = member(key);
        if (found.kind() != JSONValue::Kind::integer) {
            fail();
        }
        return *found.asInt();
    }
    const JSONArray& list(std::string_view key) const {
        const JSONArray* found = member(key).asArray();
        if (!found) {
            fail();
        }
        return *found;
    }
};

} // namespace simulatorstorage_detail

StorageReport StorageReport::decode(std::string_view reply) {
    using simulatorstorage_detail::Reader;
    const std::string what = "storage report";
    JSONValue value = simulatorstorage_detail::parsed(reply, what);
    Reader read{value, what};
    StorageReport report{read.text("udid"),
                         read.count("allocated_bytes"),
                         read.count("selected_allocated_bytes"),
                         read.count("skipped_symlinks"),
                         {}};
    for (const JSONValue& row : read.list("rows")) {
        Reader cell{row, what};
        report.rows.push_back(Row{cell.text("category"), cell.count("allocated_bytes"),
                                  cell.flag("cleanup_candidate"), cell.flag("selected")});
    }
    return report;
}

CleanupPreview CleanupPreview::decode(std::string_view reply) {
    using simulatorstorage_detail::Reader;
    const std::string what = "cleanup preview";
    JSONValue value = simulatorstorage_detail::parsed(reply, what);
    Reader read{value, what};
    CleanupPreview preview{
        read.text("udid"), read.text("expect"), {}, {}, read.count("estimated_allocated_bytes")};
    for (const JSONValue& target : read.list("targets")) {
        Reader cell{target, what};
        preview.targets.push_back(Directory{cell.text("relative_path"), cell.count("allocated_bytes")});
    }
    for (const JSONValue& skipped : read.list("skipped")) {
        Reader cell{skipped, what};
        preview.skipped.push_back(Skipped{cell.text("relative_path"), cell.text("reason")});
    }
    return preview;
}

std::vector<StorageRecovery> StorageRecovery::decodeList(std::string_view reply) {
    using simulatorstorage_detail::Reader;
    const std::string what = "recovery list";
    JSONValue value = simulatorstorage_detail::parsed(reply, what);
    const JSONArray* sets = value.asArray();
    if (!sets) {
        Reader{value, what}.fail();
    }
    std::vector<StorageRecovery> recoveries;
    for (const JSONValue& set : *sets) {
        Reader cell{set, what};
        recoveries.push_back(StorageRecovery{cell.text("expect"), cell.integer("moved_entries")});
    }
    return recoveries;
}

std::string_view SimulatorStorage::rawValue(CleanupCategory category) {
    return simulatorstorage_detail::rawValues[static_cast<std::size_t>(category)];
}

std::optional<CleanupCategory> SimulatorStorage::category(std::string_view rawValue) {
    for (CleanupCategory category : categories) {
        if (SimulatorStorage::rawValue(category) == rawValue) {
            return category;
        }
    }
    return std::nullopt;
}

std::set<CleanupCategory> SimulatorStorage::standard() {
    return {CleanupCategory::caches, CleanupCategory::logs, CleanupCategory::temporary};
}

JSONValue SimulatorStorage::selectionJSON(const std::set<CleanupCategory>& selected) {
    JSONArray names;
    for (CleanupCategory category : selected) {
        names.emplace_back(rawValue(category));
    }
    return JSONValue(std::move(names));
}

} // namespace obrisk
