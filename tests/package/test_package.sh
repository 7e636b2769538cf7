#!/usr/bin/env bash
# Builds the .deb from a finished build tree with CPack, unpacks it into a scratch root with
# dpkg-deb and checks it as dpkg, a desktop and a software centre would see it. Needs no display
# and no root; the installed system is never touched.
# usage: test_package.sh BUILD_DIR SOURCE_DIR PROJECT_VERSION [CPACK]
set -uo pipefail

build=$1 source=$2 version=$3 cpack=${4:-cpack}
here=$(cd "$(dirname "$0")" && pwd)
app_id=uk.co.brindle.OrvelUpdater
package=orvel-updater
rules=usr/lib/udev/rules.d/70-orvel-updater.rules
icon_sizes="16 24 32 48 64 128 256"

failed=0 passed=0
pass() { passed=$((passed + 1)); }
fail() { echo "FAIL: $*"; failed=$((failed + 1)); }
finish() { echo "$passed passed, $failed failed"; [ "$failed" -eq 0 ]; exit; }

missing=""
for tool in "$cpack:cmake" dpkg-deb:dpkg dpkg-shlibdeps:dpkg-dev file:file readelf:binutils \
            desktop-file-validate:desktop-file-utils appstreamcli:appstream lintian:lintian \
            python3:python3; do
    command -v "${tool%%:*}" >/dev/null || missing="$missing ${tool#*:}"
done
if [ -n "$missing" ]; then
    fail "missing tools; install the Debian packages:$missing"
    finish
fi
if [ ! -f "$build/CPackConfig.cmake" ]; then
    fail "$build/CPackConfig.cmake not found: packaging/Packaging.cmake is not included"
    finish
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# ---- Build the package -------------------------------------------------------------------------
if ! "$cpack" -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack did not build the package"
    finish
fi
debs=("$work"/out/*.deb)
if [ "${#debs[@]}" -ne 1 ] || [ ! -f "${debs[0]}" ]; then
    fail "expected one .deb, found: ${debs[*]}"
    finish
fi
deb=${debs[0]}
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "${package}_${version}-1_${arch}.deb" ] && pass ||
    fail "package file named $(basename "$deb")"

# ---- Control fields ----------------------------------------------------------------------------
field() { dpkg-deb --field "$deb" "$1"; }
for check in "Package=$package" "Version=$version-1" "Architecture=$arch" "Section=utils" \
             "Priority=optional"; do
    [ "$(field "${check%%=*}")" = "${check#*=}" ] && pass ||
        fail "${check%%=*} is '$(field "${check%%=*}")', expected '${check#*=}'"
done
[[ "$(field Maintainer)" =~ ^[^\<]+\ \<[^@\ ]+@[^@\ ]+\>$ ]] && pass ||
    fail "Maintainer '$(field Maintainer)' is not 'Name <address>'"
description=$(field Description)
[ "$(printf '%s\n' "$description" | wc -l)" -gt 1 ] && pass ||
    fail "Description has no long description"
long_lines=$(printf '%s\n' "$description" | awk 'length > 80')
[ -z "$long_lines" ] && pass || fail "Description lines over 80 columns: $long_lines"

# Every Depends entry, without versions or alternatives' bars: one name a line.
depends=$(field Depends | sed 's/[,|]/\n/g' | sed 's/(.*)//; s/^ *//; s/ *$//' | sort -u)
has_dependency() { grep -qx "$1" <<<"$depends"; }

# ---- Files, owners and modes, as dpkg will install them ---------------------------------------
# The full list: a stray install() elsewhere in the tree must not slip into the package.
expected="./usr/bin/orvel-updater -rwxr-xr-x
./usr/lib/orvel-updater/orvel-cli.so -rw-r--r--
./usr/lib/orvel-updater/orvel-window.so -rw-r--r--
./usr/share/applications/$app_id.desktop -rw-r--r--
./usr/share/metainfo/$app_id.metainfo.xml -rw-r--r--
./usr/share/icons/hicolor/scalable/apps/$app_id.svg -rw-r--r--
./$rules -rw-r--r--
./usr/share/man/man1/orvel-updater.1.gz -rw-r--r--
./usr/share/doc/$package/copyright -rw-r--r--
./usr/share/doc/$package/NOTICE -rw-r--r--
./usr/share/doc/$package/changelog.Debian.gz -rw-r--r--
./usr/share/lintian/overrides/$package -rw-r--r--"
for size in $icon_sizes; do
    expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png -rw-r--r--"
done
dpkg-deb --contents "$deb" >"$work/contents"
actual=$(awk '$1 !~ /^d/ { print $6, $1 }' "$work/contents" | sort)
diff <(sort <<<"$expected") <(printf '%s\n' "$actual") >"$work/files.diff" && pass ||
    { fail "files or modes differ from the expected list (< expected, > packaged):"; cat "$work/files.diff"; }
bad_dirs=$(awk '$1 ~ /^d/ && $1 != "drwxr-xr-x" { print $1, $6 }' "$work/contents")
[ -z "$bad_dirs" ] && pass || fail "folders not 0755: $bad_dirs"
not_root=$(awk '$2 != "root/root" { print $2, $6 }' "$work/contents")
[ -z "$not_root" ] && pass || fail "entries not owned by root/root: $not_root"
# No set-uid, set-gid or sticky bit, nothing writable by others: the utility runs as the user.
odd_modes=$(awk '$1 ~ /[sStT]/ || substr($1, 9, 1) == "w" { print $1, $6 }' "$work/contents")
[ -z "$odd_modes" ] && pass || fail "set-uid, set-gid, sticky or world-writable: $odd_modes"
outside=$(awk '$6 !~ /^\.\/usr\/(bin|lib\/udev|lib\/orvel-updater|share)\// && $6 !~ /^\.\/(usr\/(lib\/)?)?$/ { print $6 }' \
    "$work/contents")
[ -z "$outside" ] && pass ||
    fail "entries outside /usr/bin, /usr/lib/udev, /usr/lib/orvel-updater, /usr/share: $outside"

root=$work/root
dpkg-deb --extract "$deb" "$root"

# ---- Licences: the ported colour code keeps its Apache-2.0 notice -------------------------------
doc=$root/usr/share/doc/$package
awk '/^Files: src\/qml\/color\/\*/ { found = 1 } found && /^License: Apache-2.0$/ { ok = 1; exit } /^$/ { found = 0 }
     END { exit !ok }' "$doc/copyright" && pass || fail "copyright does not give src/qml/color/* its Apache-2.0 licence"
grep -q 'Licensed under the Apache License, Version 2.0' "$doc/copyright" && pass ||
    fail "copyright lacks the Apache-2.0 licence text"
grep -q 'material-color-utilities' "$doc/NOTICE" && grep -q 'Apache License' "$doc/NOTICE" && pass ||
    fail "NOTICE does not name the Apache-2.0 code it carries"

# ---- The binaries and what they need at run time ---------------------------------------------
binary=$root/usr/bin/orvel-updater
modules=("$root/usr/lib/orvel-updater/orvel-cli.so" "$root/usr/lib/orvel-updater/orvel-window.so")
file_says=$(file -b "$binary")
[[ "$file_says" == ELF*executable* || "$file_says" == ELF*pie* ]] && pass ||
    fail "usr/bin/orvel-updater is not an ELF executable: $file_says"
[[ "$file_says" == *", stripped"* ]] && pass || fail "usr/bin/orvel-updater is not stripped"
# The entry the executable looks up survives stripping, under this version's name.
entry=orvel_main_${version//./_}
for module in "${modules[@]}"; do
    module_says=$(file -b "$module")
    [[ "$module_says" == ELF*shared\ object* ]] && pass ||
        fail "${module#"$root"} is not an ELF shared object: $module_says"
    [[ "$module_says" == *", stripped"* ]] && pass || fail "${module#"$root"} is not stripped"
    nm -D --defined-only "$module" | grep -qw "$entry" && pass ||
        fail "${module#"$root"} does not export $entry"
done
# Each shared library any of them links must come from a package in Depends (dpkg-shlibdeps
# ran). ldd resolves every library, direct or not; readelf names each file's own (NEEDED) ones.
for elf in "$binary" "${modules[@]}"; do
    ldd "$elf" >"$work/ldd" 2>&1 || { fail "ldd cannot read $elf"; cat "$work/ldd"; }
    for soname in $(readelf -d "$elf" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
        path=$(awk -v s="$soname" '$1 == s && $2 == "=>" { print $3; exit }' "$work/ldd")
        owner=""
        if [ -n "$path" ]; then
            real=$(readlink -f "$path")
            # With merged /usr, dpkg may know the file by its /lib name or its /usr/lib name.
            for candidate in "$real" "${real#/usr}" "$path" "/usr$path"; do
                owner=$(dpkg -S "$candidate" 2>/dev/null | head -1 | cut -d: -f1)
                [ -n "$owner" ] && break
            done
        fi
        if [ -z "$owner" ]; then
            fail "no installed package holds $soname, needed by ${elf#"$root"}"
        elif has_dependency "$owner"; then
            pass
        else
            fail "$soname comes from $owner, which Depends does not name"
        fi
    done
    # No run path: every library comes from the system's folders, never from one beside the file.
    ! readelf -d "$elf" | grep -qE '\((RPATH|RUNPATH)\)' && pass || fail "${elf#"$root"} has a run path"
done
# The Qt QML modules the views import are loaded at run time; no linker sees them.
if qml_packages=$("$here/qml_module_packages.py" Orvel "$source/qml"); then
    for needed in $qml_packages; do
        has_dependency "$needed" && pass || fail "QML module package $needed missing from Depends"
    done
else
    fail "could not map the views' QML imports to packages"
fi

# ---- Maintainer scripts ------------------------------------------------------------------------
dpkg-deb --control "$deb" "$work/control"
for script in postinst postrm; do
    s=$work/control/$script
    if [ ! -f "$s" ]; then fail "no $script"; continue; fi
    [ "$(stat -c %a "$s")" = 755 ] && pass || fail "$script mode $(stat -c %a "$s"), expected 755"
    sh -n "$s" && pass || fail "$script is not valid sh"
done
(cd "$root" && md5sum --quiet -c "$work/control/md5sums") && pass || fail "md5sums do not match"
# With a udevadm that always fails, the scripts must still succeed; and they may call it only
# where udev is running (its control socket exists), never in a chroot or container.
mkdir -p "$work/stub"
printf '#!/bin/sh\necho "udevadm $*" >>"%s"\nexit 1\n' "$work/udevadm.calls" >"$work/stub/udevadm"
chmod 755 "$work/stub/udevadm"
for run in "postinst configure" "postrm remove" "postrm purge" "postinst abort-upgrade"; do
    rm -f "$work/udevadm.calls"
    PATH="$work/stub:$PATH" sh "$work/control/${run% *}" "${run#* }" >"$work/script.log" 2>&1 &&
        pass || { fail "'$run' failed when udevadm fails"; cat "$work/script.log"; }
    calls=$(cat "$work/udevadm.calls" 2>/dev/null)
    case "$run" in
        "postinst configure" | "postrm remove")
            if [ -S /run/udev/control ]; then
                [[ "$calls" == *"control --reload-rules"*"trigger"* ]] && pass ||
                    fail "'$run' with udev running did not reload and trigger: $calls"
            else
                [ -z "$calls" ] && pass || fail "'$run' called udevadm with no udev running: $calls"
            fi ;;
        *)  [ -z "$calls" ] && pass || fail "'$run' called udevadm: $calls" ;;
    esac
done

# ---- Desktop entry, icons, metainfo ------------------------------------------------------------
desktop=$root/usr/share/applications/$app_id.desktop
desktop-file-validate "$desktop" && pass || fail "desktop-file-validate rejects the desktop entry"
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Name)" = "Orvel firmware update utility" ] && pass || fail "Name is '$(entry Name)'"
[ "$(entry Terminal)" = false ] && pass || fail "Terminal is '$(entry Terminal)', expected false"
[ -n "$(entry Comment)" ] && pass || fail "no Comment"
exec_cmd=$(entry Exec | cut -d' ' -f1)
[ -x "$root/usr/bin/$exec_cmd" ] && pass || fail "Exec=$exec_cmd is not in the package's usr/bin"
[ "$(entry Icon)" = "$app_id" ] && pass || fail "Icon is '$(entry Icon)', expected $app_id"

for size in $icon_sizes; do
    png=$root/usr/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [[ "$(file -b "$png")" == "PNG image data, $size x $size,"* ]] && pass ||
        fail "${size}x${size} icon is $(file -b "$png")"
done
svg=$root/usr/share/icons/hicolor/scalable/apps/$app_id.svg
[[ "$(file -b "$svg")" == SVG* ]] && pass || fail "scalable icon is $(file -b "$svg")"

metainfo=$root/usr/share/metainfo/$app_id.metainfo.xml
appstreamcli validate --no-net --strict "$metainfo" && pass ||
    fail "appstreamcli rejects the metainfo"
python3 - "$metainfo" "$app_id" "$version" <<'EOF' && pass || fail "metainfo does not match the package"
import sys, xml.etree.ElementTree as ET
root = ET.parse(sys.argv[1]).getroot()
app_id = sys.argv[2]
problems = []
if root.findtext("id") != app_id:
    problems.append(f"id {root.findtext('id')!r}")
if root.findtext("launchable[@type='desktop-id']") != app_id + ".desktop":
    problems.append("launchable is not the desktop entry")
if "orvel-updater" not in [b.text for b in root.findall("provides/binary")]:
    problems.append("provides no orvel-updater binary")
if "@" in ET.tostring(root, encoding="unicode"):
    problems.append("a configure-time placeholder was left in")
for p in problems:
    print("metainfo:", p)
sys.exit(1 if problems else 0)
EOF

# ---- udev rules --------------------------------------------------------------------------------
"$here/check_udev_rules.py" "$root/$rules" && pass || fail "the packaged udev rules"

# ---- lintian -----------------------------------------------------------------------------------
# Errors and warnings fail; the package's own overrides carry the reason for each accepted tag.
# Info tags are shown for the reader. lintian notes, on stderr, that it runs as root.
if lintian --fail-on error,warning --display-info --tag-display-limit 0 "$deb" \
        2> >(grep -v 'running with root privileges' >&2); then
    pass
else
    fail "lintian reports errors or warnings"
fi

finish
