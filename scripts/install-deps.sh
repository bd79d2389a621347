#!/usr/bin/env bash
# Installs the Debian packages that the build, the tests and the example need, when missing.
# Extra package names may be given as arguments.
set -euo pipefail
packages=(g++ cmake make pkg-config libsquish-dev libpng-dev zlib1g-dev libstb-dev libgtest-dev "$@")
missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
if ((${#missing[@]})); then
  echo "Installing ${missing[*]}"
  sudo=()
  [[ $(id -u) -eq 0 ]] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq "${missing[@]}" >/dev/null
fi
