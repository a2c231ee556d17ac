#!/usr/bin/env bash
# Updates through the package manager: the packager publishes version 1 of
# an app (with the runtime) as a signed apt repository, apt-get installs it
# into a scratch root with its own state, sources and trusted key, then
# version 2 is published, apt-get sees the update and upgrades to it. A
# repository signed with a key the root does not trust is refused.
#   apt_repository_test.sh BUILD_DIR VERSION
set -euo pipefail
build="$1" version="$2"
source "$(dirname "$0")/expect.sh"
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: apt-get and dpkg write a root's files as their owner only when run as root"
  exit 77
fi
export HOME="$work/home" XDG_DATA_HOME="$work/data" GNUPGHOME="$work/gnupg"
user_dir "$HOME"
user_dir "$XDG_DATA_HOME"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent 2>/dev/null || true; rm -rf "$work"' EXIT
package_app="$build/bin/travine-package-app"

# The publisher's key, and one the users do not trust.
key_of() { gpg --batch --list-keys --with-colons "$1" 2>/dev/null | awk -F: '/^fpr/ { print $10; exit }'; }
gpg --batch --passphrase '' --quick-gen-key 'Hello Apps <apps@example.org>' ed25519 sign never 2>/dev/null
gpg --batch --passphrase '' --quick-gen-key 'Someone Else <else@example.org>' ed25519 sign never 2>/dev/null
key="$(key_of apps@example.org)" other="$(key_of else@example.org)"

make_app() {  # VERSION: the app's .deb of that version in $work/out
  mkdir -p "$work/app-$1/web"
  printf '<!doctype html><title>Hello</title>\n' >"$work/app-$1/web/index.html"
  printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 16 16"><rect width="16" height="16" fill="#37a"/></svg>\n' \
    >"$work/app-$1/icon.svg"
  cat >"$work/app-$1/app.json" <<JSON
{ "name": "Hello Repo", "id": "org.example.HelloRepo", "version": "$1", "icon": "icon.svg",
  "summary": "Greets from a repository", "maintainer": "Ada Lovelace <ada@example.org>", "licence": "Apache-2.0",
  "description": "Hello Repo is published through an apt repository of its own and updated from it." }
JSON
  "$package_app" --format deb --out "$work/out" "$work/app-$1/app.json"
}
cpack --config "$build/CPackConfig.cmake" -B "$work/packages" -G DEB -D CPACK_COMPONENTS_ALL=runtime \
  >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
runtime="$work/packages/travine_${version}_$(dpkg --print-architecture).deb"
v1="$(make_app 1.0.0)" v2="$(make_app 2.0.0)"
repo="$work/repo"
"$package_app" publish --key "$key" --origin "Hello Apps" "$repo" "$runtime" "$v1" >/dev/null
for f in Packages Packages.gz Release InRelease Release.gpg archive-keyring.gpg; do
  expect "the repository has $f" "$([ -s "$repo/$f" ] && echo yes || echo no)" "yes"
done
# A key the publisher does not have signs nothing and replaces nothing.
before="$(cd "$repo" && sha256sum Packages Release InRelease)"
status=0
"$package_app" publish --key nobody@example.org "$repo" "$v1" >/dev/null 2>"$work/publish.err" || status=$?
expect "publishing with a missing key fails" "$status $(grep -c 'gpg cannot sign with the key nobody@example.org' "$work/publish.err")" "1 1"
expect "and leaves the published indexes as they were" "$(cd "$repo" && sha256sum Packages Release InRelease)" "$before"
expect "and no half-written file" "$(ls "$repo" | grep -c '\.part$' || true)" "0"
expect "InRelease is signed by the key" \
  "$(gpg --batch --status-fd 1 --verify "$repo/InRelease" 2>/dev/null | grep -c "VALIDSIG $key")" "1"

# The users' side: a root with its own apt state, the repository in its
# sources and the published key as the only one it trusts for it. The
# system's installed packages are its own too, so the runtime's libraries
# count as present.
root="$work/root"
mkdir -p "$root"/etc/apt/{apt.conf.d,preferences.d,sources.list.d,trusted.gpg.d,keyrings} \
  "$root"/var/lib/apt/lists/partial "$root"/var/cache/apt/archives/partial "$root"/var/log/apt \
  "$root"/var/lib/dpkg/{info,updates}
cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
dpkg-query -W -f '${binary:Package}\n' | while read -r p; do : >"$root/var/lib/dpkg/info/$p.list"; done
cp "$repo/archive-keyring.gpg" "$root/etc/apt/keyrings/hello-apps.gpg"
echo "deb [signed-by=$root/etc/apt/keyrings/hello-apps.gpg] file:$repo ./" >"$root/etc/apt/sources.list"
cat >"$root/etc/apt/apt.conf" <<CONF
Dir::State "$root/var/lib/apt";
Dir::State::status "$root/var/lib/dpkg/status";
Dir::Cache "$root/var/cache/apt";
Dir::Etc "$root/etc/apt";
Dir::Etc::Parts "$root/etc/apt/apt.conf.d";
Dir::Log "$root/var/log/apt";
DPkg::Options { "--root=$root"; };
APT::Sandbox::User "root";
CONF
export APT_CONFIG="$root/etc/apt/apt.conf"
apt() { apt-get -q -y -o quiet::NoProgress=1 "$@" >"$work/apt.log" 2>&1 || { local s=$?; cat "$work/apt.log"; return $s; }; }
installed() { dpkg-query --admindir="$root/var/lib/dpkg" -W -f '${Version}' "$1" 2>/dev/null || echo none; }
candidate() { apt-cache policy "$1" | sed -n 's/^ *Candidate: //p'; }

apt update
apt install org.example.hellorepo
expect "apt-get installs version 1" "$(installed org.example.hellorepo)" "1.0.0"
expect "with the runtime it needs" "$(installed travine)" "$version"
expect "into the scratch root" "$([ -x "$root/usr/bin/hellorepo" ] && echo yes || echo no)" "yes"
expect "and not into the system" "$(dpkg-query -W org.example.hellorepo 2>/dev/null || echo none)" "none"

# Version 2, signed by someone the root does not trust: refused.
cp -r "$repo" "$work/repo-good"
"$package_app" publish --key "$other" "$repo" "$v2" >/dev/null
# --error-on=any: a refused index is an error, not a warning about using the old one.
status=0
apt update --error-on=any || status=$?
expect "a repository signed by an untrusted key is refused" \
  "$status $(grep -c 'NO_PUBKEY\|not signed' "$work/apt.log" | sed 's/^[1-9][0-9]*$/yes/')" "100 yes"
expect "its update is not seen" "$(candidate org.example.hellorepo)" "1.0.0"

# Version 2 from the publisher.
rm -rf "$repo" && mv "$work/repo-good" "$repo"
"$package_app" publish --key "$key" --origin "Hello Apps" "$repo" "$v2" >/dev/null
apt update
expect "the update is seen" "$(candidate org.example.hellorepo)" "2.0.0"
expect "both versions are in the repository" "$(grep -c '^Package: org.example.hellorepo' "$repo/Packages")" "2"
apt upgrade
expect "apt-get upgrades to version 2" "$(installed org.example.hellorepo)" "2.0.0"
# apt keeps a repository's index only once its signature checked out.
expect "apt-get took the signed index" "$(ls "$root/var/lib/apt/lists" | grep -c '_InRelease$')" "1"

# The upgraded app runs from the root as an unprivileged user.
got="$(printf '%s\n' '{"id":1,"plugin":"App","method":"getInfo"}' |
  as_user "$root/usr/bin/hellorepo" --headless | grep '^{"id":1' || true)"
expect "the installed app is version 2" "$got" \
  '{"id":1,"page":0,"resolve":{"name":"Hello Repo","id":"org.example.HelloRepo","build":"1","version":"2.0.0"}}'
[ $failures -eq 0 ]
