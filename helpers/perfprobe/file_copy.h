// Copying a staged directory tree to another file system and back, entirely through open
// descriptors: names, contents, modes, owners, nanosecond times, extended attributes and
// access control lists. It never follows a link and never descends onto another file
// system; anything it cannot reproduce exactly is a failure, and the slot digest taken
// afterwards proves the copy.
#pragma once

#include <string>

namespace obrisk::perfprobe::ios_storage::file_copy {

// Copies everything inside `source` into the empty directory `target`. Failures read
// "Archive copy failed: " and the cause.
void copyContents(int source, int target);

// An entry's access control lists as comparable text: the access list and, for a
// directory, its default list.
std::string aclText(int fd, bool directory);

} // namespace obrisk::perfprobe::ios_storage::file_copy
