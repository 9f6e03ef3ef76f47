#!/usr/bin/env bash
# The Windows package, made with cpack -G ZIP from a Windows build: one folder named after the
# version and the architecture with Varkesh.exe, LICENSE.txt and README.txt and nothing else; the
# texts with CR LF line ends, the license that of LICENSE; project()'s VERSION in the folder's
# name, the read-me and both version numbers of the executable's version resource.
#
# Usage: zip_test.sh BUILD_DIR VERSION ARCH SOURCE_DIR   (needs no Wine)
set -euo pipefail
BUILD=$1 VERSION=$2 ARCH=$3 SOURCE=$4
fail() { echo "FAIL: $*" >&2; exit 1; }
say() { echo "== $*"; }

WORK=$(mktemp -d /tmp/trelvano-zip.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
cpack -G ZIP -B "$WORK/cpack" --config "$BUILD/CPackConfig.cmake" >"$WORK/cpack.log" 2>&1 ||
    fail "cpack: $(cat "$WORK/cpack.log")"
top=trelvano-$VERSION-windows-$ARCH
zip=$WORK/cpack/$top.zip
[ -f "$zip" ] || fail "no $top.zip in: $(ls "$WORK/cpack")"
mkdir "$WORK/unpacked"
(cd "$WORK/unpacked" && cmake -E tar xf "$zip")
got=$(cd "$WORK/unpacked" && find . -type f | sort)
want=$(printf './%s/%s\n' "$top" LICENSE.txt "$top" README.txt "$top" Varkesh.exe)
[ "$got" = "$want" ] || fail "the ZIP holds: $got"
say "$top.zip: Varkesh.exe, LICENSE.txt, README.txt"

dir=$WORK/unpacked/$top
for text in LICENSE.txt README.txt; do
    lines=$(wc -l <"$dir/$text")
    crlf=$(grep -c $'\r$' "$dir/$text" || true)
    last=$(tail -c 2 "$dir/$text" | od -An -tx1 | tr -d ' ')
    if ! { [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] && [ "$last" = 0d0a ]; }; then
        fail "$text: $crlf of $lines lines end with CR LF"
    fi
done
[ "$(tr -d '\r' <"$dir/LICENSE.txt")" = "$(cat "$SOURCE/LICENSE")" ] || fail "LICENSE.txt is not LICENSE"
grep -q -F "Trelvano $VERSION for Windows" "$dir/README.txt" || fail "README.txt names no version"
say "LICENSE.txt and README.txt with CR LF, the license of LICENSE"

# The version block: the fixed part (signature 0xFEEF04BD, then the numeric file and product
# versions) and the texts FileVersion and ProductVersion (UTF-16 in the resource).
python3 - "$dir/Varkesh.exe" "$VERSION" <<'EOF' || fail "version resource"
import struct, sys
data = open(sys.argv[1], 'rb').read()
want = sys.argv[2]
at = data.find(struct.pack('<I', 0xFEEF04BD))
if at < 0:
    sys.exit('no VS_FIXEDFILEINFO')
file_ms, file_ls, product_ms, product_ls = struct.unpack_from('<4I', data, at + 8)
for name, ms, ls in (('file', file_ms, file_ls), ('product', product_ms, product_ls)):
    got = '%d.%d.%d' % (ms >> 16, ms & 0xFFFF, ls >> 16)
    if got != want or ls & 0xFFFF:
        sys.exit('%s version %s.%d, not %s' % (name, got, ls & 0xFFFF, want))
for key in ('FileVersion', 'ProductVersion'):
    entry = (key + '\0').encode('utf-16-le')
    at = data.find(entry)
    if at < 0:
        sys.exit('no ' + key)
    at += len(entry)
    at += (4 - at % 4) % 4  # the value starts on a 32-bit boundary
    value = (want + '\0').encode('utf-16-le')
    if data[at:at + len(value)] != value:
        sys.exit('%s is not %s' % (key, want))
EOF
say "Varkesh.exe: file and product version $VERSION"
echo "zip: 3 passed, 0 failed"
