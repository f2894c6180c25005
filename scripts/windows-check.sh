#!/usr/bin/env bash
# Checks that everything outside platform/ compiles for Windows as it stands,
# and that no header of ours clashes with the Windows headers, with the
# mingw-w64 cross-compiler (syntax only: nothing is built or linked).
#
#   1. every non-test source under libs/ and apps/;
#   2. the same sources with <windows.h> included first;
#   3. every public header of libs/, apps/ and platform/ alone after <windows.h>.
#
# mingw-w64's posix toolchain declares much of POSIX (unistd.h, pthread.h,
# sys/time.h, GL/...), so a compile alone lets such code through: before the
# passes, every non-test source and header under libs/ and apps/ is read for
# an include of a POSIX or Linux system header, which only platform/ may use.
#
# The dependencies' headers come from Debian through a folder of links to
# just their own header folders, standing in for their Windows builds.
# Fails on any error and names the files (and lines) that failed.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
usage="$(cat <<'USAGE'
usage: bash scripts/windows-check.sh
Checks with the mingw-w64 cross-compiler (syntax only) that everything
outside platform/ compiles for Windows, alone and after <windows.h>, that
every public header compiles alone after <windows.h>, and that no POSIX or
Linux header is included outside platform/. The test command runs it.
Environment:
  LUMASPIRE_WINDOWS_CXX=COMPILER     the compiler (default x86_64-w64-mingw32-g++-posix)
  LUMASPIRE_WINDOWS_CHECK_JOBS=N     compiles at once (default: one per core)
  LUMASPIRE_WINDOWS_CHECK_VERBOSE=1  the first errors of each file that fails
  LUMASPIRE_WINDOWS_CHECK_PROGRESS=FILE  how far it is: the number of compiles,
                                     then a line for each one done
USAGE
)"
source "$root/scripts/lib/usage.sh" "$@"
no_arguments "$@"
cxx="${LUMASPIRE_WINDOWS_CXX:-x86_64-w64-mingw32-g++-posix}"
jobs="${LUMASPIRE_WINDOWS_CHECK_JOBS:-$(nproc)}"

if ! command -v "$cxx" >/dev/null; then
  echo "windows-check: $cxx is missing (bash scripts/deps.sh installs it)" >&2
  exit 1
fi

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The dependencies' header folders, and nothing else of /usr/include.
deps="$work/deps"
arch_deps="$work/arch-deps"
mkdir -p "$deps" "$arch_deps"
for name in asio asio.hpp fmt nlohmann CLI openssl sodium sodium.h vpx opus srtp2 libyuv libyuv.h unicode; do
  [[ -e "/usr/include/$name" ]] && ln -s "/usr/include/$name" "$deps/$name"
done
# OpenSSL keeps its configuration headers in the multiarch folder.
[[ -e /usr/include/x86_64-linux-gnu/openssl ]] && ln -s /usr/include/x86_64-linux-gnu/openssl "$arch_deps/openssl"

cd "$root"

# POSIX and Linux system headers, by name or by folder: POSIX's own headers
# beyond ISO C's, the kernel's and glibc's, and the windowing, graphics,
# sound and desktop libraries that stand in for Windows' facilities here.
posix_names='aio|cpio|dirent|dlfcn|fcntl|fmtmsg|fnmatch|ftw|glob|grp|iconv|langinfo|libgen|monetary|mqueue'
posix_names+='|ndbm|netdb|nl_types|poll|pthread|pwd|regex|sched|search|semaphore|signal|spawn|strings|stropts'
posix_names+='|syslog|tar|termios|trace|ulimit|unistd|utime|utmpx|wordexp'
posix_names+='|alloca|argp|byteswap|elf|endian|err|error|execinfo|features|getopt|ifaddrs|link|malloc|mcheck'
posix_names+='|mntent|paths|pty|resolv|shadow|sysexits|ucontext|utmp|libudev|gbm|xf86drm|glib'
posix_folders='sys|arpa|net|netinet|netpacket|linux|asm|asm-generic|bits|gnu|scsi|mtd|rdma|sound|drm|libdrm|va'
posix_folders+='|X11|xcb|GL|GLES[0-9]*|EGL|KHR|wayland|pulse|alsa|pipewire[-.0-9]*|spa[-.0-9]*|systemd|dbus|udev'
posix_folders+='|gtk|gdk|gdk-pixbuf|glib|gio|gobject|cairo|pango|atk|webkit|webkit2|webkitdom|JavaScriptCore|libsoup'
posix_pattern="^[[:space:]]*#[[:space:]]*include(_next)?[[:space:]]*[<\"](($posix_names)\\.h|csignal|($posix_folders)/[^>\"]*)[>\"]"

# Every include of one outside platform/, as "file:line: text". A quoted
# name that is a header of ours (beside the file, in its module's src/ or in
# a folder of public headers) is ours, not the system's.
refuse_posix_includes() {
  local hit file line text name dir ours
  git ls-files 'libs/*' 'apps/*' | grep -E '\.(c|cc|cpp|cxx|h|hh|hpp|hxx|inc|ipp)$' | grep -vE '_test\.cpp$|/tests/' |
    { xargs -d '\n' grep -nHE "$posix_pattern" || true; } | while IFS= read -r hit; do
    file="${hit%%:*}"
    line="${hit#*:}"
    text="${line#*:}"
    line="${line%%:*}"
    text="$(sed -E 's/^[[:space:]]+//' <<<"$text")"
    if [[ "$text" =~ \"([^\"]*)\" ]]; then
      name="${BASH_REMATCH[1]}"
      ours=""
      for dir in "$(dirname "$file")" "$(cut -d/ -f1-2 <<<"$file")/src" "${include_dirs[@]}"; do
        [[ -e "$dir/$name" ]] && ours=1 && break
      done
      [[ -n "$ours" ]] && continue
    fi
    echo "$file:$line: $text"
  done
}

# Every folder of public headers (the fakes' and test supports' included).
mapfile -t include_dirs < <(git ls-files 'libs/*' 'apps/*' 'platform/*' 'tests/*' | grep -oE '^.*/include/' | sort -u)
include_flags=()
for dir in "${include_dirs[@]}"; do
  include_flags+=("-I$root/$dir")
done
include_flags+=("-isystem" "$deps" "-isystem" "$arch_deps")

common=(-std=c++2b -w -D_WIN32_WINNT=0x0A00 -DWIN32_LEAN_AND_MEAN -DNOMINMAX)
printf '%s\n' "${common[@]}" -fsyntax-only "${include_flags[@]}" >"$work/flags"

# <windows.h> precompiled once: it takes longer to read than most sources.
mkdir -p "$work/pch"
echo '#include <windows.h>' >"$work/pch/windows.h"
"$cxx" "${common[@]}" -x c++-header "$work/pch/windows.h" -o "$work/pch/windows.h.gch"

git ls-files 'libs/*.cpp' 'apps/*.cpp' | grep -vE '_test\.cpp$|/tests/' >"$work/sources"
git ls-files 'libs/*' 'apps/*' 'platform/*' | grep -E '/include/.*\.(h|hpp)$' >"$work/headers"

# One compile: mode (plain, windows-first, header) and a file; its errors go
# to a log of its own, and a line "ok" or "failed" to standard output.
check_one() {
  local mode="$1" file="$2" work="$3" cxx="$4"
  local -a flags
  mapfile -t flags <"$work/flags"
  local module
  module="$(echo "$file" | cut -d/ -f1-2)"
  local log="$work/logs/$mode/${file//\//_}.log"
  local status=0
  case "$mode" in
    plain) "$cxx" "${flags[@]}" -I"$module/src" "$file" >"$log" 2>&1 || status=$? ;;
    windows-first)
      "$cxx" "${flags[@]}" -I"$module/src" -include "$work/pch/windows.h" "$file" >"$log" 2>&1 || status=$? ;;
    header)
      printf '#include "%s"\n' "$PWD/$file" |
        "$cxx" "${flags[@]}" -include "$work/pch/windows.h" -x c++ - >"$log" 2>&1 || status=$? ;;
  esac
  if ((status == 0)); then echo "ok $file"; else echo "failed $file"; fi
}
export -f check_one

# How far it is, for the test command to say while it waits.
progress="${LUMASPIRE_WINDOWS_CHECK_PROGRESS:-/dev/null}"
echo "$(($(wc -l <"$work/sources") * 2 + $(wc -l <"$work/headers")))" >"$progress"

failed_total=0
posix_includes="$(refuse_posix_includes)"
posix_count=0
[[ -n "$posix_includes" ]] && posix_count=$(wc -l <<<"$posix_includes")
echo "windows-check: POSIX or Linux headers included outside platform/: $posix_count"
if ((posix_count > 0)); then
  sed 's/^/  refused: /' <<<"$posix_includes"
  failed_total=$((failed_total + posix_count))
fi

run_pass() {
  local mode="$1" list="$2" title="$3"
  mkdir -p "$work/logs/$mode"
  local results="$work/results-$mode"
  xargs -P "$jobs" -I{} bash -c 'check_one "$@"' _ "$mode" {} "$work" "$cxx" <"$list" | tee -a "$progress" >"$results"
  local total failed
  total=$(wc -l <"$list")
  failed=$(grep -c '^failed ' "$results" || true)
  echo "windows-check: $title: $((total - failed)) of $total compile"
  if ((failed > 0)); then
    grep '^failed ' "$results" | sed 's/^failed /  failed: /' | sort
    if [[ -n "${LUMASPIRE_WINDOWS_CHECK_VERBOSE:-}" ]]; then
      grep '^failed ' "$results" | sed 's/^failed //' | sort | while read -r file; do
        echo "--- $file"
        grep -m 5 'error' "$work/logs/$mode/${file//\//_}.log" || true
      done
    fi
    failed_total=$((failed_total + failed))
  fi
}

run_pass plain "$work/sources" "sources"
run_pass windows-first "$work/sources" "sources after <windows.h>"
run_pass header "$work/headers" "public headers alone after <windows.h>"

if ((failed_total > 0)); then
  echo "windows-check: $failed_total failed (LUMASPIRE_WINDOWS_CHECK_VERBOSE=1 shows their first errors)" >&2
  exit 1
fi
