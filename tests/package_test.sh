#!/usr/bin/env bash
# Builds the Debian package with CPack from the build tree, checks its control
# fields and contents, unpacks it into a temporary root with `dpkg-deb -x`, and
# runs the unpacked binary on examples/family.db.
#
# usage: package_test.sh CPACK BUILDDIR SOURCEDIR VERSION
# Exits 77 (skipped) when dpkg-deb is missing, except in CI (CI=true).
set -euo pipefail
cpack=$1 builddir=$2 srcdir=$3 version=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
for tool in dpkg-deb dpkg; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    [ "${CI:-}" = true ] && fail "$tool is missing in CI"
    echo "skipped: $tool is not installed"
    exit 77
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

"$cpack" -G DEB --config "$builddir/CPackConfig.cmake" -B "$work/pkg" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
debs=("$work"/pkg/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || fail "expected one .deb, found: ${debs[*]}"
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "relrules_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = relrules ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version), want $version"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = utils ] || fail "Section: $(field Section)"
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@]+@[^\>]+\>$ ]] || fail "Maintainer: $(field Maintainer)"
description=$(field Description)
[ -n "$(head -n1 <<<"$description")" ] || fail "Description has no summary line"
[ "$(wc -l <<<"$description")" -ge 2 ] || fail "Description has no long description"
if command -v dpkg-shlibdeps >/dev/null 2>&1 || [ "${CI:-}" = true ]; then
  # Where the package could be given its run-time dependencies, it must have them.
  [[ "$(field Depends)" == *libc6* && "$(field Depends)" == *libstdc++6* ]] ||
    fail "Depends: '$(field Depends)'"
fi

# Exactly the binary and the manual page, owned by root.
files=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sort)
want=$'./usr/bin/relrules\n./usr/share/man/man1/relrules.1.gz'
[ "$files" = "$want" ] || fail "package files:"$'\n'"$files"
owners=$(dpkg-deb -c "$deb" | awk '{print $2}' | sort -u)
[ "$owners" = root/root ] || fail "owners: $owners"

dpkg-deb -x "$deb" "$work/root"
bin=$work/root/usr/bin/relrules
[ -x "$bin" ] || fail "no executable usr/bin/relrules"
[ "$("$bin" --version)" = "relrules $version" ] || fail "--version: $("$bin" --version)"

cd "$work"
status=0
"$bin" "$srcdir/examples/family.db" out.txt >console.txt 2>errors.txt || status=$?
[ "$status" -eq 0 ] || fail "exit status $status"
[ ! -s errors.txt ] || fail "standard error: $(cat errors.txt)"
cmp console.txt "$srcdir/tests/package/family.console" ||
  { diff "$srcdir/tests/package/family.console" console.txt >&2; fail "console differs"; }
cmp out.txt "$srcdir/tests/package/family.output" ||
  { diff "$srcdir/tests/package/family.output" out.txt >&2; fail "output file differs"; }

# The manual page in the package is the configured one, with this version.
gzip -dc "$work/root/usr/share/man/man1/relrules.1.gz" >page.1
cmp page.1 "$builddir/doc/relrules.1" || fail "packaged manual page differs from the build's"
grep -q "^\.TH RELRULES 1 .*\"relrules $version\"" page.1 || fail "manual page lacks version $version"

echo "package test passed: $(basename "$deb")"
