#!/usr/bin/env bash
# The format and lint gates: clang-format over the C++ of src/, tests/ and
# bench/, clang-tidy over src/. Both tools are pinned to version 14 (Debian
# 12's), because other versions format differently and bring other checks.
#
# Usage: scripts/check-style.sh [format|tidy|all] [--build-dir DIR] [--jobs N]
#   format     clang-format --dry-run --Werror with the repository's .clang-format
#   tidy       clang-tidy with .clang-tidy and DIR/compile_commands.json
#              (DIR defaults to build/default; configure and build first, since
#              some sources include headers that the build generates)
# Exit status: 0 clean, 1 findings, 2 the check could not run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"

what=all
build_dir="$root/build/default"
jobs=$(nproc)
while [ $# -gt 0 ]; do
  case $1 in
    format | tidy | all) what=$1 ;;
    --build-dir) build_dir=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    *) echo "usage: $0 [format|tidy|all] [--build-dir DIR] [--jobs N]" >&2; exit 2 ;;
  esac
  shift
done

# The versioned name first: a newer unversioned tool may be first on PATH.
tool() {
  local name=$1 found version
  for found in "$name-14" "$name"; do
    command -v "$found" >/dev/null || continue
    version=$("$found" --version | grep -oE 'version [0-9]+' | head -n1 | grep -oE '[0-9]+')
    if [ "$version" = 14 ]; then
      echo "$found"
      return 0
    fi
  done
  echo "check-style: $name 14 is missing (scripts/deps.sh installs it)" >&2
  return 1
}

tracked() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -- "$@"
  else
    local pattern dirs=() names=()
    for pattern in "$@"; do
      dirs+=("${pattern%%/*}")
      names+=(-o -name "${pattern##*/}")
    done
    find "${dirs[@]}" -type f \( "${names[@]:1}" \) | sort
  fi
}

check_format() {
  local clang_format files output count
  clang_format=$(tool clang-format) || return 2
  mapfile -t files < <(tracked 'src/*.cpp' 'src/*.hpp' 'src/*.h' 'tests/*.cpp' 'tests/*.hpp' 'tests/*.h' \
    'bench/*.cpp' 'bench/*.hpp' 'bench/*.h' | sort -u)
  if output=$(printf '%s\0' "${files[@]}" |
    xargs -0 -n 32 "$clang_format" --style=file --dry-run --Werror --ferror-limit=1 2>&1); then
    echo "format: ${#files[@]} files as .clang-format wants them"
    return 0
  fi
  echo "$output"
  count=$(grep -oE '^[^:]+:[0-9]+:[0-9]+: error: code should be clang-formatted' <<<"$output" | cut -d: -f1 |
    sort -u | wc -l)
  echo "format: $count of ${#files[@]} files differ from .clang-format (the first spot of each above);" \
    "fix with: $clang_format -i <file>"
  return 1
}

check_tidy() {
  local clang_tidy files failed=0 i
  clang_tidy=$(tool clang-tidy) || return 2
  if [ ! -f "$build_dir/compile_commands.json" ]; then
    echo "check-style: $build_dir/compile_commands.json is missing (cmake --preset default first)" >&2
    return 2
  fi
  mapfile -t files < <(tracked 'src/*.cpp')
  # One log per file, printed in file order afterwards, so that parallel runs
  # do not interleave their diagnostics.
  for i in "${!files[@]}"; do printf '%s\0%s\0' "$i" "${files[$i]}"; done |
    xargs -0 -n 2 -P "$jobs" sh -c '"$0" --quiet --use-color=false -p "$1" "$4" >"$2/$3.log" 2>&1 || : >"$2/$3.failed"' \
      "$clang_tidy" "$build_dir" "$work" || true
  for i in "${!files[@]}"; do
    [ -f "$work/$i.failed" ] || continue
    failed=$((failed + 1))
    grep -vE '^[0-9]+ (warnings?|errors?)( and [0-9]+ errors?)? generated\.$' "$work/$i.log" || true
  done
  if [ "$failed" -gt 0 ]; then
    echo "tidy: findings in $failed of ${#files[@]} files"
    return 1
  fi
  echo "tidy: ${#files[@]} files clean"
}

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

status=0
if [ "$what" = format ] || [ "$what" = all ]; then check_format || status=$?; fi
if [ "$what" = tidy ] || [ "$what" = all ]; then
  check_tidy || { rc=$?; [ "$status" -ge "$rc" ] || status=$rc; }
fi
exit "$status"
