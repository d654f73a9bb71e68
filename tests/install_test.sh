#!/usr/bin/env bash
# Installs the build tree with `cmake --install` under a temporary prefix, and
# under a prefix inside DESTDIR, and checks that exactly the binary and the
# manual page are installed and that the installed binary works.
#
# usage: install_test.sh CMAKE BUILDDIR SOURCEDIR VERSION
set -euo pipefail
cmake=$1 builddir=$2 srcdir=$3 version=$4

fail() { echo "FAIL: $*" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
want=$'bin/relrules\nshare/man/man1/relrules.1.gz'

# Files (not directories) under $1, relative to it, sorted.
installed() { (cd "$1" && find . ! -type d | sed 's|^\./||' | sort); }

"$cmake" --install "$builddir" --prefix "$work/prefix" >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "cmake --install failed"; }
[ "$(installed "$work/prefix")" = "$want" ] || fail "installed:"$'\n'"$(installed "$work/prefix")"

DESTDIR="$work/dest" "$cmake" --install "$builddir" --prefix /opt/relrules >"$work/log" 2>&1 ||
  { cat "$work/log" >&2; fail "cmake --install with DESTDIR failed"; }
[ "$(installed "$work/dest/opt/relrules")" = "$want" ] ||
  fail "installed under DESTDIR:"$'\n'"$(installed "$work/dest")"
[ "$(installed "$work/dest")" = "$(sed 's|^|opt/relrules/|' <<<"$want")" ] ||
  fail "files outside DESTDIR/prefix:"$'\n'"$(installed "$work/dest")"

bin=$work/prefix/bin/relrules
[ -x "$bin" ] || fail "bin/relrules is not executable"
[ "$("$bin" --version)" = "relrules $version" ] || fail "--version: $("$bin" --version)"
cd "$work"
status=0
"$bin" "$srcdir/examples/family.db" out.txt >console.txt 2>errors.txt || status=$?
[ "$status" -eq 0 ] && [ ! -s errors.txt ] || fail "status $status, standard error: $(cat errors.txt)"
cmp -s console.txt "$srcdir/tests/package/family.console" || fail "console differs"
cmp -s out.txt "$srcdir/tests/package/family.output" || fail "output file differs"

gzip -dc "$work/prefix/share/man/man1/relrules.1.gz" >page.1
cmp page.1 "$builddir/doc/relrules.1" || fail "installed manual page differs from the build's"

echo "install test passed"
