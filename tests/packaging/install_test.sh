#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks what the installed program relies on:
# its tools beside it, a launcher that reaches it, a menu entry and icon, and tools that work
# from there.
set -euo pipefail
build=${1:?usage: install_test.sh BUILD_DIR}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FEIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
folder=$prefix/lib/sikkerhetskopi
[ "$(ls "$folder" | tr '\n' ' ')" = "Sikkerhetskopi batchrunner gjenopprett gjenopprettvindu synk32.exe synk32varsel synk32vindu " ] ||
  fail "the program folder holds: $(ls "$folder")"
for file in "$folder"/*; do [ -x "$file" ] || fail "$file is not executable"; done
[ "$(readlink -f "$prefix/bin/sikkerhetskopi")" = "$(readlink -f "$folder/Sikkerhetskopi")" ] ||
  fail "the launcher leads to $(readlink -f "$prefix/bin/sikkerhetskopi")"

entry=$prefix/share/applications/sikkerhetskopi.desktop
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$entry"; fi
grep -qx 'Exec=sikkerhetskopi' "$entry" || fail "the menu entry starts another command"
grep -qx 'Categories=Utility;Archiving;' "$entry" || fail "the menu entry's categories"
restoreEntry=$prefix/share/applications/sikkerhetskopi-gjenopprett.desktop
if command -v desktop-file-validate >/dev/null; then desktop-file-validate "$restoreEntry"; fi
grep -qx 'Name=Tavrolin Gjenopprett' "$restoreEntry" || fail "no menu entry Tavrolin Gjenopprett"
grep -qx 'Exec=sikkerhetskopi-gjenopprett' "$restoreEntry" || fail "the restore entry's command"
[ "$(readlink -f "$prefix/bin/sikkerhetskopi-gjenopprett")" = "$(readlink -f "$folder/gjenopprettvindu")" ] ||
  fail "the restore launcher leads to $(readlink -f "$prefix/bin/sikkerhetskopi-gjenopprett")"
icon=$(sed -n 's/^Icon=//p' "$entry")
[ -s "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" ] || fail "no icon $icon.svg"

# The installed tools run from the program folder, as the program starts them.
mkdir -p "$work/kilde/under"
echo "innhold" > "$work/kilde/under/fil.txt"
cat > "$work/BACKUP.BAT" <<BAT
/t
CD "$folder/"
"$folder/synk32.exe" "$work/kilde" "$work/kopi" -R -O -C -M
BAT
APPDATA=$work/appdata "$folder/batchrunner" "$work/BACKUP.BAT" >/dev/null
cmp "$work/kilde/under/fil.txt" "$work/kopi/under/fil.txt" || fail "the batch runner's copy"
echo "installed in $prefix: program folder, launcher, menu entry and tools work"
