// Reclaiming the local space of an archived recovery set: every entry is compared with its
// copy in a verified archive before it is deleted, and an interrupted reclaim is finished
// by the next run under the set's finishing name.
#pragma once

#include <string>

#include "ios_storage.h"
#include "ios_storage_recovery.h"
#include "json.h"

namespace obrisk::perfprobe::ios_storage::reclaim {

// ".storage-reclaiming-" and the token's 64 digits.
std::string finishingName(const std::string& token);

json::Out preview(const Request& request, const std::string& token, const std::string& destination);
json::Out reclaim(const Request& request, const std::string& token, const std::string& destination,
                  const std::string& confirm);

} // namespace obrisk::perfprobe::ios_storage::reclaim
