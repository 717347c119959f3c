#!/usr/bin/env bash
# Builds the Debian package with CPack from the default preset's build and
# checks it as a user of the package would meet it: lintian (no errors), the
# AppStream metainfo and the desktop entry validated as packaged, then the
# package installed with apt-get, the installed nullifex-cli listing the
# drives and the installed nullifex showing its window on a private Xvfb,
# and the package removed again. Needs root (apt-get) and the packages of
# `scripts/install-deps.sh all`.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# One check at a time on this machine: the package is installed system-wide.
exec 9>/tmp/nullifex-package-check.lock
flock 9
build=build/default

# The build folder keeps its tests on or off (scripts/run.sh makes one
# without); the package needs only the programs and their files.
tests=OFF
grep -q '^NULLIFEX_TESTS:BOOL=ON' $build/CMakeCache.txt 2>/dev/null && tests=ON
cmake --preset default -DNULLIFEX_TESTS=$tests >/dev/null
cmake --build --preset default --target nullifex nullifex-cli nfx_packaging_files
rm -rf $build/package
(cd $build && cpack -G DEB -B "$root/$build/package" >/dev/null)
deb=$(ls $build/package/nullifex_*.deb)
echo "package: $deb"

# Warnings are shown; an error fails the check.
status=0
report=$(lintian --fail-on error "$deb" 2>&1) || status=$?
grep -v 'running with root privileges' <<<"$report" || true
[ $status -eq 0 ] || { echo "package-check: lintian found errors" >&2; exit 1; }

unpacked=$(mktemp -d /tmp/nfx-package.XXXXXX)
installed=0
cleanup() {
  rm -rf "$unpacked"
  if [ $installed -eq 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 nullifex >/dev/null || true
  fi
}
trap cleanup EXIT
dpkg-deb -x "$deb" "$unpacked"
appstreamcli validate --no-net "$unpacked"/usr/share/metainfo/*.metainfo.xml
desktop-file-validate "$unpacked"/usr/share/applications/nullifex.desktop

# Another copy of the package would be someone else's: leave it alone.
if dpkg-query -W -f='${Status}' nullifex 2>/dev/null | grep -q 'install ok installed'; then
  echo "package-check: a nullifex package is already installed; not replacing it" >&2
  exit 1
fi
installed=1
DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o DPkg::Lock::Timeout=300 "./$deb" >/dev/null
[ -f "/usr/share/nullifex/NULLIFEX HELP.HLP" ] || { echo "package-check: no help page installed" >&2; exit 1; }
man -l /usr/share/man/man1/nullifex-cli.1.gz >/dev/null

# The installed programs, with folders of their own for settings and data.
home=$(mktemp -d /tmp/nfx-package-home.XXXXXX)
XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data /usr/bin/nullifex-cli drives
rm -rf "$home"
scripts/first-window.sh /usr/bin/nullifex

DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq -o DPkg::Lock::Timeout=300 nullifex >/dev/null
installed=0
if [ -e /usr/bin/nullifex ] || [ -e /usr/share/nullifex ]; then
  echo "package-check: removing the package left files behind" >&2
  exit 1
fi
echo "package-check: passed"
