#!/usr/bin/env bash
# The packages that cpack makes, taken as an administrator takes them:
# - the Debian package, from a default configure (whose prefix is
#   /usr/local) and `cpack -G DEB`, holds what `cmake --install --prefix
#   /usr` installs, named with the project's version: every path under
#   /usr and every file that names a place naming /usr's, the guide, the
#   licence, the exim4 router and transport, hardened as lintian wants;
#   installed with dpkg where this runs as root (elsewhere, or where a
#   package of that name is installed already, only unpacked with dpkg-deb
#   -x), its sample installation copied as the guide says and its program
#   run on it through its bridge, then removed, with nothing of it left;
#   its removal script says where exim4 still leads mail to the feeder;
# - --help and --version of each program answer at once with standard
#   input left open;
# - the Windows zip, from the mingw-w64 build, unpacked and its stripped
#   program run under wine on the sample installation it carries, copied to
#   C:\UUCP as its README.txt says.
# PACKAGE_BUILD_DIR and PACKAGE_WIN_BUILD_DIR name the build directories.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
jobs=$(nproc 2>/dev/null || echo 2)
build=${PACKAGE_BUILD_DIR:-$top/build-package}
build_win=${PACKAGE_WIN_BUILD_DIR:-$top/build-package-win}

. "$top/tests/support/shell.sh"
test_begin "package check"
scratch_dir autoreg-package
installed=
remove_package() {
  if [ -n "$installed" ]; then
    dpkg -r autoreg >/dev/null 2>&1 || echo "package.sh: could not remove the autoreg package"
  fi
}
at_exit remove_package

# Builds what the package holds in $1 (more cmake options after it) and makes
# the package with cpack and its generator $2.
make_package() {
  local dir=$1 generator=$2 log=$scratch/build.log
  shift 2
  if ! { cmake -S "$top" -B "$dir" -DAUTOREG_TESTS=OFF -DAUTOREG_BENCH=OFF -DAUTOREG_WERROR=ON \
    "$@" && cmake --build "$dir" -j "$jobs" &&
    rm -rf "$dir/packages" && (cd "$dir" && cpack -G "$generator"); } >"$log" 2>&1; then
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

# --help and --version of the program that "${run[@]}" starts, with standard
# input a pipe that stays open and is never written: each answers and ends
# with 0, reading nothing (a read would wait for good: the guard's 60 seconds
# only keep the suite from hanging). $1 names the program in the failures,
# $2 is where the manual is.
check_answers() {
  local fifo=$scratch/never-written status output
  rm -f "$fifo"
  mkfifo "$fifo"
  exec 3<>"$fifo"
  for word in --version --help; do
    status=0
    timeout 60 "${run[@]}" "$word" <"$fifo" >"$scratch/answer" 2>&1 || status=$?
    output=$(tr -d '\r' <"$scratch/answer")
    [ "$status" = 0 ] || fail "$1 $word ended with status $status: $output"
    case $word in
      --version) [ "$output" = "autoreg $version" ] ||
        fail "$1 --version printed '$output', not 'autoreg $version'" ;;
      --help) [ "$(head -n 1 <<<"$output")" = \
        "usage: autoreg <REPLY, with VELKOR naming the installation's directory" ] &&
        grep -qxF "The manual: $2" <<<"$output" ||
        fail "$1 --help printed no usage naming the manual ($2): $output" ;;
    esac
  done
  exec 3>&-
  rm -f "$fifo"
}

echo "== Debian package, from a default configure"
make_package "$build" DEB
[ "$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$build/CMakeCache.txt")" = /usr/local ] ||
  fail "the default configure's prefix is not /usr/local: the check proves nothing"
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
for path in usr/sbin/autoreg usr/share/doc/autoreg/NEWS usr/share/doc/autoreg/installing.md \
  usr/share/doc/autoreg/examples/reply.txt usr/share/doc/autoreg/examples/install/Velkor.INI \
  usr/share/doc/autoreg/examples/install/systems usr/share/doc/autoreg/examples/install/perms \
  usr/share/doc/autoreg/examples/install/domain usr/share/doc/autoreg/examples/exim4/350_autoreg \
  usr/share/doc/autoreg/examples/exim4/30_autoreg_pipe; do
  [ -f "$unpacked/$path" ] || fail "the package has no /$path"
done
(cd "$unpacked" && find . ! -type d ! -path './usr/*') >"$scratch/outside"
[ ! -s "$scratch/outside" ] || fail "the package has files outside /usr" "$scratch/outside"
# Every place a packaged file names is /usr's: the pages, the feeder, the
# sample and the transport made for the package's prefix, not the build's.
# NEWS tells of earlier releases as they were.
grep -rlF --exclude=NEWS /usr/local/ "$unpacked" >"$scratch/local" || true
for page in "$unpacked"/usr/share/man/man8/*.gz; do
  if zcat "$page" | grep -qF /usr/local/; then echo "$page"; fi
done >>"$scratch/local"
[ ! -s "$scratch/local" ] || fail "packaged files name /usr/local/" "$scratch/local"
zcat "$unpacked/usr/share/man/man8/autoreg-from-mail.8.gz" |
  grep -qF '/usr/libexec/autoreg/from-mail' ||
  fail "the feeder's page does not name /usr/libexec/autoreg/from-mail"
doc=$unpacked/usr/share/doc/autoreg
for file in examples/exim4/350_autoreg examples/exim4/30_autoreg_pipe; do
  cmp -s "$top/$file" "$doc/examples/exim4/${file##*/}" ||
    fail "the package's ${file##*/} is not the sources' $file"
done
cmp -s "$top/docs/installing.md" "$doc/installing.md" ||
  fail "the package's installing.md is not the sources' docs/installing.md"
grep -qx 'License: Expat' "$doc/copyright" && grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' "$doc/copyright" ||
  fail "the copyright file is not in the machine-readable format with License: Expat"
grep -qx '  temp_errors = 73 : 75 : 126 : 127' "$doc/examples/exim4/30_autoreg_pipe" ||
  fail "the packaged transport does not take 126 and 127 as temporary"
grep -qx '  command = /usr/libexec/autoreg/from-mail /srv/uucp' "$doc/examples/exim4/30_autoreg_pipe" ||
  fail "the packaged transport does not run /usr/libexec/autoreg/from-mail"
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
# What Debian's own check says of the package: any error or warning fails,
# and so does any tag of hardening, at every level.
if command -v lintian >/dev/null; then
  lintian --display-info --fail-on error,warning "$deb" >"$scratch/lintian.log" 2>&1 ||
    fail "lintian finds fault with the package" "$scratch/lintian.log"
  if grep -q hardening "$scratch/lintian.log"; then
    fail "lintian finds the program not hardened" "$scratch/lintian.log"
  fi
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

echo "== the packaged sample, copied as the guide says, through the packaged bridge"
# The guide's own commands for the installation directory, the scratch
# directory for /srv/uucp and the unpacked tree, where it is not installed,
# for /usr.
site=$scratch/site
guide=$top/docs/installing.md
sed -n 's/^    \(mkdir -p \/srv\/uucp\|cp -R .*\/srv\/uucp\/\|chmod 0640 \/srv\/uucp\/systems\)$/\1/p' \
  "$guide" >"$scratch/guide-steps"
[ "$(wc -l <"$scratch/guide-steps")" = 3 ] &&
  grep -qxF 'cp -R /usr/share/doc/autoreg/examples/install/. /srv/uucp/' "$scratch/guide-steps" ||
  fail "the guide does not copy the packaged sample into /srv/uucp as this check expects" \
    "$scratch/guide-steps"
sed -e "s|/srv/uucp|$site|g" -e "s| /usr/| $prefix/usr/|g" "$scratch/guide-steps" >"$scratch/steps.sh"
bash -e "$scratch/steps.sh" || fail "the guide's steps failed" "$scratch/steps.sh"
# Only where the package is unpacked, not installed, does BIN lead into the
# unpacked tree.
grep -qx 'BIN=/usr/libexec/autoreg' "$site/Velkor.INI" ||
  fail "the packaged sample's BIN is not the bridge's /usr/libexec/autoreg"
[ -x "$prefix/usr/libexec/autoreg/rmail" ] || fail "the package has no rmail bridge"
[ -z "$prefix" ] || sed -i "s|^BIN=/usr/|BIN=$prefix/usr/|" "$site/Velkor.INI"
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
[ "$(stat -c %a "$site/systems")" = 640 ] || fail "the guide's steps left systems readable by all"

echo "== the packaged autoreg's --help and --version, standard input left open"
before=$(ls -A "$site")
check_answers "the packaged autoreg" "man 8 autoreg"
[ "$(ls -A "$site")" = "$before" ] || fail "--help or --version changed the installation"

echo "== the package's removal script, with and without exim4's recipe in place"
# Each case: the files of the recipe that a scratch root holds, and whether
# the script must speak of them.
prerm=$scratch/control/prerm
dpkg-deb -e "$deb" "$scratch/control"
check_prerm() {
  local name=$1 speaks=$2 root=$scratch/root-$1 output status=0
  shift 2
  mkdir -p "$root/etc/exim4/conf.d/router" "$root/etc/exim4/conf.d/transport"
  "$@"
  output=$(DPKG_ROOT=$root sh "$prerm" remove 2>&1) || status=$?
  [ "$status" = 0 ] || fail "prerm ($name) ended with status $status: $output"
  if [ "$speaks" = yes ]; then
    grep -qF "$root/etc/exim4" <<<"$output" && grep -qF 'update-exim4.conf' <<<"$output" ||
      fail "prerm ($name) did not say where exim4 still leads mail to the feeder: $output"
  else
    [ -z "$output" ] || fail "prerm ($name) spoke: $output"
  fi
  output=$(DPKG_ROOT=$root sh "$prerm" upgrade 1.3 2>&1)
  [ -z "$output" ] || fail "prerm ($name) spoke on an upgrade: $output"
}
split_recipe() {
  cp "$doc/examples/exim4/350_autoreg" "$root/etc/exim4/conf.d/router/"
  cp "$doc/examples/exim4/30_autoreg_pipe" "$root/etc/exim4/conf.d/transport/"
}
template_recipe() {
  printf 'begin transports\n' >"$root/etc/exim4/exim4.conf.template"
  cat "$doc/examples/exim4/30_autoreg_pipe" >>"$root/etc/exim4/exim4.conf.template"
}
plain_template() {
  printf 'begin routers\nbegin transports\n' >"$root/etc/exim4/exim4.conf.template"
}
[ -f "$prerm" ] || fail "the package has no prerm"
if [ -f "$prerm" ]; then
  check_prerm split yes split_recipe
  check_prerm template yes template_recipe
  check_prerm none no plain_template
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
make_package "$build_win" ZIP -DCMAKE_TOOLCHAIN_FILE="$top/cmake/mingw-w64.cmake"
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
printf '%s\n' LICENSE.txt NEWS.txt README.txt UUCP/BIN/rmail.exe UUCP/Velkor.INI UUCP/domain UUCP/perms \
  UUCP/systems autoreg.exe reply.txt >"$scratch/zip-wanted"
(cd "$folder" && find . ! -type d | sed 's:^\./::' | LC_ALL=C sort) >"$scratch/zip-held"
diff -u "$scratch/zip-wanted" "$scratch/zip-held" >"$scratch/diff" ||
  fail "the zip does not hold what it should, in one folder $name" "$scratch/diff"
x86_64-w64-mingw32-nm "$folder/autoreg.exe" 2>&1 | grep -q 'no symbols' ||
  fail "autoreg.exe in the zip is not stripped"
for file in LICENSE.txt README.txt NEWS.txt reply.txt UUCP/Velkor.INI UUCP/systems UUCP/perms UUCP/domain; do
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
echo "== the zip's autoreg.exe --help and --version under wine, standard input left open"
before=$(ls -A "$uucp")
check_answers "the zip's autoreg.exe" "README.txt, beside autoreg.exe"
[ "$(ls -A "$uucp")" = "$before" ] || fail "--help or --version changed C:\\UUCP"
WINEPREFIX="$wine_prefix" wineserver -w || true
rm -rf "$uucp"

test_end
echo "== package check passed"
