#!/usr/bin/env bash
# The packages that cpack makes, taken as an administrator takes them:
# - the Debian package holds what `cmake --install` installs, named with the
#   project's version; installed with dpkg where this runs as root (elsewhere,
#   or where a package of that name is installed already, only unpacked with
#   dpkg-deb -x), its program run on a scratch installation through its
#   bridge, then removed, with nothing of it left;
# - the Windows zip, from the mingw-w64 build, unpacked and its stripped
#   program run under wine on the sample installation it carries, copied to
#   C:\UUCP as its README.txt says.
# PACKAGE_BUILD_DIR and PACKAGE_WIN_BUILD_DIR name the build directories.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
build=${PACKAGE_BUILD_DIR:-$top/build-package}
build_win=${PACKAGE_WIN_BUILD_DIR:-$top/build-package-win}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-package.XXXXXX")
installed=
cleanup() {
  if [ -n "$installed" ]; then
    dpkg -r autoreg >/dev/null 2>&1 || echo "package.sh: could not remove the autoreg package"
  fi
  rm -rf "$scratch"
}
trap cleanup EXIT

failures=0
fail() {
  echo "FAIL: $1"
  [ -z "${2:-}" ] || sed 's/^/  | /' "$2"
  failures=$((failures + 1))
}

# Builds what the package holds in $1 (more cmake options after it) and makes
# the package.
make_package() {
  local dir=$1 log=$scratch/build.log
  shift
  if ! { cmake -S "$top" -B "$dir" -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF -DAUTOREG_WERROR=ON \
    "$@" && cmake --build "$dir" -j "$jobs" &&
    rm -rf "$dir/packages" && (cd "$dir" && cpack); } >"$log" 2>&1; then
    echo "FAIL: the package could not be made in $dir:"
    sed 's/^/  | /' "$log"
    exit 1
  fi
}

# Every line of file $1 ends with CR LF, and it has one at least.
crlf_only() {
  [ -s "$1" ] && [ "$(grep -c $'\r$' "$1")" = "$(grep -c '' "$1")" ] &&
    [ "$(tail -c 2 "$1" | od -An -c | tr -d ' ')" = '\r\n' ]
}

# Prints the first line of file $1 that is not a line of file $2, carriage
# returns aside.
lines_missing() {
  local line
  while IFS= read -r line; do
    if ! tr -d '\r' <"$2" 2>/dev/null | grep -qxF -- "$line"; then
      echo "$line"
      return
    fi
  done < <(tr -d '\r' <"$1")
}

# The run of $1 (a program, maybe wine's) on reply $2 in installation
# directory $3 must end with 0 and "end", leaving systems with the reply's
# velkor line and the old one in systems.bak ($4). Its output is in $log.
check_run() {
  local status=0
  log=$scratch/run.log
  (cd "$3" && "${run[@]}" <"$2" >"$log" 2>&1) || status=$?
  [ "$status" = 0 ] || fail "$1: the run ended with status $status" "$log"
  [ "$(tail -n 1 "$log" | tr -d '\r')" = end ] || fail "$1: the run did not end with 'end'" "$log"
  grep -qF "$(grep '^velkor ' "$2" | tr -d '\r')" "$3/systems" ||
    fail "$1: systems did not get the reply's velkor line"
  cmp -s "$4" "$3/systems.bak" || fail "$1: systems.bak is not the sample systems"
}

echo "== Debian package"
make_package "$build" -DCMAKE_INSTALL_PREFIX=/usr
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
deb=$build/packages/autoreg_${version}_$(dpkg --print-architecture).deb
[ -f "$deb" ] || {
  echo "FAIL: cpack made no $deb:"
  ls -l "$build/packages"
  exit 1
}
echo "   $(basename "$deb")"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb -f "$deb" Version), not $version"

# What dpkg would put where: the package's files against a plain install.
unpacked=$scratch/unpacked
dpkg-deb -x "$deb" "$unpacked"
DESTDIR=$scratch/staged cmake --install "$build" --prefix /usr >/dev/null
(cd "$unpacked" && find . ! -type d | sort) >"$scratch/in-package"
(cd "$scratch/staged" && find . ! -type d | sort) >"$scratch/in-install"
diff -u "$scratch/in-install" "$scratch/in-package" >"$scratch/diff" ||
  fail "the package does not hold what cmake --install installs" "$scratch/diff"
for path in usr/sbin/autoreg usr/share/doc/autoreg/NEWS \
  usr/share/doc/autoreg/examples/reply.txt usr/share/doc/autoreg/examples/install/Velkor.INI \
  usr/share/doc/autoreg/examples/install/systems usr/share/doc/autoreg/examples/install/perms \
  usr/share/doc/autoreg/examples/install/domain; do
  [ -f "$unpacked/$path" ] || fail "the package has no /$path"
done
for path in usr/libexec/autoreg/rmail usr/libexec/autoreg/from-mail; do
  [ -x "$unpacked/$path" ] || fail "the package has no program /$path"
done
# The feeder runs the program installed with it, found from its own directory.
feeder_dir=$unpacked/usr/libexec/autoreg
if ! grep -qF '$here/../../sbin/autoreg' "$feeder_dir/from-mail" ||
  [ ! "$feeder_dir/../../sbin/autoreg" -ef "$unpacked/usr/sbin/autoreg" ]; then
  fail "the packaged feeder does not run the packaged autoreg"
fi
for page in autoreg autoreg-from-mail; do
  [ -f "$unpacked/usr/share/man/man8/$page.8.gz" ] ||
    fail "the package has no compressed manual page $page(8)"
done
for path in usr/share/doc/autoreg/copyright usr/share/doc/autoreg/changelog.gz; do
  [ -f "$unpacked/$path" ] || fail "the package has no /$path"
done
# What Debian's own check says of the package: any error or warning fails.
if command -v lintian >/dev/null; then
  lintian --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    fail "lintian finds fault with the package" "$scratch/lintian.log"
else
  echo "   lintian is not installed: the package's check by lintian is skipped"
fi
readelf -S --wide "$unpacked/usr/sbin/autoreg" | grep -q '\.symtab' &&
  fail "/usr/sbin/autoreg is not stripped"

prefix=$unpacked
status_before=$(dpkg-query -W -f='${db:Status-Status}' autoreg 2>/dev/null || true)
if [ "$(id -u)" -ne 0 ]; then
  echo "   not root: the package is only unpacked with dpkg-deb -x"
elif [ -n "$status_before" ] && [ "$status_before" != not-installed ]; then
  echo "   a package autoreg is already $status_before here: only unpacked with dpkg-deb -x"
else
  # Which of the package's paths are there before: those that are not must
  # be gone after the removal.
  dpkg-deb -c "$deb" | awk '{ print substr($6, 2) }' | sed 's:/$::; /^$/d' >"$scratch/paths"
  while IFS= read -r path; do
    [ -e "$path" ] || [ -L "$path" ] || echo "$path"
  done <"$scratch/paths" >"$scratch/new-paths"
  [ -s "$scratch/new-paths" ] || fail "every path of the package exists before it is installed"
  echo "== dpkg -i $(basename "$deb")"
  installed=yes
  dpkg -i "$deb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i failed" "$scratch/dpkg.log"
  prefix=
fi

echo "== the packaged program through the packaged bridge, on a scratch installation"
site=$scratch/site
cp -R "$prefix/usr/share/doc/autoreg/examples/install" "$site"
bridge=$(find "$prefix/usr" -path '*autoreg*' -name rmail -type f | head -n 1)
if [ -z "$bridge" ]; then
  fail "the package has no rmail bridge"
else
  sed -i -e "s|^MAIL=.*|MAIL=$site/mail|" -e "s|^SPOOL=.*|SPOOL=$site/spool|" \
    -e "s|^BIN=.*|BIN=$(dirname "$bridge")|" "$site/Velkor.INI"
  printf '#!/bin/sh\nprintf "%%s\\n" "$*" >"%s/sendmail.args"\ncat >"%s/sendmail.msg"\n' \
    "$scratch" "$scratch" >"$scratch/sendmail"
  chmod +x "$scratch/sendmail"
  run=(env VELKOR="$site" SENDMAIL="$scratch/sendmail" "$prefix/usr/sbin/autoreg")
  reply=$prefix/usr/share/doc/autoreg/examples/reply.txt
  check_run "the packaged autoreg" "$reply" "$site" "$prefix/usr/share/doc/autoreg/examples/install/systems"
  [ "$(cat "$scratch/sendmail.args" 2>/dev/null)" = '-i -- root' ] ||
    fail "the bridge did not hand the message to sendmail for root"
  missing=$(lines_missing "$reply" "$scratch/sendmail.msg")
  [ -z "$missing" ] || fail "the mail lacks the reply's line '$missing'"
fi

if [ -n "$installed" ]; then
  echo "== dpkg -r autoreg"
  dpkg -r autoreg >"$scratch/dpkg.log" 2>&1 || fail "dpkg -r failed" "$scratch/dpkg.log"
  installed=
  while IFS= read -r path; do
    if [ -e "$path" ] || [ -L "$path" ]; then
      fail "$path is left after dpkg -r"
    fi
  done <"$scratch/new-paths"
  [ "$(dpkg-query -W -f='${db:Status-Status}' autoreg 2>/dev/null || echo not-installed)" = \
    not-installed ] || fail "dpkg still knows an autoreg package after dpkg -r"
fi

echo "== Windows zip"
make_package "$build_win" -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
name=autoreg-$version-win64
zip=$build_win/packages/$name.zip
[ -f "$zip" ] || {
  echo "FAIL: cpack made no $zip:"
  ls -l "$build_win/packages"
  exit 1
}
echo "   $(basename "$zip")"
mkdir "$scratch/zip"
(cd "$scratch/zip" && cmake -E tar xf "$zip")
folder=$scratch/zip/$name
printf '%s\n' NEWS.txt README.txt UUCP/BIN/rmail.exe UUCP/Velkor.INI UUCP/domain UUCP/perms \
  UUCP/systems autoreg.exe reply.txt >"$scratch/zip-wanted"
(cd "$folder" && find . ! -type d | sed 's:^\./::' | LC_ALL=C sort) >"$scratch/zip-held"
diff -u "$scratch/zip-wanted" "$scratch/zip-held" >"$scratch/diff" ||
  fail "the zip does not hold what it should, in one folder $name" "$scratch/diff"
x86_64-w64-mingw32-nm "$folder/autoreg.exe" 2>&1 | grep -q 'no symbols' ||
  fail "autoreg.exe in the zip is not stripped"
for file in README.txt NEWS.txt reply.txt UUCP/Velkor.INI UUCP/systems UUCP/perms UUCP/domain; do
  crlf_only "$folder/$file" || fail "$file in the zip does not have CR LF line ends only"
done
grep -qF "autoreg $version" "$folder/README.txt" || fail "README.txt does not name version $version"
for line in 'MAIL=C:\UUCP\MAIL' 'SPOOL=C:\UUCP\SPOOL' 'BIN=C:\UUCP\BIN'; do
  tr -d '\r' <"$folder/UUCP/Velkor.INI" | grep -qxF -- "$line" ||
    fail "the zip's Velkor.INI lacks the line $line"
done

echo "== the zip's autoreg.exe under wine, on its sample installation in C:\\UUCP"
wine_prefix=$build_win/wine-prefix
[ -e "$wine_prefix/system.reg" ] ||
  cmake -DWINE="$(command -v wine)" -DPREFIX="$wine_prefix" -P "$top/cmake/wine-prefix.cmake"
uucp=$wine_prefix/drive_c/UUCP
rm -rf "$uucp"
cp -R "$folder/UUCP" "$uucp"
run=(env -u COMSPEC WINEPREFIX="$wine_prefix" WINEDEBUG=-all "WINEDLLOVERRIDES=mscoree,mshtml="
  'VELKOR=C:\UUCP' wine "$folder/autoreg.exe")
check_run "the zip's autoreg.exe" "$folder/reply.txt" "$uucp" "$folder/UUCP/systems"
missing=$(lines_missing "$folder/reply.txt" "$uucp/MAIL/root")
[ -z "$missing" ] || fail "root's mailbox lacks the reply's line '$missing'"
WINEPREFIX="$wine_prefix" wineserver -w || true
rm -rf "$uucp"

if [ "$failures" -ne 0 ]; then
  echo "package check FAILED: $failures failures"
  exit 1
fi
echo "== package check passed"
