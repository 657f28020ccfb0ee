#!/usr/bin/env bash
# Compiles every source file outside src/platform/ for Windows with MinGW-w64,
# syntax only, to show which files still call POSIX (or Linux) directly: the
# code outside platform/ has to build for Windows unchanged.
#
# The header-only libraries come from the host's /usr/include through a folder
# of links to just their own directories, so that MinGW keeps its own C
# library headers and no glibc header can stand in for a missing Windows one.
# Files that need libcurl's or OpenSSL's headers are skipped: there is no
# Windows build of those here.
#
# Usage: scripts/check-windows.sh [file.cpp ...]   (default: all of src/)
# Exit status: 0 when every checked file compiles, 1 otherwise.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

compiler=x86_64-w64-mingw32-g++-posix
if ! command -v "$compiler" >/dev/null; then
  echo "check-windows: installing g++-mingw-w64-x86-64-posix"
  sudo_cmd=()
  [ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
  export DEBIAN_FRONTEND=noninteractive
  "${sudo_cmd[@]}" apt-get update -qq
  "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends g++-mingw-w64-x86-64-posix >/dev/null
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/include" "$work/results"
for library in boost nlohmann spdlog fmt; do
  if [ ! -d "/usr/include/$library" ]; then
    echo "check-windows: /usr/include/$library is missing (run scripts/deps.sh)" >&2
    exit 2
  fi
  ln -s "/usr/include/$library" "$work/include/$library"
done

if [ $# -gt 0 ]; then
  files=("$@")
else
  mapfile -t files < <(git ls-files 'src/*.cpp' | grep -v '^src/platform/')
fi

# The project headers a file includes, followed through "..." includes that
# resolve under src/, and the first curl/ or openssl/ header met on the way.
declare -A visited
needs_native_library() {
  local file=$1 line target
  [ -n "${visited[$file]:-}" ] && return 1
  visited[$file]=1
  while IFS= read -r line; do
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\<((curl|openssl)/[^>]+)\> ]]; then
      echo "${BASH_REMATCH[1]}"
      return 0
    fi
    if [[ $line =~ ^[[:space:]]*#[[:space:]]*include[[:space:]]*\"([^\"]+)\" ]]; then
      target="src/${BASH_REMATCH[1]}"
      [ -f "$target" ] || target="$(dirname "$file")/${BASH_REMATCH[1]}"
      if [ -f "$target" ] && needs_native_library "$target"; then return 0; fi
    fi
  done <"$file"
  return 1
}

to_compile=()
for i in "${!files[@]}"; do
  visited=()
  if header=$(needs_native_library "${files[$i]}"); then
    printf 'skipped  %s (needs %s)\n' "${files[$i]}" "$header" >"$work/results/$i"
  else
    to_compile+=("$i")
  fi
done

# What a Windows build of the project would define: Windows 10 as the
# oldest target, and <windows.h> without min/max macros.
compile_one() {
  local i=$1 file=$2 log first
  log="$work/results/$i.log"
  if "$compiler" -std=c++20 -fsyntax-only \
    -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX -DSPDLOG_FMT_EXTERNAL -DSPDLOG_COMPILED_LIB \
    -I "$root/src" -I "$work/include" "$file" >"$log" 2>&1; then
    printf 'ok       %s\n' "$file" >"$work/results/$i"
  else
    first=$(grep -m1 -E '(fatal )?error:' "$log" | sed -E "s#^$root/##" || true)
    printf 'FAIL     %s: %s\n' "$file" "${first:-$(head -n1 "$log")}" >"$work/results/$i"
  fi
}
export -f compile_one
export compiler work root

if [ ${#to_compile[@]} -gt 0 ]; then
  for i in "${to_compile[@]}"; do printf '%s\0%s\0' "$i" "${files[$i]}"; done |
    xargs -0 -n2 -P "$(nproc)" bash -c 'compile_one "$1" "$2"' _
fi

ok=0 failed=0 skipped=0
for i in "${!files[@]}"; do
  line=$(cat "$work/results/$i")
  echo "$line"
  case $line in
    ok*) ok=$((ok + 1)) ;;
    FAIL*) failed=$((failed + 1)) ;;
    skipped*) skipped=$((skipped + 1)) ;;
  esac
done
echo "windows: $ok ok, $failed failed, $skipped skipped of ${#files[@]} files"
[ "$failed" -eq 0 ]
