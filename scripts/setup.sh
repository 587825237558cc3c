#!/usr/bin/env bash
# Installs everything the project builds and tests with, from Debian 12's packages.
# Safe to run again: packages that are already installed are left as they are.
set -euo pipefail

packages=(
  build-essential g++ cmake ninja-build pkg-config git
  juce-modules-source libasmjit-dev
  googletest libgtest-dev libgmock-dev
  a56 sdcc sdcc-ucsim
  xvfb xauth
  libvorbis-dev libogg-dev libflac-dev
  libfreetype-dev libfontconfig1-dev
  libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev libxcomposite-dev
  libasound2-dev
  fonts-jetbrains-mono fonts-league-spartan
)

# Any one libcurl development package serves (JUCE's package accepts each of them).
if ! dpkg-query -W -f='${Status}' libcurl4-gnutls-dev 2>/dev/null | grep -q 'install ok installed'; then
  packages+=(libcurl4-openssl-dev)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
