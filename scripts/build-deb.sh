#!/usr/bin/env bash
# Builds the Debian package of tavorctl from a built binary, with Debian's own tools as a
# package build runs them: dpkg-shlibdeps finds the shared libraries the binary needs,
# dpkg-gencontrol writes the control file, dpkg-deb makes the archive. The manual pages and the
# completion scripts are made by the binary itself, so they always match its commands.
#
#   scripts/build-deb.sh BINARY OUTDIR        writes OUTDIR/tavorctl_VERSION_ARCH.deb
#
# The package's file name is the last line of the output.
set -euo pipefail
umask 022
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BIN=$(realpath "$1")
OUT=$(realpath -m "$2")
[ -x "$BIN" ] || { echo "no program at $1" >&2; exit 1; }

VERSION=$(sed -n 's/.*TavorCtlVersion = "v\([^"]*\)".*/\1/p' "$ROOT/version/version.h")
[ -n "$VERSION" ] || { echo "no version in version/version.h" >&2; exit 1; }
# The newest commit's time dates the changelog and the manual pages, so that two builds of the
# same tree give the same package.
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
  SOURCE_DATE_EPOCH=$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || date +%s)
fi
export SOURCE_DATE_EPOCH

# A source-package layout, which dpkg-shlibdeps and dpkg-gencontrol expect: debian/control,
# debian/changelog, and the package's tree under debian/tavorctl.
WORK="$OUT/deb"
rm -rf "$WORK"
mkdir -p "$WORK/debian"
cd "$WORK"
cp "$ROOT/packaging/deb/control" debian/control
cat >debian/changelog <<EOF
tavorctl ($VERSION) unstable; urgency=medium

  * tavorctl $VERSION.

 -- $(sed -n 's/^Maintainer: //p' debian/control)  $(date -u -R -d "@$SOURCE_DATE_EPOCH")
EOF
PKG=debian/tavorctl
DOC=$PKG/usr/share/doc/tavorctl
MAN=$PKG/usr/share/man/man1
BASH_DIR=$PKG/usr/share/bash-completion/completions
ZSH_DIR=$PKG/usr/share/zsh/vendor-completions
FISH_DIR=$PKG/usr/share/fish/vendor_completions.d
install -d $PKG/DEBIAN $PKG/usr/bin "$DOC" "$MAN" "$BASH_DIR" "$ZSH_DIR" "$FISH_DIR"

# The program, stripped as Debian's build helpers strip executables.
install -m 0755 "$BIN" $PKG/usr/bin/tavorctl
strip --remove-section=.comment --remove-section=.note $PKG/usr/bin/tavorctl
ln -s tavorctl $PKG/usr/bin/kubectl-tavor
install -m 0755 "$ROOT/scripts/kubectl_complete-tavor" $PKG/usr/bin/kubectl_complete-tavor

# Completion scripts where each shell looks for them by the command's name. Run under a name,
# the program writes the script for that name. A zsh file is named after the function it
# defines ("_kubectl_tavor"), which zsh then runs on the first TAB as well.
"$PKG/usr/bin/tavorctl" completion bash >"$BASH_DIR/tavorctl"
install -m 0644 "$ROOT/packaging/deb/kubectl-tavor.bash" "$BASH_DIR/kubectl-tavor"
for name in tavorctl kubectl-tavor; do
  "$PKG/usr/bin/$name" completion zsh >"$ZSH_DIR/_${name//-/_}"
  "$PKG/usr/bin/$name" completion fish >"$FISH_DIR/$name.fish"
done
chmod 0644 "$BASH_DIR"/* "$ZSH_DIR"/* "$FISH_DIR"/*

# A page per command, and the plugin name's page is the program's.
"$PKG/usr/bin/tavorctl" __man "$WORK/man"
for page in "$WORK"/man/*.1; do
  gzip -9n <"$page" >"$MAN/$(basename "$page").gz"
done
ln -s tavorctl.1.gz "$MAN/kubectl-tavor.1.gz"
chmod 0644 "$MAN"/*.1.gz

gzip -9n <"$ROOT/README.md" >"$DOC/README.md.gz"
gzip -9n <debian/changelog >"$DOC/changelog.gz"
install -m 0644 "$ROOT/packaging/deb/copyright" "$DOC/copyright"

# libcurl is opened with dlopen() on first use, so dpkg-shlibdeps cannot see it: the dependency
# comes from the shlibs entry of the package that ships the library the program opens.
curl_lib=$(/sbin/ldconfig -p | awk '$1 == "libcurl.so.4" && /x86-64/ {print $NF; exit}')
[ -n "$curl_lib" ] || { echo "libcurl.so.4 not found (libcurl4-openssl-dev)" >&2; exit 1; }
curl_pkg=$(dpkg-query -S "$(realpath "$curl_lib")" | sed -n '1s/: .*//p')
curl_dep=$(awk '$1 == "libcurl" && $2 == "4" {$1 = $2 = ""; sub(/^ +/, ""); print; exit}' \
  "$(dpkg-query --control-path "$curl_pkg" shlibs)")
[ -n "$curl_dep" ] || { echo "no shlibs entry for libcurl.so.4 in $curl_pkg" >&2; exit 1; }
echo "dlopen:Depends=$curl_dep" >debian/tavorctl.substvars
dpkg-shlibdeps -Tdebian/tavorctl.substvars $PKG/usr/bin/tavorctl
dpkg-gencontrol -ptavorctl -Tdebian/tavorctl.substvars -P$PKG

(cd $PKG && find . -path ./DEBIAN -prune -o -type f -printf '%P\0' | LC_ALL=C sort -z |
  xargs -0 md5sum) >$PKG/DEBIAN/md5sums
chmod 0644 $PKG/DEBIAN/control $PKG/DEBIAN/md5sums

ARCH=$(dpkg-architecture -qDEB_HOST_ARCH)
DEB="$OUT/tavorctl_${VERSION}_$ARCH.deb"
dpkg-deb --root-owner-group -Zxz --build $PKG "$DEB" >/dev/null
echo "$DEB"
