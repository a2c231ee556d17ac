# Sourced by the package tests: a scratch folder removed at exit, and
# expect NAME GOT WANTED, which prints ok or the difference and counts
# failures (the test ends with [ $failures -eq 0 ]).
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
expect() {
  if [ "$2" = "$3" ]; then echo "ok: $1"; else echo "FAIL: $1"; echo "  got:      $2"; echo "  expected: $3"; failures=$((failures + 1)); fi
}

# The scratch roots and homes are read by an unprivileged user too.
chmod 755 "$work"

# as_user CMD...: runs CMD as an unprivileged user (nobody, when the test
# runs as root), with the environment kept.
as_user() {
  if [ "$(id -u)" -eq 0 ]; then setpriv --reuid=65534 --regid=65534 --clear-groups -- "$@"; else "$@"; fi
}
# user_dir DIR: a folder the unprivileged user owns.
user_dir() {
  mkdir -p "$1"
  if [ "$(id -u)" -eq 0 ]; then chown 65534:65534 "$1"; fi
}

# install_deb ROOT DEB...: installs with dpkg into ROOT (its own database;
# the libraries come from the system), or unpacks where dpkg cannot write
# a root's files as their owner.
install_deb() {
  local root="$1"; shift
  if [ "$(id -u)" -eq 0 ]; then
    mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
    touch "$root/var/lib/dpkg/status"
    dpkg --root="$root" --force-depends -i "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; return 1; }
  else
    local deb; for deb in "$@"; do dpkg-deb -x "$deb" "$root"; done
  fi
}
# install_rpm ROOT RPM...: the same with rpm, or unpacked with rpm2cpio.
install_rpm() {
  local root="$1"; shift
  mkdir -p "$root"
  if [ "$(id -u)" -eq 0 ]; then
    rpm --root="$root" --initdb
    rpm --root="$root" --nodeps -i "$@" >"$work/rpm.log" 2>&1 || { cat "$work/rpm.log"; return 1; }
  else
    local rpm; for rpm in "$@"; do (cd "$root" && rpm2cpio "$rpm" | cpio -idm --quiet); done
  fi
}
# lint FILE...: lintian's errors and warnings (its note on running as root aside).
lint() {
  lintian --no-cfg "$@" 2>&1 | grep -v '^running with root privileges' || true
}
