#!/usr/bin/env bash
# The layering check passes on the tree, and fails on a copy of its folder order with upward includes,
# includes between peer areas and between device kinds (or from their streamed floor up into one), an
# include circle inside a folder, an include of the testbed from src/, a thread started outside
# src/Runtime and an exception nothing needs planted in a small tree.
set -euo pipefail
source_dir=$1
"$source_dir/scripts/layering"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/src/Runtime" "$tree/src/App/Model" "$tree/src/App/Model/Sessions" \
  "$tree/src/App/Model/Shown" "$tree/src/App/Model/Coordinator" "$tree/src/App/Pair" "$tree/src/App/Web" \
  "$tree/src/App/Kit/Look" "$tree/src/App/Simulator/Views" "$tree/src/App/Android/Views" \
  "$tree/src/App/Panels/Tune/Views" "$tree/src/App/Panels/Tune/Memory/Views" "$tree/src/App/Panels/Logs/Views" \
  "$tree/src/Devices/Android/Link" "$tree/src/Devices/iPhone/Bridge" "$tree/src/Devices/Simulator/Link" \
  "$tree/src/Devices/Simulator/Controller" "$tree/src/Devices/Stream" "$tree/src/DeviceControl/Core" \
  "$tree/testbed/phone" "$tree/testbed/adbd"
cp "$source_dir/scripts/layers" "$tree/scripts/layers"
printf '#pragma once\n' > "$tree/src/App/Model/Model.h"
printf '#pragma once\n' > "$tree/src/App/Web/Page.h"
printf '#pragma once\n' > "$tree/src/App/Simulator/Views/Screen.h"
printf '#pragma once\n' > "$tree/src/App/Panels/Logs/Views/List.h"
printf '#include "App/Model/Model.h"\n' > "$tree/src/App/Pair/Pair.cpp"
# The model's parts stack: a higher part includes a lower one and the shared values.
printf '#include "App/Model/Model.h"\n' > "$tree/src/App/Model/Sessions/Sessions.h"
printf '#include "App/Model/Sessions/Sessions.h"\n' > "$tree/src/App/Model/Shown/Shown.h"
# An app area is ranked whole: its sub-folders include each other freely.
printf '#pragma once\n' > "$tree/src/App/Panels/Tune/Memory/Views/Section.h"
printf '#include "App/Panels/Tune/Memory/Views/Section.h"\n' > "$tree/src/App/Panels/Tune/Views/Panel.h"
printf '#include "App/Panels/Tune/Views/Panel.h"\n' > "$tree/src/App/Panels/Tune/Memory/Views/Section.cpp"
"$source_dir/scripts/layering" --root "$tree"
# Inside a kind its folders stack; every kind stands on the streamed floor; a type split as X / XImpl
# includes itself both ways; the testbed's faces stand on its phone and on src/.
printf '#pragma once\n' > "$tree/src/Devices/Stream/Decoder.h"
printf '#pragma once\n#include "Devices/Stream/Decoder.h"\n' > "$tree/src/Devices/Android/Link/Lane.h"
printf '#include "Devices/Stream/Decoder.h"\n' > "$tree/src/Devices/iPhone/Bridge/Wire.cpp"
printf '#pragma once\n' > "$tree/src/Devices/Simulator/Controller/Controller.h"
printf '#include "Devices/Simulator/Link/Runtime.h"\n' > "$tree/src/Devices/Simulator/Controller/Controller.cpp"
printf '#pragma once\n' > "$tree/src/Devices/Simulator/Link/Runtime.h"
printf '#pragma once\n#include "Leases.h"\n' > "$tree/src/DeviceControl/Core/LeasesImpl.h"
printf '#include "LeasesImpl.h"\n' > "$tree/src/DeviceControl/Core/Leases.h"
printf '#pragma once\n' > "$tree/testbed/phone/Phone.h"
printf '#include "phone/Phone.h"\n#include "Devices/Android/Link/Lane.h"\n' > "$tree/testbed/adbd/Shell.cpp"
"$source_dir/scripts/layering" --root "$tree"

printf '#include "App/Model/Model.h"\n' > "$tree/src/Runtime/Clock.cpp"
printf 'void run() { std::thread worker([] {}); }\n' > "$tree/src/App/Model/Worker.cpp"
# Sideways between two areas of one rank, and upward from a sub-folder of the ground.
printf '#include "App/Simulator/Views/Screen.h"\n' > "$tree/src/App/Android/Views/View.cpp"
printf '#include "App/Panels/Logs/Views/List.h"\n' >> "$tree/src/App/Panels/Tune/Views/Panel.h"
printf '#include "App/Model/Model.h"\n' > "$tree/src/App/Kit/Look/Rule.cpp"
printf '#include "App/Web/Page.h"\n' >> "$tree/src/App/Pair/Pair.cpp"
# A part reaching up to a part above it, or to the coordinator.
printf '#include "App/Model/Shown/Shown.h"\n' > "$tree/src/App/Model/Sessions/Sessions.cpp"
printf '#pragma once\n' > "$tree/src/App/Model/Coordinator/Model.h"
printf '#include "App/Model/Coordinator/Model.h"\n' >> "$tree/src/App/Model/Shown/Shown.h"
# One device kind reaching into another, the streamed floor reaching up into a kind, a kind's lower
# folder reaching up inside it, two units of one folder including each other, and src/ reaching into
# the testbed.
printf '#include "Devices/Android/Link/Lane.h"\n' > "$tree/src/Devices/iPhone/Bridge/Wire.cpp"
printf '#include "Devices/Android/Link/Lane.h"\n' > "$tree/src/Devices/Stream/Decoder.cpp"
printf '#include "Devices/Simulator/Controller/Controller.h"\n' > "$tree/src/Devices/Simulator/Link/Runtime.cpp"
printf '#pragma once\n#include "DeviceControl/Core/Holders.h"\n' > "$tree/src/DeviceControl/Core/Grants.h"
printf '#include "DeviceControl/Core/Grants.h"\n' > "$tree/src/DeviceControl/Core/Holders.cpp"
printf '#pragma once\n' > "$tree/src/DeviceControl/Core/Holders.h"
printf '#include "phone/Phone.h"\n' > "$tree/src/Devices/Android/Link/Lane.cpp"
# An exception nothing needs any more.
printf 'src/App/Pair/Gone.cpp -> App/Web/Page.h\n' > "$tree/scripts/layering-exceptions"
if output=$("$source_dir/scripts/layering" --root "$tree" 2>&1); then
  echo "the planted faults passed the check"; exit 1
fi
for expected in "src/Runtime/Clock.cpp:1: includes App/Model/Model.h, from a folder above it (src/App/Model)" \
                "src/App/Model/Worker.cpp:1: starts a thread outside src/Runtime" \
                "src/App/Android/Views/View.cpp:1: includes App/Simulator/Views/Screen.h, from a peer (src/App/Simulator)" \
                "src/App/Panels/Tune/Views/Panel.h:2: includes App/Panels/Logs/Views/List.h, from a peer (src/App/Panels/Logs)" \
                "src/App/Kit/Look/Rule.cpp:1: includes App/Model/Model.h, from a folder above it (src/App/Model)" \
                "src/App/Pair/Pair.cpp:2: includes App/Web/Page.h, from a folder above it (src/App/Web)" \
                "src/App/Model/Sessions/Sessions.cpp:1: includes App/Model/Shown/Shown.h, from a folder above it (src/App/Model/Shown)" \
                "src/App/Model/Shown/Shown.h:2: includes App/Model/Coordinator/Model.h, from a folder above it (src/App/Model/Coordinator)" \
                "src/Devices/iPhone/Bridge/Wire.cpp:1: includes Devices/Android/Link/Lane.h, from a peer (src/Devices/Android)" \
                "src/Devices/Stream/Decoder.cpp:1: includes Devices/Android/Link/Lane.h, from a folder above it (src/Devices/Android)" \
                "src/Devices/Simulator/Link/Runtime.cpp:1: includes Devices/Simulator/Controller/Controller.h, from a folder above it (src/Devices/Simulator/Controller)" \
                "src/DeviceControl/Core: include circle among Grants Holders (src/DeviceControl/Core/Grants.h:2, src/DeviceControl/Core/Holders.cpp:1)" \
                "src/Devices/Android/Link/Lane.cpp:1: includes phone/Phone.h, from the testbed" \
                'scripts/layering-exceptions: "src/App/Pair/Gone.cpp -> App/Web/Page.h" is no longer needed; take it out'; do
  grep -qF "$expected" <<<"$output" || { echo "missing: $expected"; echo "$output"; exit 1; }
done
for allowed in "Leases" "testbed/adbd" "src/Devices/Simulator/Controller/Controller.cpp"; do
  if grep -qF "$allowed" <<<"$output"; then echo "flagged what is allowed: $allowed"; echo "$output"; exit 1; fi
done
echo "layering: the tree passes, the planted faults fail"
