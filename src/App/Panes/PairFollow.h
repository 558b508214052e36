#pragma once

// A button of the switch a pane header offers while it follows a member of an iOS + Android pair:
// one per member, the one on the stage active.
//
//   shell::PairFollow{.id = udid, .title = "Follow iPhone 15", .symbol = "iphone", .active = true}
//
// Light header.

#include <string>

namespace obrisk::shell {

// A button of the switch that chooses which pair member the stage shows.
struct PairFollow {
    std::string id;
    std::string title; // "Follow <member>"
    std::string symbol;
    bool active = false; // the member on the stage
    bool operator==(const PairFollow&) const = default;
};

} // namespace obrisk::shell
