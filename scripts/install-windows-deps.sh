#!/usr/bin/env bash
# Installs what the Windows build and its tests under wine need on Debian 12: the MinGW-w64 cross
# compiler (posix threads, for std::mutex), wine, an in-memory X server for wine's OpenGL, and
# dpkg-dev with a deb-src entry so the build can fetch GLEW's source package.
set -euo pipefail
sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
pkgs=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 wine wine64 xvfb dpkg-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
# GLEW's source comes from the mirror already configured for the binary packages.
sources=/etc/apt/sources.list.d/vex-deb-src.sources
updated=""
if [ ! -f "$sources" ]; then
  mirror=$(cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list 2>/dev/null |
           grep -E '^(URIs:|deb )' | grep -v security | grep -oE 'https?://[^ ]+' | head -1 || true)
  . /etc/os-release
  $sudo tee "$sources" >/dev/null <<LIST
Types: deb-src
URIs: ${mirror:-http://deb.debian.org/debian}
Suites: ${VERSION_CODENAME:-bookworm}
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
LIST
  $sudo apt-get update -qq
  updated=1
fi
if [ ${#missing[@]} -gt 0 ]; then
  [ -n "$updated" ] || $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
    -o DPkg::Lock::Timeout=600 "${missing[@]}"
fi
