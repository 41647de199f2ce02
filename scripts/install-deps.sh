#!/usr/bin/env bash
# Installs the Debian packages a fresh machine lacks, and only those.
#   scripts/install-deps.sh build   what the library, the tool and the main job need
#                                   (scripts/deps/build.list, tool.list, simulation.list,
#                                   panel.list)
#   scripts/install-deps.sh all     every list in scripts/deps/ (tests, Windows build, bindings...)
# Each list names Debian packages, one per line ('#' starts a comment). Run as root to install;
# otherwise it names what is missing and fails. Then it installs the npm packages of the tool's
# panel (tools/panel) when its lock file changed.
set -euo pipefail
cd "$(dirname "$0")"
set_name=${1:-all}

if [ "$set_name" = build ]; then
  lists=(deps/build.list deps/tool.list deps/simulation.list deps/panel.list)
else
  lists=(deps/*.list)
fi

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'ok installed'; }

need=()
while read -r package; do
  installed "$package" || need+=("$package")
done < <(sed -e 's/#.*//' "${lists[@]}" | tr -s ' \t' '\n' | grep -v '^$' | sort -u)
# Debian's nodejs comes without npm, other builds of it with npm inside.
command -v npm >/dev/null || installed npm || need+=(npm)

if [ ${#need[@]} -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "missing packages: ${need[*]} (install them with apt-get as root)" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  if printf '%s\n' "${need[@]}" | grep -q ':i386$'; then
    dpkg --print-foreign-architectures | grep -qx i386 || dpkg --add-architecture i386
  fi
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${need[@]}" >/dev/null
fi

# The panel's chart library from the npm registry, as its lock file pins it; the build embeds it.
panel=../tools/panel
if ! cmp -s "$panel/package-lock.json" "$panel/node_modules/.installed-lock.json"; then
  (cd "$panel" && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
  cp "$panel/package-lock.json" "$panel/node_modules/.installed-lock.json"
fi
