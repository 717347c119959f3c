#!/usr/bin/env bash
# Installs the Debian packages the project needs, when any is missing. Safe
# to run again: it does nothing when all are present.
#
#   scripts/install-deps.sh run   what building and running the program needs
#   scripts/install-deps.sh       that, and what the tests, the Windows build
#                                 and the package checks need as well
set -euo pipefail

# Building the program and the headless front end, and what they call at
# run time (the storage service and polkit for a desktop user, the
# formatters, the fonts the windows are laid out in, mtools for the demo).
run_packages=(
  cmake ninja-build g++ pkg-config ccache
  qt6-base-dev
  libblkid-dev libsystemd-dev
  libcanberra-dev
  udisks2 polkitd dbus udev
  dosfstools ntfs-3g mtools
  fonts-liberation
  nlohmann-json3-dev libsodium-dev libcairo2-dev libpango1.0-dev
)

# The test suite, the sanitizer and fuzzing builds, the Windows build under
# Wine, and the Debian package with its checks.
test_packages=(
  poppler-utils python3-jsonschema
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  util-linux e2fsprogs
  nbdkit libnbd-bin fuse3
  mingw-w64 wine64
  dpkg-dev file lintian appstream desktop-file-utils xvfb x11-utils
  openbox xdotool
)

case "${1:-all}" in
  run) packages=("${run_packages[@]}") ;;
  all) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *) echo "usage: $0 [run|all]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
