// One line of the device log: any line is either refused or split into fields whose level is
// one character and whose tag and message come from the line itself.
#include "EmulatorGRPC/LogcatLine.h"
#include "FuzzCheck.h"
#include "Runtime/Graphemes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace obrisk;
    std::string_view line = fuzz::text(data, size);
    auto parsed = LogcatLine::parse(line);
    if (!parsed) {
        return 0;
    }
    fuzz::check(graphemes(parsed->level).size() == 1, "the level is one character");
    fuzz::check(line.find(parsed->message) != std::string_view::npos, "the message comes from the line");
    fuzz::check(line.find(parsed->tag) != std::string_view::npos, "the tag comes from the line");
    fuzz::check(!parsed->uid.empty() && parsed->uid.find(' ') == std::string::npos, "the uid is one column");
    return 0;
}
