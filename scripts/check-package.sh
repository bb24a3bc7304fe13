#!/usr/bin/env bash
# Checks the Debian package as its users get it:
#  1. lintian finds no error and no warning that the package does not override with a reason;
#  2. `apt-get install ./vyrcc_*.deb` installs it into a fresh root: a copy-on-write view of
#     this machine's root in a private mount namespace (nothing is downloaded: the packages it
#     depends on are the ones this machine has), where the checkout and its build trees are
#     hidden, so only the installed files can answer;
#  3. there, as an ordinary user: `vyrcc --version`, the manual pages, the README's first
#     application run headless from its own folder, `xdg-mime` on a packed application and
#     `xdg-open` of one.
# Without the rights for a mount namespace it says so and checks the files unpacked with
# dpkg-deb instead (step 3 without the desktop's databases).
#
#   scripts/check-package.sh build/deb/vyrcc_<version>_<arch>.deb
set -euo pipefail

deb=$(readlink -f "$1")
checkout=$(cd "$(dirname "$0")/.." && pwd)
version=$(dpkg-deb -f "$deb" Version)
passed=0

ok() {
  passed=$((passed + 1))
  echo "check-package: ok: $*"
}

echo "check-package: lintian $(basename "$deb")"
lintian --fail-on error,warning --info "$deb"
ok "lintian: no error, no warning without an override"

# What a user does with the installed package; run as `nobody` in the fresh root. Prints one
# "ok:" line per check and fails at the first that does not hold.
user_checks() {
  cat <<'USER'
set -euo pipefail
version=$1
say() { echo "ok: $*"; }
export HOME=/tmp/user XDG_RUNTIME_DIR=/tmp/user/run PATH=/usr/bin:/bin
unset XDG_STATE_HOME XDG_DATA_HOME XDG_DATA_DIRS XDG_CONFIG_HOME DISPLAY VYRCC_HEADLESS LD_LIBRARY_PATH
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
cd "$HOME"

vyrcc --version | grep -q "^vyrcc $version - VYRCC Version: $version "
say "vyrcc --version names $version"
LANG=C MANWIDTH=200 man vyrcc | grep -q -- "--verbose"
LANG=C MANWIDTH=200 man vyrpack | grep -q "desktop-entry"
say "man vyrcc, man vyrpack"

# The README's first application, as written there, up to its run.
awk '/^## A first application$/ { on = 1 } on && /^```sh$/ { body = 1; next } body && /^```$/ { exit } body { print }' \
  /usr/share/doc/vyrcc/README.md | sed '$d' > make-hello.sh
grep -q "vyrpack pack hello hello.pkg" make-hello.sh
sh make-hello.sh
vyrcc --verbose hello.pkg > hello.out 2> hello.err &
first=$!
for _ in $(seq 600); do grep -q "loader window opened" hello.out && break; sleep 0.1; done
grep -q "loader window opened" hello.out
grep -q "^vyrcc: log: $HOME/.local/state/vyrcc/VYR{0000.0000.0000.0000}.log$" hello.err
vyrcc hello.pkg /exit=0
wait "$first"
say "the README's first application ran headless from the installed files and ended by a second start"

# The desktop: the package's type by its bytes, the container as its application.
[ "$(xdg-mime query filetype hello.pkg)" = application/x-vyrcc-package ]
cp hello.pkg hello.data
[ "$(xdg-mime query filetype hello.data)" = application/x-vyrcc-package ]
say "xdg-mime query filetype: application/x-vyrcc-package (by name and by content)"
[ "$(xdg-mime query default application/x-vyrcc-package)" = vyrcc.desktop ]
mkdir -p opened
printf 'application\n\tname: Opened\n\tid: 0x7A\n' > opened/Loader.def
printf '<html><body onload="VYRCC.VYRCCExit(0)"></body></html>\n' > opened/Loader.html
vyrpack pack opened opened.pkg > /dev/null
# xdg-open hands files to applications on a display only; the container stays headless.
DISPLAY=:98 VYRCC_HEADLESS=1 xdg-open opened.pkg < /dev/null
log="$HOME/.local/state/vyrcc/VYR{0000.0000.007A.0000}.log"
for _ in $(seq 600); do grep -qs "CLOSED" "$log" && break; sleep 0.1; done
grep -q "opened.pkg" "$log"
say "xdg-open opened.pkg ran it in vyrcc"
USER
}

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
if unshare --mount --propagation private true 2>/dev/null; then
  # The fresh root: this machine's root seen through an overlay whose changes live in memory.
  unshare --mount --propagation private bash -s "$deb" "$root" "$checkout" "$version" > "$root.log" 2>&1 <<INSIDE || { cat "$root.log"; exit 1; }
set -euo pipefail
deb=\$1 root=\$2 checkout=\$3 version=\$4
mount -t tmpfs tmpfs "\$root"
mkdir "\$root/upper" "\$root/work" "\$root/new"
mount -t overlay overlay -o lowerdir=/,upperdir="\$root/upper",workdir="\$root/work" "\$root/new"
new=\$root/new
mount --rbind /proc "\$new/proc"
mount --rbind /sys "\$new/sys"
mount --rbind /dev "\$new/dev"
mount -t tmpfs tmpfs "\$new/tmp"
mount -t tmpfs tmpfs "\$new/run"
# Nothing of the checkout or its build trees (a checkout under /tmp is already out of sight,
# and gets its place back empty).
mkdir -p "\$new\$checkout"
mount -t tmpfs tmpfs "\$new\$checkout"
cp "\$deb" "\$new/tmp/"
chroot "\$new" /bin/sh -c 'dpkg --purge vyrcc >/dev/null 2>&1 || true'
chroot "\$new" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "/tmp/\$(basename "\$deb")" < /dev/null
echo "ok: apt-get install ./\$(basename "\$deb") into a fresh root"
[ "\$(chroot "\$new" stat -c %a /usr/libexec/vyrcc/vyrcc-run-as)" = 755 ]
chroot "\$new" ldd /usr/bin/vyrcc | grep -q "libvyrcc-program.so => /usr/bin/../lib/vyrcc/libvyrcc-program.so"
echo "ok: the program library through the run path; vyrcc-run-as without the set-user-id bit"
mkdir -p "\$new/tmp/user" && chown nobody:nogroup "\$new/tmp/user"
cat > "\$new/tmp/user-checks.sh" <<'AS_USER'
$(user_checks)
AS_USER
chroot "\$new" setpriv --reuid=nobody --regid=nogroup --clear-groups bash /tmp/user-checks.sh "\$version" < /dev/null
INSIDE
  grep "^ok: " "$root.log" | while read -r _ line; do echo "check-package: ok: $line"; done
  passed=$((passed + $(grep -c "^ok: " "$root.log")))
  rm -f "$root.log"
else
  echo "check-package: no mount namespace here: checking the files unpacked with dpkg-deb instead"
  dpkg-deb -x "$deb" "$root"
  "$root/usr/bin/vyrcc" --version | grep -q "^vyrcc $version "
  ok "the unpacked vyrcc --version names $version"
fi
echo "check-package: $passed passed, 0 failed"
