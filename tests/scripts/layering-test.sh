#!/usr/bin/env bash
# The layering check passes on the tree, and fails on a copy of its folder order with upward includes,
# includes between peer areas and a thread started outside src/Runtime planted in a small tree.
set -euo pipefail
source_dir=$1
"$source_dir/scripts/layering"

tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT
mkdir -p "$tree/scripts" "$tree/src/Runtime" "$tree/src/App/Model" "$tree/src/App/Model/Sessions" \
  "$tree/src/App/Model/Shown" "$tree/src/App/Model/Coordinator" "$tree/src/App/Pair" "$tree/src/App/Web" \
  "$tree/src/App/Kit/Look" "$tree/src/App/Simulator/Views" "$tree/src/App/Android/Views" \
  "$tree/src/App/Panels/Tune/Views" "$tree/src/App/Panels/Tune/Memory/Views" "$tree/src/App/Panels/Logs/Views"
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
                "src/App/Model/Shown/Shown.h:2: includes App/Model/Coordinator/Model.h, from a folder above it (src/App/Model/Coordinator)"; do
  grep -qF "$expected" <<<"$output" || { echo "missing: $expected"; echo "$output"; exit 1; }
done
echo "layering: the tree passes, the planted faults fail"
