#!/usr/bin/env bash
# A new user's first run, on a machine without GoogleTest: in a private mount
# namespace that hides the machine's GoogleTest, a fresh clone of this
# repository's HEAD must run the demo, configure without the tests, and have
# the test command name what is missing and skip what needs it. The machine
# itself is not changed: the hiding mounts exist only in that namespace.
# Skipped where unshare -m is not allowed (it needs root), with status 77.
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
. "$top/tests/support/shell.sh"
test_begin "fresh-machine check" stop

if [ "${1:-}" != --inside ]; then
  if ! unshare -m --propagation private true 2>/dev/null; then
    echo "== fresh-machine check skipped: unshare -m is not allowed here (it needs root)"
    exit 77
  fi
  scratch_dir autoreg-fresh
  echo "== fresh-machine check: GoogleTest hidden, a fresh clone in $scratch"
  unshare -m --propagation private bash "$0" --inside "$scratch" "$(readlink /proc/self/ns/mnt)"
  exit 0
fi

scratch=$2
# Never mount anything in the namespace the script was started from.
if [ "$(readlink /proc/self/ns/mnt)" = "$3" ]; then
  echo "fresh_machine.sh: not in a mount namespace of its own; nothing hidden"
  exit 1
fi
mount --make-rprivate /

took() {
  local ms=$((($(date +%s%N) - start) / 1000000))
  printf '   took %d.%d s\n' "$((ms / 1000))" "$((ms % 1000 / 100))"
}

# The test command's own closing line must be the last of $log.
last_line_is() {
  [ "$(tail -n 1 "$log")" = "$1" ] || fail "the test command's last line is not '$1'" "$log"
}

# Everything through which find_package(GTest) or the Windows build could
# find GoogleTest: headers, libraries, CMake and pkg-config files, sources.
# Symbolic links are left alone: what they point to is hidden.
mkdir "$scratch/empty-dir"
: >"$scratch/empty-file"
hidden=0
for path in /usr/include/gtest /usr/include/gmock /usr/local/include/gtest \
  /usr/local/include/gmock /usr/lib/x86_64-linux-gnu/cmake/GTest /usr/lib/cmake/GTest \
  /usr/local/lib/cmake/GTest /usr/lib/x86_64-linux-gnu/libgtest* \
  /usr/lib/x86_64-linux-gnu/libgmock* /usr/lib/libgtest* /usr/lib/libgmock* \
  /usr/local/lib/libgtest* /usr/local/lib/libgmock* /usr/lib/x86_64-linux-gnu/pkgconfig/gtest* \
  /usr/lib/x86_64-linux-gnu/pkgconfig/gmock* /usr/src/googletest /usr/src/gtest /usr/src/gmock; do
  if [ -L "$path" ] || [ ! -e "$path" ]; then
    continue
  elif [ -d "$path" ]; then
    mount --bind -o ro "$scratch/empty-dir" "$path"
  else
    mount --bind -o ro "$scratch/empty-file" "$path"
  fi
  hidden=$((hidden + 1))
done
echo "   hid $hidden GoogleTest paths"

# apt-get must install nothing on this machine: in here it only notes how it
# was run, and every install fails.
mkdir "$scratch/bin"
cat >"$scratch/bin/apt-get" <<EOF
#!/bin/sh
echo "\$* (DEBIAN_FRONTEND=\${DEBIAN_FRONTEND:-})" >>"$scratch/apt-get-ran"
[ "\$1" = update ]
EOF
chmod +x "$scratch/bin/apt-get"
for path in /usr/bin/apt-get /usr/local/bin/apt-get; do
  if [ -f "$path" ] && [ ! -L "$path" ]; then
    mount --bind -o ro "$scratch/bin/apt-get" "$path"
  fi
done
export PATH="$scratch/bin:$PATH"

export TMPDIR="$scratch"
clone="$scratch/autoreg"
git clone -q "$top" "$clone"
git -C "$clone" checkout -q --detach "$(git -C "$top" rev-parse HEAD)"
cd "$clone"

log="$scratch/log"
echo "== bash examples/demo.sh"
start=$(date +%s%N)
bash examples/demo.sh >"$log" 2>&1 || fail "the demo ended with status $?" "$log"
took
grep -qx '== exit status: 0' "$log" || fail "autoreg did not end with status 0" "$log"
sed -n '/^== mail delivered to root/,/^== systems:/p' "$log" >"$scratch/mail"
while IFS= read -r line; do
  grep -qxF -- "$line" "$scratch/mail" || fail "the mail lacks the reply's line '$line'" "$log"
done <examples/reply.txt

echo "== cmake -S . -B build-check"
cmake -S . -B build-check >"$log" 2>&1 || fail "the configure failed" "$log"
[ "$(grep -c 'Tests left out of the build' "$log")" = 1 ] ||
  fail "the configure does not say once that the tests are left out" "$log"
grep -F 'Tests left out of the build' "$log" | grep -qF 'apt-get install libgtest-dev' ||
  fail "the configure does not say how to get GoogleTest" "$log"
grep -F 'Tests left out of the build' "$log" | sed 's/^/   /'
cmake --build build-check --target help >"$log"
if grep -qw autoreg_tests "$log" || ! grep -qw fault_sweep "$log"; then
  fail "the build has the tests without GoogleTest, or not the fault sweep" "$log"
fi

echo "== cmake -S . -B build-asked -DAUTOREG_TESTS=ON (must fail)"
if cmake -S . -B build-asked -DAUTOREG_TESTS=ON >"$log" 2>&1; then
  fail "tests asked for explicitly, and the configure succeeded without GoogleTest" "$log"
fi
grep -qF 'AUTOREG_TESTS is ON, but GoogleTest was not found' "$log" ||
  fail "the configure does not say why it failed" "$log"

# Only the suites that need GoogleTest, and the fault sweep, which does not
# and must still run. What is checked here is that it builds and runs without
# GoogleTest; the suite sweep tries every point of the same commit, so here
# the sweep tries every 64th point of each kind.
echo "== AUTOREG_NO_INSTALL=1 bash tests/run-all.sh (native, Windows, sanitizer, fault sweep)"
start=$(date +%s%N)
status=0
CI='' AUTOREG_NO_INSTALL=1 AUTOREG_SUITES=native,windows,sanitize,sweep FAULT_SWEEP_STRIDE=64 \
  bash tests/run-all.sh >"$log" 2>&1 || status=$?
took
[ "$status" = 0 ] || fail "the test command ended with status $status" "$log"
# As root, with nothing to say of sudo.
for line in '== missing packages: libgtest-dev googletest' \
  '   not installed (AUTOREG_NO_INSTALL is set); to install them: apt-get install libgtest-dev googletest' \
  '== native suite skipped: needs libgtest-dev' '== Windows suite skipped: needs googletest' \
  '== sanitizer suite skipped: needs libgtest-dev' \
  '== fault sweep, posix: the preloaded injector and the fault layer' \
  '== skipped for want of packages: native windows sanitize'; do
  grep -qxF -- "$line" "$log" || fail "the test command did not print '$line'" "$log"
done
last_line_is 'suites: 1 passed, 0 failed, 3 skipped'
grep -qE '^posix: fault points tried: [0-9]+, held: [0-9]+$' "$log" ||
  fail "the fault sweep did not run" "$log"
[ ! -e "$scratch/apt-get-ran" ] || fail "apt-get was run although installs were forbidden" "$log"
sed -n '/^== missing packages/,/^== native suite/p' "$log" | sed 's/^/   /'

# A failed suite is counted, and the suites after it still run: the
# benchmark's smoke run, which comes after it and needs no GoogleTest (the
# sweep ran above, and runs once on its build).
echo "== AUTOREG_NO_INSTALL=1 bash tests/run-all.sh (package check made to fail, benchmark)"
status=0
CI='' AUTOREG_NO_INSTALL=1 AUTOREG_SUITES=package,bench PACKAGE_BUILD_DIR="$scratch/empty-file" \
  bash tests/run-all.sh >"$log" 2>&1 || status=$?
[ "$status" = 1 ] || fail "with a failed suite the test command ended with status $status" "$log"
for line in '== package check FAILED (status 1)' '== failed: package' \
  "== the benchmark's smoke run"; do
  grep -qxF -- "$line" "$log" || fail "the test command did not print '$line'" "$log"
done
last_line_is 'suites: 1 passed, 1 failed, 0 skipped'

# Installs allowed, whatever the caller's AUTOREG_NO_INSTALL.
echo "== bash tests/run-all.sh (native suite only; apt-get stands in and fails)"
env -u DEBIAN_FRONTEND -u AUTOREG_NO_INSTALL CI='' AUTOREG_SUITES=native bash tests/run-all.sh \
  >"$log" 2>&1 || fail "the test command failed when apt-get did" "$log"
for line in '== installing the missing packages with apt-get: libgtest-dev googletest' \
  '== native suite skipped: needs libgtest-dev'; do
  grep -qxF -- "$line" "$log" || fail "the test command did not print '$line'" "$log"
done
printf '%s\n' 'update -q (DEBIAN_FRONTEND=noninteractive)' \
  'install -y -q libgtest-dev googletest (DEBIAN_FRONTEND=noninteractive)' \
  >"$scratch/apt-get-wanted"
cmp -s "$scratch/apt-get-wanted" "$scratch/apt-get-ran" ||
  fail "apt-get was not run as it should be" "$scratch/apt-get-ran"
last_line_is 'suites: 0 passed, 0 failed, 1 skipped'
sed 's/^/   apt-get /' "$scratch/apt-get-ran"

echo "== CI=true AUTOREG_NO_INSTALL=1 bash tests/run-all.sh (native suite only; must fail)"
if CI=true AUTOREG_NO_INSTALL=1 AUTOREG_SUITES=native bash tests/run-all.sh >"$log" 2>&1; then
  fail "in CI the test command succeeded with suites skipped" "$log"
fi
grep -qxF '== FAILED: CI must run every suite; skipped for want of packages: native' "$log" ||
  fail "in CI the test command does not say why it failed" "$log"
last_line_is 'suites: 0 passed, 0 failed, 1 skipped'
echo "== fresh-machine check passed"
