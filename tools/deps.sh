#!/usr/bin/env bash
# Installs what the build and the tests need and fetches the source trees of
# Dear ImGui and of the miniz zip layer into .cache/deps (reused when present).
# The system's apt configuration is never edited: source packages come through
# a private apt state made from the machine's own Debian source list.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cache="$root/.cache"
deps="$cache/deps"

packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
          mingw-w64-tools wine64 wine xvfb xauth cmake googletest dpkg-dev python3 ninja-build)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "deps: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
# the posix thread model gives std::thread and std::mutex
if [ -x /usr/bin/x86_64-w64-mingw32-g++-posix ]; then
  update-alternatives --set x86_64-w64-mingw32-g++ /usr/bin/x86_64-w64-mingw32-g++-posix >/dev/null 2>&1 || true
  update-alternatives --set x86_64-w64-mingw32-gcc /usr/bin/x86_64-w64-mingw32-gcc-posix >/dev/null 2>&1 || true
fi

if [ -f "$deps/imgui/imgui.h" ] && [ -f "$deps/zip/src/zip.c" ]; then
  exit 0
fi

# private apt state: the machine's deb entries, as deb-src
state="$cache/apt"
mkdir -p "$state/lists/partial" "$state/archives/partial" "$state/sources.list.d" "$state/src"
: > "$state/sources.list"
if [ -f /etc/apt/sources.list ]; then
  grep -E '^[[:space:]]*deb[[:space:]]' /etc/apt/sources.list | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$state/sources.list" || true
fi
for f in /etc/apt/sources.list.d/*.list; do
  [ -f "$f" ] || continue
  grep -E '^[[:space:]]*deb[[:space:]]' "$f" | grep -i debian | sed -E 's/^[[:space:]]*deb[[:space:]]/deb-src /' >> "$state/sources.list" || true
done
for f in /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] || continue
  # keep only Debian's own stanzas (those signed by the Debian archive keyring)
  awk 'BEGIN{RS=""; ORS="\n\n"} /debian-archive-keyring/ && /Types:[^\n]*deb/ {gsub(/Types:[^\n]*/, "Types: deb-src"); print}' "$f" \
    > "$state/sources.list.d/$(basename "$f")"
done
apt_opts=(-o "Dir::Etc::SourceList=$state/sources.list" -o "Dir::Etc::SourceParts=$state/sources.list.d"
          -o "Dir::State::Lists=$state/lists" -o "Dir::Cache=$state" -o "Dir::Cache::archives=$state/archives"
          -o "APT::Sandbox::User=root")
echo "deps: fetching source packages imgui and assimp"
apt-get "${apt_opts[@]}" update -qq
( cd "$state/src" && apt-get "${apt_opts[@]}" source --download-only -qq imgui assimp )

extract() { # package name, destination
  local dsc
  dsc="$(ls "$state/src/$1"_*.dsc | head -1)"
  rm -rf "$state/src/tree-$1"
  dpkg-source --no-check -x "$dsc" "$state/src/tree-$1" >/dev/null
}
mkdir -p "$deps"
if [ ! -f "$deps/imgui/imgui.h" ]; then
  extract imgui
  rm -rf "$deps/imgui"; mkdir -p "$deps/imgui/backends"
  t="$state/src/tree-imgui"
  cp "$t"/imgui*.cpp "$t"/imgui*.h "$t"/imconfig.h "$t"/imstb_*.h "$t"/LICENSE.txt "$deps/imgui/"
  cp "$t"/backends/imgui_impl_win32.* "$t"/backends/imgui_impl_dx11.* "$deps/imgui/backends/"
  rm -rf "$t"
fi
if [ ! -f "$deps/zip/src/zip.c" ]; then
  extract assimp
  rm -rf "$deps/zip"
  cp -r "$state/src/tree-assimp/contrib/zip" "$deps/zip"
  rm -rf "$state/src/tree-assimp"
fi
rm -f "$state/src"/*.tar.* "$state/src"/*.dsc
echo "deps: ready in $deps"
