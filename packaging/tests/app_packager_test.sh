#!/usr/bin/env bash
# What the app packager refuses, each with its status and message: app files
# that would make a package the desktop or Debian's checks reject.
#   app_packager_test.sh BUILD_DIR
set -euo pipefail
build="$1"
source "$(dirname "$0")/expect.sh"
unset DEBFULLNAME DEBEMAIL
package_app="$build/bin/travine-package-app"

mkdir -p "$work/app/web"
printf '<!doctype html><title>x</title>\n' >"$work/app/web/index.html"
printf '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>\n' >"$work/app/icon.svg"
# A PNG header of 600x300: the packager reads the size before anything else.
printf '\x89PNG\r\n\x1a\n\x00\x00\x00\x0dIHDR\x00\x00\x02\x58\x00\x00\x01\x2c' >"$work/app/wide.png"
base='"name": "Case", "id": "org.example.Case", "version": "2.0.0", "icon": "icon.svg", "maintainer": "Ada <ada@example.org>"'

# Each case: extra app-file keys (may override the base), a changelog or -, the message.
cases=(
  '"licence": "Apache-2.0", "summary": "A case"|-|"summary" must not start with an article (a, an, the)'
  '"licence": "Apache-2.0", "summary": "Opens cases."|-|"summary" must not end with a full stop'
  '"licence": "Apache-2.0", "summary": "org.example.case opener"|-|"summary" must not start with the package name'
  '"licence": "Apache-2.0", "urlSchemes": ["https"]|-|the URL scheme https: belongs to the system; an app declares schemes of its own'
  '"licence": "Apache-2.0", "urlSchemes": ["my app"]|-|"urlSchemes" has an entry that is not valid: '"'"'my app'"'"
  '"licence": "Apache-2.0", "fileTypes": ["markdown"]|-|"fileTypes" has an entry that is not valid: '"'"'markdown'"'"
  '"licence": "Apache-2.0", "categories": []|-|"categories" must be a list of desktop category names such as ["Utility"] (the main ones: AudioVideo, Audio, Video, Development, Education, Game, Graphics, Network, Office, Science, Settings, System, Utility; or "A;B;")'
  '"licence": "Apache-2.0", "categories": ["Utility", "Not a name"]|-|"categories" must be a list of desktop category names such as ["Utility"] (the main ones: AudioVideo, Audio, Video, Development, Education, Game, Graphics, Network, Office, Science, Settings, System, Utility; or "A;B;")'
  '"licence": "Apache-2.0", "categories": 5|-|"categories" must be a list of desktop category names such as ["Utility"] (the main ones: AudioVideo, Audio, Video, Development, Education, Game, Graphics, Network, Office, Science, Settings, System, Utility; or "A;B;")'
  '"summary": "Opens cases"|-|the app file needs "licence" (an SPDX name such as "MIT" or "GPL-3.0-or-later")'
  '"licence": "MIT"|-|the licence text of MIT is needed: put it in a LICENSE file beside the app file or name it with "licenseFile"'
  '"licence": "Apache-2.0", "maintainer": "ada@example.org"|-|the maintainer must be "Name <mail>" with a real mail host: '"'"'ada@example.org'"'"
  '"licence": "Apache-2.0", "contentRating": {"violence-cartoon": "lots"}|-|"contentRating" maps OARS attributes to none, mild, moderate or intense'
  '"licence": "Apache-2.0", "icon": "wide.png"|-|the icon must be square; '"$work"'/app/wide.png is 600x300'
  '"licence": "Apache-2.0", "icon": "web/index.html"|-|the icon must be .svg or .png'
  '"licence": "Apache-2.0"|## 1.0.0 - 2026-01-01\n\n- First.\n|'"$work"'/app/CHANGELOG.md must start with the release 2.0.0: ## 2.0.0 - YYYY-MM-DD'
  '"licence": "Apache-2.0"|## 2.0.0\n\n- Undated.\n|'"$work"'/app/CHANGELOG.md:1: the release 2.0.0 needs a date: ## 2.0.0 - YYYY-MM-DD'
)
for c in "${cases[@]}"; do
  keys="${c%%|*}" rest="${c#*|}"
  changelog="${rest%%|*}" message="${rest#*|}"
  # Later keys win in the packager's JSON reading, as in Python's.
  echo "{ $base, $keys }" >"$work/app/app.json"
  rm -f "$work/app/CHANGELOG.md"
  [ "$changelog" = - ] || printf "$changelog" >"$work/app/CHANGELOG.md"
  status=0
  "$package_app" --format deb --out "$work/out" "$work/app/app.json" >/dev/null 2>"$work/err" || status=$?
  expect "refused: $keys" "$status $(cat "$work/err")" "1 travine-package-app: $message"
done
expect "nothing was made" "$(ls "$work/out" 2>/dev/null | wc -l)" "0"
status=0
"$package_app" --format zip "$work/app/app.json" 2>"$work/err" || status=$?
expect "an unknown format is refused" "$status $(cat "$work/err")" "1 travine-package-app: --format takes deb, rpm or deb,rpm"
[ $failures -eq 0 ]
