// Snapshot plans: whether a snapshot action on a running emulator is safe, and how.
#pragma once

#include <optional>
#include <string>

#include "json.h"

namespace obrisk::perfprobe::android_snapshot {

json::Out plan(const json::Value& request);

} // namespace obrisk::perfprobe::android_snapshot
