/*
 * Reads recorded memory runs of two service profiles and decides whether the tuned group uses
 * enough less memory than the stock group. readRequest turns the JSON into runs, compare does the
 * checks and the arithmetic, and reportJson writes the result. Inside compare, each run becomes a
 * SlotMap through index, the complete sampling times are narrowed to those shared by all runs, and
 * the last five go to statistics, so the medians cover the same times. Input that can't be
 * compared ends in an exception, while a saving that falls short still gives a report, with passed
 * left false.
 */
#include "measurement.h"

#include <algorithm>

namespace obrisk::perfprobe::measurement {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

constexpr std::size_t kMinimumRuns = 2;
// statistics reads sorted positions 0, 2 and 4, so this count and those positions have to change
// together.
constexpr std::size_t kComparisonSlots = 5;
// 128 MiB. A run's spread may reach this at any median; the 3 percent limit takes over only above
// a median of about 4.47 billion bytes.
constexpr std::uint64_t kStabilityFloor = 134217728;
// 256 MiB. The 5 percent rule in compare asks for more than this only when the smallest stock
// median is above about 5.37 billion bytes.
constexpr std::uint64_t kSavingFloor = 268435456;

Identity readIdentity(const Value& value) {
    static const json::RecordShape shape{
        "Identity", {"host", "target", "runtime", "build", "fixture"}, {true, true, true, true, true}, 5};
    Identity id;
    // The callback gets only a field's index, so the pointers must stand in the same order as the
    // names in shape.
    std::string* fields[] = {&id.host, &id.target, &id.runtime, &id.build, &id.fixture};
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) { *fields[i] = json::readString(v); });
    return id;
}

Reading readReading(const Value& value) {
    static const json::RecordShape shape{"Reading", {"slot_seconds", "footprint_bytes"}, {true, false}, 2};
    Reading r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.slotSeconds = std::uint32_t(json::readUnsigned(v, UINT32_MAX, "u32"));
        } else if (!json::isNull(v)) {
            // A null footprint leaves the optional empty, which marks the reading as incomplete;
            // it doesn't count as zero bytes.
            r.footprintBytes = json::readUnsigned(v, UINT64_MAX, "u64");
        }
    });
    return r;
}

Run readRun(const Value& value) {
    static const json::RecordShape shape{"Run", {"identity", "profile", "readings"}, {true, true, true}, 3};
    Run run;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            run.identity = readIdentity(v);
        } else if (i == 1) {
            run.profile = json::readString(v);
        } else {
            for (const auto& item : json::readArray(v)) {
                // Readings are kept in input order and repeated times are let through here; index
                // rejects them later.
                run.readings.push_back(readReading(item));
            }
        }
    });
    return run;
}

// Compares two JSON values by kind and content, recursively. The order of array items counts, the
// order of object members doesn't.
bool deepEqual(const Value& a, const Value& b) {
    auto number = [](const Value& v) {
        return v.kind == json::Kind::Unsigned || v.kind == json::Kind::Signed || v.kind == json::Kind::Float;
    };
    if (number(a) && number(b)) {
        // The kind is part of a number's identity here: an Unsigned 1 and a Float 1 are different
        // values.
        if (a.kind != b.kind) {
            return false;
        }
        if (a.kind == json::Kind::Unsigned) {
            return a.unsignedValue == b.unsignedValue;
        }
        if (a.kind == json::Kind::Signed) {
            return a.signedValue == b.signedValue;
        }
        return a.floatValue == b.floatValue;
    }
    if (a.kind != b.kind) {
        return false;
    }
    switch (a.kind) {
    case json::Kind::Null:
        return true;
    case json::Kind::Bool:
        return a.boolean == b.boolean;
    case json::Kind::String:
        return a.string == b.string;
    case json::Kind::Array:
        if (a.items.size() != b.items.size()) {
            return false;
        }
        for (std::size_t k = 0; k < a.items.size(); ++k) {
            if (!deepEqual(a.items[k], b.items[k])) {
                return false;
            }
        }
        return true;
    case json::Kind::Object: {
        // Object keys form a map: the later of two equal keys counts.
        std::map<std::string, const Value*> ma, mb;
        for (const auto& m : a.members) {
            ma[m.key] = &m.value;
        }
        for (const auto& m : b.members) {
            mb[m.key] = &m.value;
        }
        // The sizes are compared after repeated keys have collapsed, so {"a":1,"a":2} equals
        // {"a":2}. With equal sizes, finding each key of ma in mb proves that the key sets are the
        // same, and no second loop over mb is needed.
        if (ma.size() != mb.size()) {
            return false;
        }
        for (const auto& [k, v] : ma) {
            auto it = mb.find(k);
            if (it == mb.end() || !deepEqual(*v, *it->second)) {
                return false;
            }
        }
        return true;
    }
    default:
        return false;
    }
}

// The two pointers refer into the JSON tree being read and own nothing, so they hold only while
// that tree exists. recordedRuns uses them and drops them before it returns.
struct RecordedRun {
    Run run;
    // Before and after observations of a capture, when it carried them.
    const Value* before = nullptr;
    const Value* after = nullptr;
};

// A capture: {"run": Run, "evidence": {"profile_observations": {"before": {}, "after": {}}, ...}}.
RecordedRun readCapture(const Value& value) {
    static const json::RecordShape captureShape{"Capture", {"run", "evidence"}, {true, true}, 2};
    static const json::RecordShape evidenceShape{"Evidence", {"profile_observations"}, {false}, 1, true};
    static const json::RecordShape observationsShape{
        "ProfileObservations", {"before", "after"}, {true, true}, 2};
    RecordedRun r;
    json::readRecord(value, captureShape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.run = readRun(v);
            return;
        }
        json::readRecord(v, evidenceShape, [&](std::size_t, const Value& observations) {
            // Null observations leave both pointers unset, and recordedRuns then skips its
            // comparison for this run.
            if (json::isNull(observations)) {
                return;
            }
            json::readRecord(observations, observationsShape, [&](std::size_t k, const Value& o) {
                // The result is dropped; the call is here for its type check, because recordedRuns
                // later reads the members of this value as those of an object.
                json::readObject(o);
                (k == 0 ? r.before : r.after) = &o;
            });
        });
    });
    return r;
}

// Accepts each list item either as a bare run or as a capture around one. Observations are
// compared only after the whole list has been read, so a malformed later item is reported before a
// changed observation in an earlier one.
std::vector<Run> recordedRuns(const Value& list) {
    std::vector<RecordedRun> recorded;
    const auto& items = json::readArray(list);
    for (std::size_t k = 0; k < items.size(); ++k) {
        const Value& item = items[k];
        try {
            // The bare form is tried first and its read error is discarded, since the item may
            // still be a capture. A bare run has null observation pointers.
            recorded.push_back(RecordedRun{readRun(item)});
            continue;
        } catch (const json::ReadException&) { }
        try {
            recorded.push_back(readCapture(item));
        } catch (const json::ReadException&) {
            // The reader meets the list's end after the failing element.
            std::size_t at = k + 1 < items.size() ? items[k + 1].start : list.end;
            json::fail("data did not match any variant of untagged enum RecordedRun", at);
        }
    }
    std::vector<Run> runs;
    for (auto& r : recorded) {
        if (r.before || r.after) {
            // Two equal but empty observations fail as well, because {} before and {} after show
            // nothing about the profile.
            if (r.before->members.empty() || !deepEqual(*r.before, *r.after)) {
                json::fail("Profile observations for " + r.run.profile + " changed or were empty", list.end);
            }
        }
        runs.push_back(std::move(r.run));
    }
    return runs;
}

Out identityJson(const Identity& id) {
    return OutObject{{"host", id.host},
                     {"target", id.target},
                     {"runtime", id.runtime},
                     {"build", id.build},
                     {"fixture", id.fixture}};
}

Out statisticsJson(const Statistics& s) {
    return OutObject{{"median_bytes", s.medianBytes},
                     {"p90_bytes", s.p90Bytes},
                     {"spread_bytes", s.spreadBytes},
                     {"stable", s.stable},
                     {"incomplete_readings", s.incompleteReadings}};
}

} // namespace

Request readRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"stock", "tuned"}, {true, true}, 2};
    Request r;
    json::readRecord(value, shape,
                     [&](std::size_t i, const Value& v) { (i == 0 ? r.stock : r.tuned) = recordedRuns(v); });
    return r;
}

// Keys the readings by time, which also sorts them. A second reading at the same time is an error
// even if both footprints agree, since the map could keep only one.
SlotMap index(Run run) {
    SlotMap map;
    for (const auto& reading : run.readings) {
        if (!map.emplace(reading.slotSeconds, reading.footprintBytes).second) {
            throw Failure("A run contains duplicate sampling times");
        }
    }
    return map;
}

std::set<std::uint32_t> completeSlots(const SlotMap& map) {
    std::set<std::uint32_t> slots;
    for (const auto& [time, footprint] : map) {
        // This tests whether a footprint is present, not its size, so a recorded 0 counts as
        // complete.
        if (footprint) {
            slots.insert(time);
        }
    }
    return slots;
}

// Needs at least five slots, each of them present in map with a footprint. compare ensures this by
// passing only times that survived narrowing over all runs.
Statistics statistics(const SlotMap& map, const std::vector<std::uint32_t>& slots) {
    std::vector<std::uint64_t> values;
    for (auto time : slots) {
        values.push_back(*map.at(time));
    }
    std::sort(values.begin(), values.end());
    Statistics s;
    // With the sorted values 10, 20, 30, 40 and 90, the median is 30, the p90 is the largest
    // value, 90, and the spread is 80.
    s.medianBytes = values[2];
    s.p90Bytes = values[4];
    s.spreadBytes = values[4] - values[0];
    // Dividing before multiplying keeps the product within 64 bits for any median. A median of
    // 5,000,000,000 allows a spread of 150,000,000; one of 4,000,000,000 would give 120,000,000,
    // so the floor applies instead.
    s.stable = s.spreadBytes <= std::max<std::uint64_t>(3 * (s.medianBytes / 100), kStabilityFloor);
    // Counts gaps in the whole run, not just in the compared slots. The count is reported but has
    // no influence on stable.
    for (const auto& [time, footprint] : map) {
        if (!footprint) {
            ++s.incompleteReadings;
        }
    }
    return s;
}

// Takes the request by value because the runs are moved into index. The identity and profile
// checks read those runs and so have to come before the move.
Report compare(Request request) {
    if (request.stock.size() < kMinimumRuns || request.tuned.size() < kMinimumRuns) {
        throw Failure("Compare at least two stock and two tuned runs");
    }
    Report report;
    report.identity = request.stock.front().identity;
    for (const auto* group : {&request.stock, &request.tuned}) {
        for (const auto& run : *group) {
            if (!(run.identity == report.identity)) {
                throw Failure("Runs must use the same host, target, runtime, build, and fixture");
            }
        }
    }
    report.stockProfile = request.stock.front().profile;
    report.tunedProfile = request.tuned.front().profile;
    // One message serves three cases: both groups use the same profile, or either group mixes
    // profiles.
    const Failure profiles("Each group must repeat one distinct profile");
    if (report.stockProfile == report.tunedProfile) {
        throw profiles;
    }
    for (const auto& run : request.stock) {
        if (run.profile != report.stockProfile) {
            throw profiles;
        }
    }
    for (const auto& run : request.tuned) {
        if (run.profile != report.tunedProfile) {
            throw profiles;
        }
    }

    std::vector<SlotMap> stock, tuned;
    for (auto& run : request.stock) {
        stock.push_back(index(std::move(run)));
    }
    for (auto& run : request.tuned) {
        tuned.push_back(index(std::move(run)));
    }

    // Starts from the first stock run and removes times that another run lacks or has no footprint
    // for. Times 30, 60, 90 against 60, 90, 120 leave 60 and 90.
    std::set<std::uint32_t> shared = completeSlots(stock.front());
    auto narrow = [&](const SlotMap& map) {
        for (auto it = shared.begin(); it != shared.end();) {
            auto found = map.find(*it);
            if (found == map.end() || !found->second) {
                // erase returns the following iterator; advancing the erased one would be invalid.
                it = shared.erase(it);
            } else {
                ++it;
            }
        }
    };
    for (std::size_t k = 1; k < stock.size(); ++k) {
        narrow(stock[k]);
    }
    for (const auto& map : tuned) {
        narrow(map);
    }
    if (shared.size() < kComparisonSlots) {
        throw Failure("Fewer than five complete sampling times match across all runs");
    }
    // The set is ascending, so this takes the five latest shared times: from 10, 20, 30, 40, 50,
    // 60, 70 it keeps 30 to 70.
    report.slotsSeconds.assign(std::prev(shared.end(), kComparisonSlots), shared.end());

    for (const auto& map : stock) {
        report.stock.push_back(statistics(map, report.slotsSeconds));
    }
    for (const auto& map : tuned) {
        report.tuned.push_back(statistics(map, report.slotsSeconds));
    }
    // Both start values are replaced or confirmed by real medians, as each group has at least two
    // runs by now.
    std::uint64_t smallestStock = UINT64_MAX;
    std::uint64_t largestTuned = 0;
    bool stable = true;
    for (const auto& s : report.stock) {
        // The groups are compared at their closest: the lowest stock median against the highest
        // tuned one, so a single poor tuned run can sink the result.
        smallestStock = std::min(smallestStock, s.medianBytes);
        stable = stable && s.stable;
    }
    for (const auto& s : report.tuned) {
        largestTuned = std::max(largestTuned, s.medianBytes);
        stable = stable && s.stable;
    }
    // The difference may be negative and may exceed a signed 64-bit range, hence the wider type.
    // Medians of 1000 stock and 1200 tuned give -200.
    report.minimumSavingBytes = __int128(smallestStock) - __int128(largestTuned);
    // A smallest stock median of 8,000,000,000 requires a saving of 400,000,000; at 4,000,000,000
    // the share is only 200,000,000, so the floor is required.
    report.requiredSavingBytes = std::max<std::uint64_t>(5 * (smallestStock / 100), kSavingFloor);
    report.passed = stable && report.minimumSavingBytes >= __int128(report.requiredSavingBytes);
    return report;
}

Out reportJson(const Report& r) {
    OutArray slots, stock, tuned;
    for (auto t : r.slotsSeconds) {
        slots.emplace_back(t);
    }
    for (const auto& s : r.stock) {
        stock.push_back(statisticsJson(s));
    }
    for (const auto& s : r.tuned) {
        tuned.push_back(statisticsJson(s));
    }
    return OutObject{{"identity", identityJson(r.identity)},
                     {"slots_seconds", std::move(slots)},
                     {"stock_profile", r.stockProfile},
                     {"tuned_profile", r.tunedProfile},
                     {"stock", std::move(stock)},
                     {"tuned", std::move(tuned)},
                     {"minimum_saving_bytes", json::Int128{r.minimumSavingBytes}},
                     {"required_saving_bytes", r.requiredSavingBytes},
                     {"passed", r.passed}};
}

} // namespace obrisk::perfprobe::measurement
