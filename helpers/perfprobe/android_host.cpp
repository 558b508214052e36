/*
 * Turns a chosen emulator profile and optional tuning into launch arguments and matching config
 * edits. readRequest fills the optionals from JSON, plan settles defaults and limits, and planJson
 * writes the result. Both outputs are built from the same settled values for RAM, cores, camera
 * and GPU, so the command line and the config agree on them. Nothing is launched or written to
 * disk here.
 */
#include "android_host.h"

#include "android_doctor.h"

namespace obrisk::perfprobe::android_host {

using json::Out;
using json::OutObject;
using json::Value;

// Tests presence, not value: an option explicitly set to false still counts as chosen. A new
// option must be added here, or the Standard profile would drop it silently instead of refusing
// it.
bool RequestOptions::empty() const {
    return !ramMib && !heapMib && !cores && !lowRam && !gpu && !audio && !cameras && !dpad &&
           !bootAnimation && !snapshots;
}

namespace {

// An explicit null clears the field, so plan treats it just like a key that was left out.
template <class T, class Read>
void optionalField(std::optional<T>& field, const Value& v, Read&& read) {
    if (json::isNull(v)) {
        field.reset();
    } else {
        field = read(v);
    }
}

Profile readProfile(const Value& v) {
    // "lean" is the name the app shows for the slim profile.
    switch (json::readVariant(v, {"standard", "lean", "slim", "headless"})) {
    case 0:
        return Profile::Standard;
    case 3:
        return Profile::Headless;
    default:
        return Profile::Slim;
    }
}

RequestOptions readOptions(const Value& value) {
    static const json::RecordShape shape{"RequestOptions",
                                         {"ram_mib", "heap_mib", "cores", "low_ram", "gpu", "audio",
                                          "cameras", "dpad", "boot_animation", "snapshots"},
                                         {},
                                         0};
    RequestOptions o;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        auto u16 = [](const Value& x) { return std::uint16_t(json::readUnsigned(x, UINT16_MAX, "u16")); };
        switch (i) {
        case 0:
            optionalField(o.ramMib, v, u16);
            break;
        case 1:
            optionalField(o.heapMib, v, u16);
            break;
        case 2:
            optionalField(o.cores, v, [](const Value& x) {
                auto n = std::uint8_t(json::readUnsigned(x, UINT8_MAX, "a nonzero u8"));
                // The upper bound alone would let zero through, so it is turned down separately
                // with the same expectation text.
                if (n == 0) {
                    json::invalidValue(x, "a nonzero u8");
                }
                return n;
            });
            break;
        case 3:
            optionalField(o.lowRam, v, json::readBool);
            break;
        case 4:
            optionalField(o.gpu, v, [](const Value& x) {
                return static_cast<Gpu>(json::readVariant(x, {"auto", "host", "swiftshader"}));
            });
            break;
        case 5:
            optionalField(o.audio, v, json::readBool);
            break;
        case 6:
            optionalField(o.cameras, v, json::readBool);
            break;
        case 7:
            optionalField(o.dpad, v, json::readBool);
            break;
        case 8:
            optionalField(o.bootAnimation, v, json::readBool);
            break;
        default:
            optionalField(o.snapshots, v, [](const Value& x) {
                return static_cast<Snapshots>(
                    json::readVariant(x, {"cold", "load_only", "save_only", "quick_boot"}));
            });
        }
    });
    return o;
}

// Tells whether a Slim guest should get more RAM by default. A missing image or one that can't be
// split into components counts as not heavy, so it does not raise the default.
bool heavyImage(const std::optional<std::string>& image) {
    if (!image) {
        return false;
    }
    auto parts = android_doctor::components(*image);
    if (!parts) {
        return false;
    }
    if (parts->tag == "google_apis_playstore" || parts->tag == "google_apis_playstore_ps16k") {
        return true;
    }
    return parts->api == "android-37.0" && parts->tag == "google_apis_ps16k" && parts->abi == "arm64-v8a";
}

} // namespace

Request readRequest(const Value& value) {
    static const json::RecordShape shape{"Request", {"profile", "image", "options"}, {true, false, false}, 2};
    Request r;
    json::readRecord(value, shape, [&](std::size_t i, const Value& v) {
        if (i == 0) {
            r.profile = readProfile(v);
        } else if (i == 1) {
            optionalField(r.image, v, json::readString);
        } else {
            r.options = readOptions(v);
        }
    });
    return r;
}

// Settles each option first and then writes it to both outputs. An invalid RAM or heap size throws
// before anything is added to the plan.
Plan plan(const Request& request) {
    const RequestOptions& o = request.options;
    // Standard means an empty plan, so options that would have no effect are refused instead of
    // ignored.
    if (request.profile == Profile::Standard) {
        if (!o.empty()) {
            throw Failure("Choose Slim or Headless to tune an emulator profile");
        }
        return Plan{};
    }
    bool lowRam = o.lowRam.value_or(true);
    unsigned floor = lowRam ? 1024 : 1536;
    unsigned ram;
    if (o.ramMib) {
        ram = *o.ramMib;
    } else {
        // Applies only without an explicit size. In low-RAM mode a heavy image gets 1536 under
        // Slim but 1024 under Headless; outside that mode the default is 1536, which equals the
        // floor.
        ram = (!lowRam || (request.profile == Profile::Slim && heavyImage(request.image))) ? 1536 : 1024;
    }
    // An explicit 1200 passes in low-RAM mode but fails otherwise, where the floor is 1536.
    if (ram < floor || ram > 8192) {
        throw Failure("RAM must be 1024\u20138192 MiB in low-RAM mode or 1536\u20138192 MiB otherwise");
    }
    // Compared with the settled RAM, so a heap of 1200 fails against the 1024 default even though
    // no RAM size was given.
    if (o.heapMib && (*o.heapMib == 0 || *o.heapMib > ram)) {
        throw Failure("The heap must be positive and no larger than guest RAM");
    }

    std::string cores = std::to_string(o.cores ? unsigned(*o.cores) : 2u);
    std::string camera = o.cameras.value_or(false) ? "emulated" : "none";
    Snapshots snapshots = o.snapshots.value_or(Snapshots::Cold);
    // True for the two modes that start without loading a snapshot, whether or not one is saved on
    // exit.
    bool coldish = snapshots == Snapshots::Cold || snapshots == Snapshots::SaveOnly;
    std::string gpu;
    // Without a choice, Slim uses the host GPU and Headless the software renderer; "auto" is
    // passed on only when asked for.
    if (!o.gpu) {
        gpu = request.profile == Profile::Slim ? "host" : "swiftshader";
    } else {
        gpu = *o.gpu == Gpu::Auto ? "auto" : *o.gpu == Gpu::Host ? "host" : "swiftshader";
    }
    std::string ramText = std::to_string(ram);

    Plan p;
    auto& a = p.launchArguments;
    a = {"-skin", "720x1600"};
    if (lowRam) {
        a.push_back("-lowram");
    }
    a.insert(a.end(), {"-memory", ramText, "-cores", cores, "-camera-back", camera, "-camera-front", camera});
    if (!o.bootAnimation.value_or(false)) {
        a.push_back("-no-boot-anim");
    }
    if (!o.audio.value_or(false)) {
        a.push_back("-no-audio");
    }
    if (coldish) {
        a.push_back("-no-snapshot-load");
    }
    // Together with the flag above, Cold gets both arguments, SaveOnly just the load one, LoadOnly
    // just the save one, and QuickBoot neither.
    if (snapshots == Snapshots::Cold || snapshots == Snapshots::LoadOnly) {
        a.push_back("-no-snapshot-save");
    }
    a.insert(a.end(), {"-no-metrics", "-gpu", gpu});

    auto& c = p.configChanges;
    // Replaces the whole map, so the optional keys below must be added after it. A cold start
    // under Slim sets both fastboot keys to "no", while Headless forces the cold boot.
    c = {{"hw.lcd.width", "720"},
         {"hw.lcd.height", "1600"},
         {"hw.cpu.ncore", cores},
         {"hw.ramSize", ramText},
         {"hw.camera.back", camera},
         {"hw.camera.front", camera},
         {"hw.gpu.enabled", "yes"},
         {"hw.gpu.mode", gpu},
         {"showDeviceFrame", "no"},
         {"skin.name", "720x1600"},
         {"skin.dynamic", "yes"},
         {"fastboot.forceColdBoot", request.profile == Profile::Headless && coldish ? "yes" : "no"},
         {"fastboot.forceFastBoot", coldish ? "no" : "yes"}};
    if (o.heapMib) {
        c["vm.heapSize"] = std::to_string(*o.heapMib);
    }
    // An unset audio option leaves the config keys alone, although -no-audio is still passed at
    // launch. An explicit choice sets input and output together.
    if (o.audio) {
        c["hw.audioInput"] = c["hw.audioOutput"] = *o.audio ? "yes" : "no";
    }
    if (o.dpad) {
        c["hw.dPad"] = *o.dpad ? "yes" : "no";
    }
    // Entries to delete, not set. Exact keys and prefixes are kept apart because a prefix stands
    // for a whole group of keys.
    p.removeKeys = {"skin.path", "skin.path.backup"};
    p.removePrefixes = {"hw.display", "hw.foldable", "hw.resizable", "hw.sensor.hinge", "hw.sensor.roll"};
    return p;
}

// Config changes become one nested object with a member per key, while the removals stay plain
// string lists.
Out planJson(const Plan& p) {
    OutObject config;
    for (const auto& [key, value] : p.configChanges) {
        config.emplace_back(key, value);
    }
    return OutObject{{"launch_arguments", Out::strings(p.launchArguments)},
                     {"config_changes", std::move(config)},
                     {"remove_keys", Out::strings(p.removeKeys)},
                     {"remove_prefixes", Out::strings(p.removePrefixes)}};
}

} // namespace obrisk::perfprobe::android_host
