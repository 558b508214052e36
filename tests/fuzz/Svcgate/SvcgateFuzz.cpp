// svcgate's readers: the first byte picks its command-line words (a simulator id, a launchd pid, a
// service label) or launchd's listing of the system domain, whose first line names the pid it must
// come from; the rest is the bytes. svcgate takes exactly the simulator ids the app writes, pids in
// its range that write back as themselves, and a listing only from the launchd it names.
#include "DeviceControl/Protocol/ControlPerformance.h"
#include "FuzzCheck.h"
#include "svcgate_read.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace obrisk;
using fuzz::check;

void words(std::string_view bytes) {
    const std::string word(bytes.substr(0, bytes.find('\0')));
    check(svcgate_canonical_uuid(word.c_str()) == (canonicalUUID(word) == word),
          "the app's simulator ids, no others");
    long pid = 0;
    if (svcgate_read_pid(word.c_str(), &pid)) {
        check(pid >= 2 && pid <= 2147483647L, "a pid in range");
        long again = 0;
        check(svcgate_read_pid(std::to_string(pid).c_str(), &again) && again == pid,
              "a pid writes back as itself");
    }
    if (svcgate_valid_label(word.c_str())) {
        check(!word.empty() && word.size() <= SVCGATE_MAX_LABEL_LENGTH &&
                  word.find_first_of("/ \t\n") == std::string::npos,
              "a label is one short word that cannot leave the system domain");
    }
}

void listing(std::string_view bytes) {
    const auto firstLine = bytes.find('\n');
    const std::string pidText(bytes.substr(0, firstLine));
    long pid = 41877;
    (void)svcgate_read_pid(pidText.c_str(), &pid);
    const std::string_view text =
        firstLine == std::string_view::npos ? std::string_view() : bytes.substr(firstLine + 1);
    // Exactly its bytes and one more it may write, as svcgate's own buffer has.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back('\0');
    const bool names = svcgate_listing_names_boot(buffer.data(), text.size(), pid) != 0;
    // launchctl prints text: a line holding a NUL is read up to it, as C strings are.
    if (!names || text.find('\0') != std::string_view::npos) {
        return;
    }
    const std::string creator = "\n\tcreator = launchd_sim[" + std::to_string(pid) + "]\n";
    check(text.starts_with("system = {\n"), "the system domain's listing");
    check(text.find(creator) != std::string_view::npos, "made by the launchd named");
    std::size_t creators = 0;
    for (auto at = text.find("\n\tcreator = "); at != std::string_view::npos;
         at = text.find("\n\tcreator = ", at + 1)) {
        ++creators;
    }
    check(creators == 1, "one creator line");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    obrisk::fuzz::pick(data, size, {words, listing});
    return 0;
}
