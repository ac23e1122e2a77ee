#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the tests and the reference host need (GLFW and Dear
# ImGui for its live window, Xvfb for the window's tests).
set -euo pipefail
pkgs=(build-essential cmake pkg-config
      binutils zip unzip libegl-dev libegl-mesa0 libgl-dev libopengl-dev libgl1-mesa-dri libglew-dev
      libpng-dev libjpeg-dev libgtest-dev libgmock-dev
      glslang-tools mesa-vulkan-drivers libvulkan-dev
      clang libclang-rt-14-dev
      libavformat-dev libavcodec-dev libavdevice-dev libavutil-dev libswscale-dev
      libglfw3-dev libimgui-dev libstb-dev xvfb xauth libx11-dev)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
