# shellcheck shell=bash
# What the test suites need of the machine, sourced by tests/run-all.sh and
# tests/faults.sh. One Debian package a line: its name, the
# suites that need it, and a check that succeeds when it is present. The checks
# look at files rather than at dpkg, so that what a build cannot find counts
# as missing whatever dpkg says.
#
# Suites: native, mail (delivery through the host's mail server), windows,
# fresh (a new user's first run), man (the lint of the manual page), package
# (the Debian package and the Windows zip), bench (the benchmark's smoke run),
# sanitize, sweep (the fault sweep on POSIX), winsweep (the fault sweep under
# wine), fuzz.

packages_names=()
packages_suites=()
packages_checks=()
package() {
  packages_names+=("$1")
  packages_suites+=("$2")
  packages_checks+=("$3")
}

package cmake                'native mail windows winsweep fresh package bench sanitize sweep fuzz' 'command -v cmake'
package g++                  'native mail fresh package bench sanitize sweep' 'command -v g++'
package git                  'fresh'                           'command -v git'
package libgtest-dev         'native sanitize'                 'test -e /usr/lib/x86_64-linux-gnu/cmake/GTest/GTestConfig.cmake -o -e /usr/lib/cmake/GTest/GTestConfig.cmake'
package acl                  'native sanitize'                 'command -v setfacl'
package clang                'fuzz'                            'command -v clang++'
package libclang-rt-14-dev   'fuzz'                            'compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a"'
package g++-mingw-w64-x86-64 'windows winsweep package'        'command -v x86_64-w64-mingw32-g++-posix'
package googletest           'windows winsweep'                'test -e /usr/src/googletest/CMakeLists.txt'
package wine                 'windows winsweep package'        'command -v wine'
package wine64               'windows winsweep package'        'test -e /usr/lib/wine/wine64'
# cpack's DEB generator writes the archive itself; it needs dpkg-shlibdeps for
# the package's dependencies, and the check unpacks and installs with dpkg.
# Its ZIP generator is built in.
package dpkg-dev             'package'                         'command -v dpkg-shlibdeps'
package dpkg                 'package'                         'command -v dpkg-deb'
package binutils             'package'                         'command -v readelf'
package lintian              'package'                         'command -v lintian'
package exim4-daemon-light   'mail'                            'command -v exim4'
package python3              'mail'                            'command -v python3'
package mandoc               'man'                             'command -v mandoc'
# No suite needs it: it only spares the builds the objects another built.
package ccache               ''                                'command -v ccache'

# CI=true (as CI services set it) turns every skipped suite into a failure.
packages_in_ci() {
  [ -n "${CI:-}" ] && [ "${CI:-}" != false ]
}

# Prints, on one line, the missing packages that SUITE needs; all the missing
# packages when no suite is named.
packages_missing() {
  local i out=''
  for i in "${!packages_names[@]}"; do
    if [ -n "${1:-}" ] && [[ " ${packages_suites[i]} " != *" $1 "* ]]; then
      continue
    fi
    if ! eval "${packages_checks[i]}" >/dev/null 2>&1; then
      out+=" ${packages_names[i]}"
    fi
  done
  echo "${out# }"
}

# Installs the missing packages with apt-get where this user may (root, or
# sudo without a password) and AUTOREG_NO_INSTALL is not set; elsewhere says
# what is missing and how to get it.
packages_install() {
  local missing why='' list sudo=''
  local as=()
  missing=$(packages_missing)
  [ -n "$missing" ] || return 0
  if [ "${AUTOREG_NO_INSTALL:-0}" != 0 ]; then
    why='AUTOREG_NO_INSTALL is set'
  elif ! command -v apt-get >/dev/null; then
    why='no apt-get on this machine'
  elif [ "$(id -u)" -ne 0 ]; then
    sudo='sudo '
    if command -v sudo >/dev/null && sudo -n true 2>/dev/null; then
      as=(sudo)
    else
      why='not root, and no sudo without a password'
    fi
  fi
  if [ -n "$why" ]; then
    echo "== missing packages: $missing"
    echo "   not installed ($why); to install them: ${sudo}apt-get install $missing"
    return 0
  fi
  echo "== installing the missing packages with apt-get: $missing"
  read -r -a list <<<"$missing"
  if ! "${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q ||
    ! "${as[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "${list[@]}"; then
    echo "== apt-get failed; the suites that need what is missing are skipped"
  fi
}

packages_skipped=''

# Succeeds when SUITE is chosen (AUTOREG_SUITES, a comma-separated list,
# chooses; all by default); otherwise says so (NAME names it).
suite_chosen() {
  if [ -n "${AUTOREG_SUITES:-}" ] && [[ ",$AUTOREG_SUITES," != *",$1,"* ]]; then
    echo "== $2 not chosen (AUTOREG_SUITES=$AUTOREG_SUITES)"
    return 1
  fi
}

# Succeeds when SUITE is chosen and everything it needs is present. Otherwise
# says why it does not run (NAME names it) and, for want of packages, keeps it
# for packages_finish.
suite_ready() {
  local missing
  suite_chosen "$1" "$2" || return 1
  missing=$(packages_missing "$1")
  [ -n "$missing" ] || return 0
  echo "== $2 skipped: needs $missing"
  packages_skipped+=" $1"
  return 1
}

# Fails in CI when a suite was skipped for want of packages.
packages_finish() {
  [ -n "$packages_skipped" ] || return 0
  if packages_in_ci; then
    echo "== FAILED: CI must run every suite; skipped for want of packages:$packages_skipped"
    return 1
  fi
  echo "== skipped for want of packages:$packages_skipped"
}

suites_passed=''
suites_failed=''
suites_skipped=''

# Counts how SUITE (NAME names it) ended, with STATUS: 77 was a skip, which the
# suite said.
suite_counted() {
  case $3 in
  0) suites_passed+=" $1" ;;
  77) suites_skipped+=" $1" ;;
  *)
    echo "== $2 FAILED (status $3)"
    suites_failed+=" $1"
    ;;
  esac
}

# Runs SUITE (NAME names it) as the command that follows, when it is chosen and
# its packages are present, and counts how it ended: a failure does not stop
# the suites after it. A command that ends with 77 was skipped, and said why.
# The caller runs under set -e, which the suite's command gets too.
run_suite() {
  local suite=$1 name=$2 status start=$SECONDS
  shift 2
  suite_chosen "$suite" "$name" || return 0
  if ! suite_ready "$suite" "$name"; then
    suites_skipped+=" $suite"
    return 0
  fi
  set +e
  (
    set -e
    "$@"
  )
  status=$?
  set -e
  echo "   ($suite: $((SECONDS - start)) s)"
  suite_counted "$suite" "$name" "$status"
}

suites_beside=()
suites_logs=''

# As run_suite, but the suite runs in the background, beside the suites after
# it: those that mostly wait (fuzzers, time-outs) go beside those that build.
# Its output is shown whole, and it is counted, by suites_wait.
run_suite_beside() {
  local suite=$1 name=$2
  shift 2
  suite_chosen "$suite" "$name" || return 0
  if ! suite_ready "$suite" "$name"; then
    suites_skipped+=" $suite"
    return 0
  fi
  if [ -z "$suites_logs" ]; then
    suites_logs=$(mktemp -d "${TMPDIR:-/tmp}/autoreg-suites.XXXXXX")
  fi
  echo "== $name runs beside the next suites; its output follows at the end"
  (
    start=$SECONDS
    set +e
    (
      set -e
      "$@"
    ) >"$suites_logs/$suite.log" 2>&1 </dev/null
    status=$?
    echo "   ($suite: $((SECONDS - start)) s)" >>"$suites_logs/$suite.log"
    echo "$status" >"$suites_logs/$suite.status"
  ) &
  suites_beside+=("$!:$suite:$name")
}

# Waits for the suites that run beside the others, in the order they were
# started, and shows and counts each.
suites_wait() {
  local entry pid suite name
  for entry in "${suites_beside[@]+"${suites_beside[@]}"}"; do
    pid=${entry%%:*}
    entry=${entry#*:}
    suite=${entry%%:*}
    name=${entry#*:}
    wait "$pid" || true
    cat "$suites_logs/$suite.log"
    suite_counted "$suite" "$name" "$(cat "$suites_logs/$suite.status" 2>/dev/null || echo 1)"
  done
  suites_beside=()
  [ -z "$suites_logs" ] || rm -rf "$suites_logs"
  suites_logs=''
}

# The closing line of the suites that run_suite ran, last of all; fails when
# one failed, or (packages_finish) when one was skipped for want of packages
# in CI.
suites_finish() {
  local status=0
  suites_wait
  packages_finish || status=1
  if [ -n "$suites_failed" ]; then
    echo "== failed:$suites_failed"
    status=1
  fi
  echo "suites: $(wc -w <<<"$suites_passed") passed, $(wc -w <<<"$suites_failed") failed," \
    "$(wc -w <<<"$suites_skipped") skipped"
  return "$status"
}
