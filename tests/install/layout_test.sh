#!/usr/bin/env bash
# cmake --install of a build puts each piece in its place, and each piece is well-formed:
#   layout_test.sh BUILD_DIR
# shellcheck source=SCRIPTDIR/lib.sh
source "$(dirname "$0")/lib.sh"
prefix=$(mktemp -d /tmp/trelvano-install.XXXXXX)
CLEANUP+=("rm -rf '$prefix'")
cmake --install "$1" --prefix "$prefix" >/dev/null

files=(bin/Varkesh lib/trelvano/window/varkesh-window.so share/man/man1/Varkesh.1.gz share/applications/trelvano.desktop
    share/icons/hicolor/scalable/apps/trelvano.svg share/doc/trelvano/copyright
    share/doc/trelvano/changelog.gz)
for file in "${files[@]}"; do
    [ -f "$prefix/$file" ] || fail "$file not installed"
done
[ -x "$prefix/bin/Varkesh" ] || fail "bin/Varkesh not executable"
extra=$(cd "$prefix" && find . -type f | sed 's|^\./||' | sort | { grep -v -x -F "$(printf '%s\n' "${files[@]}")" || true; })
[ -z "$extra" ] || fail "installed besides: $extra"
say "installed: the program, its window module, its man page, desktop entry, icon, copyright and changelog, nothing else"

# The copyright file names the license and carries the text of LICENSE, less its title and
# copyright line, in the format's indented lines.
copyright="$prefix/share/doc/trelvano/copyright"
grep -q -x 'License: Expat' "$copyright" || fail "copyright names no license"
license=$(sed '/^MIT License$/d; /^Copyright /d' "$(dirname "$0")/../../LICENSE" | sed '/./,$!d')
# The stand-alone license paragraph: its first line follows a blank one.
carried=$(awk 'on { print; next } prev == "" && $0 == "License: Expat" { on = 1 } { prev = $0 }' \
    "$copyright" | sed 's/^ //; s/^\.$//')
[ "$carried" = "$license" ] || fail "copyright's license text differs from LICENSE: $(diff <(echo "$license") <(echo "$carried"))"
say "copyright: Expat (MIT), the text of LICENSE"

# The man page: no warning from groff at its strictest, and the sections a user looks for.
warnings=$(zcat "$prefix/share/man/man1/Varkesh.1.gz" | groff -man -Tutf8 -ww -z 2>&1)
[ -z "$warnings" ] || fail "groff: $warnings"
page=$(zcat "$prefix/share/man/man1/Varkesh.1.gz" | groff -man -Tascii 2>/dev/null | col -b)
for heading in NAME SYNOPSIS DESCRIPTION REPORTS "EXIT STATUS" RIGHTS FILES "SEE ALSO"; do
    grep -q -x "$heading" <<<"$page" || fail "man page lacks $heading"
done
for text in "Varkesh prefix [folder ...]" "198.51.100.7:<TAB>3<TAB>printer.example.net" \
    "198.51.100.2:<TAB>-1<TAB>???" "net.ipv4.ping_group_range" "setcap cap_net_raw+ep" \
    "ping(8), fping(8)"; do
    grep -q -F -- "$text" <<<"$page" || fail "man page lacks \"$text\""
done
say "man page: no groff warning, every section"

desktop="$prefix/share/applications/trelvano.desktop"
if command -v desktop-file-validate >/dev/null; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate: $out"
fi
for line in "Name=Trelvano" "Icon=trelvano" "Exec=Varkesh" "NoDisplay=true" "Terminal=false" \
    "StartupWMClass=Varkesh"; do
    grep -q -x -F "$line" "$desktop" || fail "desktop entry lacks $line"
done
python3 -c 'import sys, xml.etree.ElementTree as e; r = e.parse(sys.argv[1]).getroot(); sys.exit(r.tag != "{http://www.w3.org/2000/svg}svg")' \
    "$prefix/share/icons/hicolor/scalable/apps/trelvano.svg" || fail "icon is not SVG"
say "desktop entry and icon well-formed"
echo "layout: 4 passed, 0 failed"
