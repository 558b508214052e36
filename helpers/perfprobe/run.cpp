/*
 * Turns a command word into one call on the matching module and prints the outcome as JSON. run
 * looks the word up in the table that commands builds, hands the remaining arguments to the
 * handler, and writes the returned Reply before passing on its status. A typical handler lets
 * input read the request with the module's reader, calls the function that does the work, and
 * serialises the result with compact. Status 1 marks a command that completed with a negative
 * finding, such as drift, whereas usage errors travel as a Failure.
 */
#include "run.h"

#include <cerrno>
#include <functional>
#include <map>
#include <unistd.h>

#include "android_cpu.h"
#include "android_doctor.h"
#include "android_guest.h"
#include "android_host.h"
#include "android_memory.h"
#include "android_snapshot.h"
#include "input.h"
#include "ios_clone.h"
#include "ios_clone_repair.h"
#include "ios_features.h"
#include "ios_storage.h"
#include "ios_storage_archive.h"
#include "ios_storage_reclaim.h"
#include "ios_storage_recovery.h"
#include "measurement.h"
#include "services.h"

namespace obrisk::perfprobe {

using json::Out;
using json::OutArray;
using json::OutObject;
using json::Value;

namespace {

// Nothing ties this text to the table in commands, so a command added there has to be added here
// by hand.
const char* const kUsage =
    "Usage: perfprobe catalog | preset lean [required-feature ...] | features | android-guest-catalog | "
    "{plan,preview,preview-live,ios-live-plan,verify,verify-report,doctor,doctor-report,ios-clone-audit,"
    "ios-clone-open-files,ios-clone-repair-preview,ios-clone-repair,ios-clone-repair-restore,"
    "ios-clone-repair-finalize,ios-storage,ios-storage-cleanup-preview,ios-storage-recovery-list,"
    "ios-storage-stage,ios-storage-restore,ios-storage-archive,ios-storage-archive-verify,"
    "ios-storage-archive-import,ios-storage-reclaim-preview,ios-storage-reclaim,android-doctor,"
    "android-guest-health,android-host-plan,android-guest-plan,android-guest-preview,android-guest-reconcile,"
    "android-guest-cache,android-guest-memory,android-guest-cpu,android-snapshot-plan,compare-memory} [JSON] "
    "| "
    "profile-{export,import}[-selection] [JSON]";

// A reply and the status it ends with.
struct Reply {
    std::string text;
    // Handlers set 1 when the reply itself is valid but its finding is negative.
    int status = 0;
};

Reply compact(const Out& value, int status = 0) {
    return Reply{value.compact(), status};
}

using Handler = std::function<Reply(const Arguments&)>;

// A request record with one string field, such as {"top": "..."}.
std::string readTextRequest(const Value& value, std::string_view field) {
    // The field name differs between callers, so the shape is built on each call and can't be a
    // shared static as in other readers. The one-element list is reused, and its entry is replaced
    // before the shape is made.
    static thread_local std::vector<std::string_view> fields(1);
    fields[0] = field;
    const json::RecordShape shape{"Request", fields, {true}, 1};
    std::string text;
    json::readRecord(value, shape, [&](std::size_t, const Value& v) { text = json::readString(v); });
    return text;
}

// Shared by preview and preview-live, so both give the same reply form and differ only in how the
// plan was made.
Out previewReply(const Plan& plan) {
    return OutObject{{"plan", planJson(plan)},
                     {"affected_features", ios_features::impactsJson(ios_features::impact(plan.changes))}};
}

// For commands that take no request: an extra argument is answered with the usage text rather than
// ignored.
Reply noRequest(const Arguments& rest, const Out& reply) {
    if (!rest.empty()) {
        throw Failure(kUsage);
    }
    return compact(reply);
}

// The table is built on the first call and kept for the life of the process. Handlers capture
// nothing, so their only input is the argument list that run passes in.
const std::map<std::string, Handler, std::less<>>& commands() {
    static const std::map<std::string, Handler, std::less<>> table = {
        {"catalog",
         [](const Arguments& rest) {
             OutArray categories;
             for (const auto& c : catalog()) {
                 categories.push_back(categoryJson(c));
             }
             return noRequest(rest, Out(std::move(categories)));
         }},
        {"features",
         [](const Arguments& rest) {
             OutArray features;
             for (const auto& f : ios_features::catalog()) {
                 features.push_back(ios_features::featureJson(f));
             }
             return noRequest(rest, Out(std::move(features)));
         }},
        {"android-guest-catalog",
         [](const Arguments& rest) { return noRequest(rest, android_guest::catalogJson()); }},
        {"preset",
         [](const Arguments& rest) {
             // The emptiness test must come first, because rest[0] may be read only when a word is
             // there.
             if (rest.empty() || rest[0] != "lean") {
                 throw Failure(kUsage);
             }
             // All words after "lean" are taken as required features. The set drops repeats, so
             // "lean a b a" asks for a and b.
             std::set<std::string> required(rest.begin() + 1, rest.end());
             return compact(selectionJson(ios_features::leanFor(required)));
         }},
        {"ios-clone-audit",
         [](const Arguments& rest) {
             // audit hands its finding back through this flag, and the handler turns it into the
             // exit status; the report is printed either way.
             bool negative = false;
             auto report =
                 ios_clone::audit(input<ios_clone::Request>(rest, ios_clone::readRequest), negative);
             return compact(report, negative ? 1 : 0);
         }},
        {"ios-clone-open-files",
         [](const Arguments& rest) {
             bool negative = false;
             // The limit is passed explicitly here, unlike in the other clone commands, which
             // leave that argument out.
             auto report = ios_clone::auditOpenFiles(
                 input<ios_clone::OpenFileRequest>(rest, ios_clone::readOpenFileRequest, kOpenFilesLimit),
                 negative);
             return compact(report, negative ? 1 : 0);
         }},
        {"ios-clone-repair-preview",
         [](const Arguments& rest) {
             return compact(
                 ios_clone::repair::preview(input<ios_clone::Request>(rest, ios_clone::readRequest)));
         }},
        {"ios-clone-repair",
         [](const Arguments& rest) {
             // The outcome goes through outcomeJson, as it does for restore and finalize, so the
             // three repair steps answer in the same form.
             auto r = input<ios_clone::repair::RepairRequest>(rest, ios_clone::repair::readRepairRequest);
             return compact(ios_clone::repair::outcomeJson(ios_clone::repair::apply(r.target, r.expect)));
         }},
        {"ios-clone-repair-restore",
         [](const Arguments& rest) {
             auto [pair, single] =
                 input<ios_clone::repair::RestoreTarget>(rest, ios_clone::repair::readRestoreTarget);
             // A pair takes precedence. Without one, single is dereferenced, so the reader has to
             // have filled one of the two.
             auto outcome =
                 pair ? ios_clone::repair::restorePair(*pair) : ios_clone::repair::restore(*single);
             return compact(ios_clone::repair::outcomeJson(outcome));
         }},
        {"ios-clone-repair-finalize",
         [](const Arguments& rest) {
             // Reads the same request type as ios-clone-repair, so a target and expect value
             // written for one command also parse for the other.
             auto r = input<ios_clone::repair::RepairRequest>(rest, ios_clone::repair::readRepairRequest);
             return compact(
                 ios_clone::repair::outcomeJson(ios_clone::repair::finish::finalize(r.target, r.expect)));
         }},
        {"ios-storage",
         [](const Arguments& rest) {
             // The storage functions return a value that compact takes directly, so there is no
             // separate conversion step as in the clone repair commands.
             return compact(ios_storage::scan(input<ios_storage::Request>(rest, ios_storage::readRequest)));
         }},
        {"ios-storage-cleanup-preview",
         [](const Arguments& rest) {
             return compact(
                 ios_storage::cleanupPreview(input<ios_storage::Request>(rest, ios_storage::readRequest)));
         }},
        {"ios-storage-recovery-list",
         [](const Arguments& rest) {
             return compact(
                 ios_storage::recovery::pending(input<ios_storage::Request>(rest, ios_storage::readRequest)));
         }},
        {"ios-storage-stage",
         [](const Arguments& rest) {
             // Staging and restoring share ChangeRequest, and both pass target and expect on
             // unchanged.
             auto r =
                 input<ios_storage::recovery::ChangeRequest>(rest, ios_storage::recovery::readChangeRequest);
             return compact(ios_storage::recovery::stage(r.target, r.expect));
         }},
        {"ios-storage-restore",
         [](const Arguments& rest) {
             auto r =
                 input<ios_storage::recovery::ChangeRequest>(rest, ios_storage::recovery::readChangeRequest);
             return compact(ios_storage::recovery::restore(r.target, r.expect));
         }},
        {"ios-storage-archive",
         [](const Arguments& rest) {
             // The three archive commands and the two reclaim commands read the same
             // ArchiveRequest. Only ios-storage-reclaim looks at its confirm field.
             auto r =
                 input<ios_storage::archive::ArchiveRequest>(rest, ios_storage::archive::readArchiveRequest);
             return compact(ios_storage::archive::create(r.target, r.expect, r.destination));
         }},
        {"ios-storage-archive-verify",
         [](const Arguments& rest) {
             auto r =
                 input<ios_storage::archive::ArchiveRequest>(rest, ios_storage::archive::readArchiveRequest);
             return compact(ios_storage::archive::verify(r.target, r.expect, r.destination));
         }},
        {"ios-storage-archive-import",
         [](const Arguments& rest) {
             auto r =
                 input<ios_storage::archive::ArchiveRequest>(rest, ios_storage::archive::readArchiveRequest);
             return compact(ios_storage::archive::import(r.target, r.expect, r.destination));
         }},
        {"ios-storage-reclaim-preview",
         [](const Arguments& rest) {
             auto r =
                 input<ios_storage::archive::ArchiveRequest>(rest, ios_storage::archive::readArchiveRequest);
             return compact(ios_storage::reclaim::preview(r.target, r.expect, r.destination));
         }},
        {"ios-storage-reclaim",
         [](const Arguments& rest) {
             auto r =
                 input<ios_storage::archive::ArchiveRequest>(rest, ios_storage::archive::readArchiveRequest);
             // The shared reader lets confirm be missing, so it is tested here, before the
             // dereference below. Without it the command ends before reclaim is called.
             if (!r.confirm) {
                 throw Failure("Provide the confirmation token from ios-storage-reclaim-preview");
             }
             return compact(ios_storage::reclaim::reclaim(r.target, r.expect, r.destination, *r.confirm));
         }},
        {"plan",
         [](const Arguments& rest) {
             return compact(planJson(plan(input<PlanRequest>(rest, readPlanRequest))));
         }},
        {"preview",
         [](const Arguments& rest) {
             return compact(previewReply(plan(input<PlanRequest>(rest, readPlanRequest))));
         }},
        {"preview-live",
         [](const Arguments& rest) {
             // planLive refuses a plan in which some change ends in a state other than Disabled,
             // so a request that preview accepts may fail here.
             return compact(previewReply(planLive(input<PlanRequest>(rest, readPlanRequest))));
         }},
        {"ios-live-plan",
         [](const Arguments& rest) {
             auto t = planLiveTransition(input<LiveTransitionRequest>(rest, readLiveTransitionRequest));
             // The affected features are worked out from the plan's own changes and not from
             // launchdChanges, where an Absent end state is shown as Enabled.
             return compact(OutObject{
                 {"plan", planJson(t.plan)},
                 {"launchd_changes", changesJson(t.launchdChanges)},
                 {"deferred_absences", Out::strings(t.deferredAbsences)},
                 {"affected_features", ios_features::impactsJson(ios_features::impact(t.plan.changes))}});
         }},
        {"verify",
         [](const Arguments& rest) {
             auto v = verify(input<Inspection>(rest, readInspection));
             // Drift in either direction counts: one label that should be disabled and isn't, or
             // one that is disabled and shouldn't be, gives status 1.
             bool drift = !v.missingDisabled.empty() || !v.unexpectedDisabled.empty();
             return compact(verificationJson(v), drift ? 1 : 0);
         }},
        {"verify-report",
         [](const Arguments& rest) {
             // A mismatch doesn't change the status here; a caller has to read the "matches"
             // field, unlike with verify.
             return compact(verifyProfile(input<ProfileInspection>(rest, readProfileInspection)));
         }},
        {"doctor",
         [](const Arguments& rest) {
             auto report =
                 ios_features::doctor(input<ios_features::Request>(rest, ios_features::readRequest));
             // The status repeats the report's readiness, so a script can branch on it without
             // parsing the reply.
             return compact(ios_features::reportJson(report), report.ready() ? 0 : 1);
         }},
        {"doctor-report",
         [](const Arguments& rest) {
             auto report =
                 ios_features::doctor(input<ios_features::Request>(rest, ios_features::readRequest));
             // Runs the same check as doctor, but ends with status 0 even when the report isn't
             // ready; "ready" in the body carries that result.
             OutArray features;
             for (const auto& s : report.features) {
                 features.push_back(ios_features::statusJson(s, true));
             }
             return compact(OutObject{{"features", std::move(features)}, {"ready", report.ready()}});
         }},
        {"android-doctor",
         [](const Arguments& rest) {
             auto request = input<android_doctor::Request>(rest, android_doctor::readRequest);
             // Starts as false, so the status is 1 unless inspect sets the flag.
             bool ready = false;
             Out report = android_doctor::inspect(request, ready);
             return compact(report, ready ? 0 : 1);
         }},
        {"android-guest-health",
         [](const Arguments& rest) {
             // input calls its reader with the value alone, so the lambda supplies the field name.
             // The request has the form {"observation": "..."}.
             auto text =
                 input<std::string>(rest, [](const Value& v) { return readTextRequest(v, "observation"); });
             return compact(android_doctor::guestHealthJson(android_doctor::guestHealth(text)));
         }},
        {"android-host-plan",
         [](const Arguments& rest) {
             auto request = input<android_host::Request>(rest, android_host::readRequest);
             return compact(android_host::planJson(android_host::plan(request)));
         }},
        {"android-guest-plan",
         [](const Arguments& rest) {
             auto request = input<android_guest::Request>(rest, android_guest::readRequest);
             return compact(android_guest::changesJson(android_guest::plan(request)));
         }},
        {"android-guest-preview",
         [](const Arguments& rest) {
             // The preview has its own request type and reader; a request for android-guest-plan
             // is parsed by a different one.
             auto request = input<android_guest::PreviewRequest>(rest, android_guest::readPreviewRequest);
             return compact(android_guest::previewJson(android_guest::preview(request)));
         }},
        {"android-guest-reconcile",
         [](const Arguments& rest) {
             auto request = input<android_guest::ReconcileRequest>(rest, android_guest::readReconcileRequest);
             return compact(android_guest::reconciliationJson(android_guest::reconcile(request)));
         }},
        {"android-guest-cache",
         [](const Arguments& rest) {
             auto request =
                 input<android_guest::CacheReadbackRequest>(rest, android_guest::readCacheReadbackRequest);
             return compact(android_guest::cacheReadbackJson(android_guest::cacheReadback(request)));
         }},
        {"android-guest-memory",
         [](const Arguments& rest) {
             // The raw text travels inside a JSON string, as {"meminfo": "..."}, and is parsed
             // only after the request has been read.
             auto text =
                 input<std::string>(rest, [](const Value& v) { return readTextRequest(v, "meminfo"); });
             return compact(android_memory::reportJson(android_memory::parse(text)));
         }},
        {"android-guest-cpu",
         [](const Arguments& rest) {
             auto text = input<std::string>(rest, [](const Value& v) { return readTextRequest(v, "top"); });
             return compact(android_cpu::reportJson(android_cpu::parse(text)));
         }},
        {"android-snapshot-plan",
         [](const Arguments& rest) { return compact(input<Out>(rest, android_snapshot::plan)); }},
        {"compare-memory",
         [](const Arguments& rest) {
             // Passes kMeasurementLimit explicitly, where most handlers leave the third argument
             // out.
             auto request = input<measurement::Request>(rest, measurement::readRequest, kMeasurementLimit);
             auto report = measurement::compare(std::move(request));
             // Status 1 means that the runs were comparable but unstable or saved too little. Runs
             // that can't be compared make compare throw, and no report is printed.
             return compact(measurement::reportJson(report), report.passed ? 0 : 1);
         }},
        {"profile-export",
         [](const Arguments& rest) {
             auto ids = input<std::set<std::string>>(rest, json::readStringSet);
             // Exported profiles are written in the pretty form, so the Reply is built directly
             // and not through compact. fromCategories checks the ids before anything is returned.
             return Reply{profileJson(Profile::fromCategories(std::move(ids))).pretty(), 0};
         }},
        {"profile-export-selection",
         [](const Arguments& rest) {
             auto selection = input<Selection>(rest, readSelection);
             // The exported version depends on the selection: 1 without individual services, 2
             // with them.
             return Reply{profileJson(Profile::fromSelection(std::move(selection))).pretty(), 0};
         }},
        {"profile-import",
         [](const Arguments& rest) {
             auto profile = input<Profile>(rest, readProfile);
             // readProfile checks only the form of the record, so platform, catalogue revision and
             // names have to be checked before the content is used.
             profile.validate();
             // The reply lists categories and has no place for single services. Failing here keeps
             // the overrides from being dropped without notice.
             if (!profile.serviceOverrides.empty()) {
                 throw Failure("Use profile-import-selection for a profile with individual services");
             }
             return compact(Out::strings(profile.disabledCategories));
         }},
        {"profile-import-selection",
         [](const Arguments& rest) {
             auto profile = input<Profile>(rest, readProfile);
             profile.validate();
             // intoSelection can be called only on an expiring object, hence the move. It empties
             // the profile, so validate has to run before it.
             return compact(selectionJson(std::move(profile).intoSelection()));
         }},
    };
    return table;
}

// write may accept only part of the data, so the loop goes on from done. If 4096 of 10000 bytes
// are taken, the next call starts at offset 4096 with 5904 left. An empty text makes no call at
// all.
void writeReply(const std::string& text) {
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDOUT_FILENO, text.data() + done, text.size() - done);
        if (n < 0) {
            // A signal arrived before any byte was written, so the same range is tried again.
            if (errno == EINTR) {
                continue;
            }
            throw Failure(osError(errno));
        }
        done += std::size_t(n);
    }
}

} // namespace

int run(const std::vector<std::string>& arguments) {
    // The word at position 0 is skipped and position 1 is the command, so fewer than two entries
    // means that no command was given.
    if (arguments.size() < 2) {
        throw Failure(kUsage);
    }
    const auto& table = commands();
    auto it = table.find(arguments[1]);
    if (it == table.end()) {
        throw Failure(kUsage);
    }
    // The size check above makes begin() + 2 valid; with no request the list is simply empty.
    Arguments rest(arguments.begin() + 2, arguments.end());
    Reply reply = it->second(rest);
    // Output starts only after the handler has returned, so a handler that throws leaves no
    // partial reply from this call.
    writeReply(reply.text);
    return reply.status;
}

} // namespace obrisk::perfprobe
