#pragma once

// What the person keeps to use on devices again and again: links (web addresses and deep links)
// and notification drafts, each list newest first, and their file form.
//
//   SavedItems items = SavedItems::decode(bytes);     // throws JSONDecodeError / JSONParseError
//   writeFileAtomically(file, items.encoded());
//
// The file is one compact JSON object {"links":[...],"notifications":[...]}; members are written
// in a fixed order (id first), ids as upper-case hyphenated UUIDs and "/" as "\/". Reading takes
// members in any order and ignores unknown ones, but every known member is required: anything
// missing or of the wrong type makes the whole file unreadable, so a half-understood file is never
// half loaded.
// Light header.

#include "Runtime/UUID.h"

#include <string>
#include <string_view>
#include <vector>

namespace obrisk {

struct SavedLink {
    UUID id;
    std::string title; // shown in the list
    std::string url; // the absolute address that is opened

    bool operator==(const SavedLink&) const = default;
};

struct SavedNotification {
    UUID id;
    std::string app; // bundle identifier or package name, trimmed
    std::string title;
    std::string body; // may be empty

    bool operator==(const SavedNotification&) const = default;
};

struct SavedItems {
    std::vector<SavedLink> links; // newest first
    std::vector<SavedNotification> notifications; // newest first

    bool operator==(const SavedItems&) const = default;

    std::string encoded() const;
    static SavedItems decode(std::string_view bytes);
};

} // namespace obrisk
