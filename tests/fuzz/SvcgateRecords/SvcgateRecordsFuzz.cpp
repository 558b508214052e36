// The simulator service records and what launchd prints: the first byte picks the journal file,
// the override store, "print-disabled system", "print system" or the helper's preview, the rest is
// its bytes. Each is refused with SvcgateDecodeError or SvcgateRefusal (a preview that is no JSON
// with JSONParseError) or read; a journal and a store written again read back the same, and what
// launchd's text gives is the text's own.
#include "App/Services/SvcgateRecords.h"
#include "FuzzCheck.h"

namespace {

using namespace obrisk;
using fuzz::check;

void journal(std::string_view text) {
    SvcgateJournal read;
    try {
        read = SvcgateJournal::decode(text);
    } catch (const SvcgateDecodeError&) {
        return;
    }
    fuzz::writesBack(read, SvcgateJournal::decode);
    // Which receipt holds, against the store the journal expected and against an empty one.
    for (const OverrideStates& observed :
         {OverrideStates{}, read.receipt ? OverrideStates(read.receipt->originals) : OverrideStates{}}) {
        try {
            (void)read.recovery(observed);
        } catch (const SvcgateRefusal&) { }
    }
}

void store(std::string_view bytes) {
    SvcgateStore read;
    try {
        read = svcgateReadStore(bytes);
    } catch (const SvcgateDecodeError&) {
        return;
    } catch (const SvcgateRefusal&) {
        return;
    }
    for (const auto& [label, state] : read.overrides) {
        check(state != ServiceOverride::absent, "a stored override is enabled or disabled");
    }
    const SvcgateStore again = svcgateReadStore(svcgateWriteStore(read.overrides, read.format));
    check(again.overrides == read.overrides && again.format == read.format,
          "a store written reads back the same");
}

void liveOverrides(std::string_view text) {
    OverrideStates read;
    try {
        read = svcgateLiveOverrides(text);
    } catch (const SvcgateRefusal&) {
        return;
    }
    for (const auto& [label, state] : read) {
        check(!label.empty() && text.find("\"" + label + "\"") != std::string_view::npos,
              "a label is the text's own, quoted");
        check(state != ServiceOverride::absent, "launchd prints enabled or disabled");
    }
}

void domain(std::string_view text) {
    if (const auto pid = svcgateCreatorPID(text, "system")) {
        check(*pid > 0 && text.find("launchd_sim[" + std::to_string(*pid) + "]") != std::string_view::npos,
              "the creator is the text's launchd");
    }
    try {
        for (const std::string& label : svcgateRegistered(text, "system")) {
            check(!label.empty() && text.find(label) != std::string_view::npos, "a label is the text's own");
        }
    } catch (const SvcgateRefusal&) { }
    (void)svcgateIsIdleRuntimeXPC(text, "system", "com.apple.webkit.Networking");
}

void preview(std::string_view text) {
    try {
        (void)svcgatePreview(JSONValue::parse(text));
    } catch (const JSONParseError&) {
    } catch (const SvcgateDecodeError&) { }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {journal, store, liveOverrides, domain, preview});
    return 0;
}
