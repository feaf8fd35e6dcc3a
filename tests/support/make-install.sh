#!/bin/sh
# `make install` into a temporary prefix from an existing build: the binary, desktop entry and icon land where the
# desktop looks for them, and the binary is stripped of the build's debug information and symbol table, while the
# build's own binary (the one `make run` starts) keeps them.
# Usage: make-install.sh SOURCE_DIR BUILD_DIR
set -u
source_dir="$1"
build_dir="$2"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "make-install: $*"; exit 1; }

# -o: the build is there already; installing must not re-run the package installer or the configure step.
make -s -C "$source_dir" -o deps -o configure -o app install BUILD="$build_dir" PREFIX="$tmp/prefix" \
  >"$tmp/out.log" 2>&1 || { cat "$tmp/out.log"; fail "make install failed"; }

installed="$tmp/prefix/bin/orvex"
[ -x "$installed" ] || fail "no binary at $installed"
[ -f "$tmp/prefix/share/applications/com.kestrand.Orvex.desktop" ] || fail "no desktop entry"
[ -f "$tmp/prefix/share/icons/hicolor/scalable/apps/com.kestrand.Orvex.svg" ] || fail "no icon"

sections() { readelf -S -W "$1" | awk '{ for (i = 1; i <= NF; i++) if ($i ~ /^\.(debug_|symtab)/) print $i }' | sort -u; }
left=$(sections "$installed")
[ -z "$left" ] || fail "installed binary keeps $(echo $left)"
built="$build_dir/Orvex/orvex"
sections "$built" | grep -q '^\.debug_info$' || fail "the build's own binary lost its debug information"
built_size=$(stat -c %s "$built")
installed_size=$(stat -c %s "$installed")
echo "installed $installed_size bytes (build: $built_size bytes)"
[ "$installed_size" -lt "$built_size" ] || fail "installed binary is not smaller than the build's"
# Still a whole program: every library it needs resolves.
ldd "$installed" | grep -q 'not found' && fail "installed binary misses libraries"
echo "make install put a stripped binary in place"
