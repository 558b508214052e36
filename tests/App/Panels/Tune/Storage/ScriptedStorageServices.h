/*
 * A storage call here notes its name, waits in answering() when a hold is armed, then throws the
 * stored exception or returns the stored value. The failure and the value are read after the wait,
 * so a test can still change them while the call is held. storage() answers with JSON text, which
 * it encodes from the report, while the other two return typed values.
 */
#pragma once

// Simulator services whose storage calls answer what the test sets: a report, a cleanup preview and
// the pending recoveries, or a failure for each; `hold` keeps the next answer back until the test
// lets it go. Every call is noted ("storage", "preview", "recoveries").
//
// Main thread only.

#include "App/Panels/Tune/Services/SvcgateSectionRig.h"
#include "Runtime/OneShot.h"

#include <exception>
#include <set>
#include <string>
#include <vector>

namespace obrisk::modeltest {

struct ScriptedStorageServices : ScriptedSimulatorServices {
    // The numbers agree with each other: the selected rows add up to 300 + 100 + 50 = 450 million
    // bytes, and all five rows to 1200 million. The language data is a cleanup candidate that is
    // not selected.
    StorageReport report{"AAAA-1111",
                         1200000000,
                         450000000,
                         0,
                         {{"caches", 300000000, true, true},
                          {"logs", 100000000, true, true},
                          {"temporary", 50000000, true, true},
                          {"linguistic-data", 80000000, true, false},
                          {"documents", 670000000, false, false}}};
    // The total is the sum of the two targets, 300 + 50 = 350 million bytes; the skipped hard link
    // adds nothing.
    CleanupPreview preview{"AAAA-1111",
                           "sha256:0123",
                           {{"Library/Caches", 300000000}, {"tmp", 50000000}},
                           {{"private/var/tmp/shared", "contains-hard-link"}},
                           350000000};
    std::vector<StorageRecovery> recoveries;
    std::exception_ptr storageFailure;
    std::exception_ptr previewFailure;
    std::exception_ptr recoveriesFailure;
    std::vector<std::string> calls;
    std::set<CleanupCategory> previewed;
    bool hold = false;
    bool held = false;
    OneShot<> release;

    boost::asio::awaitable<void> answering() {
        if (hold) {
            // Cleared before the wait, so one hold stops one call and a call arriving meanwhile
            // goes straight through. `held` is not cleared again.
            hold = false;
            held = true;
            co_await release.value();
        }
    }
    boost::asio::awaitable<std::string> storage(std::string, Set, std::stop_token) override {
        calls.push_back("storage");
        co_await answering();
        if (storageFailure) {
            // The stored exception stays set, so later calls fail too until the test sets the
            // pointer to null.
            std::rethrow_exception(storageFailure);
        }
        JSONArray rows;
        for (const StorageReport::Row& row : report.rows) {
            rows.push_back(JSONValue::object({{"category", row.category},
                                              {"allocated_bytes", row.allocatedBytes},
                                              {"cleanup_candidate", row.cleanupCandidate},
                                              {"selected", row.selected}}));
        }
        co_return JSONValue::object({{"udid", report.udid},
                                     {"allocated_bytes", report.allocatedBytes},
                                     {"selected_allocated_bytes", report.selectedAllocatedBytes},
                                     {"skipped_symlinks", report.skippedSymlinks},
                                     {"rows", JSONValue(std::move(rows))}})
            .encoded();
    }
    boost::asio::awaitable<CleanupPreview> previewCleanup(std::string, std::set<CleanupCategory> selected,
                                                          Set) override {
        calls.push_back("preview");
        // Noted before the wait and the failure check, so a test can read the categories even
        // while the preview is held or when it fails.
        previewed = selected;
        co_await answering();
        if (previewFailure) {
            std::rethrow_exception(previewFailure);
        }
        co_return preview;
    }
    boost::asio::awaitable<std::vector<StorageRecovery>> storageRecoveries(std::string, Set) override {
        calls.push_back("recoveries");
        co_await answering();
        if (recoveriesFailure) {
            std::rethrow_exception(recoveriesFailure);
        }
        co_return recoveries;
    }
};

} // namespace obrisk::modeltest
