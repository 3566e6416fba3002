#!/usr/bin/env bash
# Installs the Debian packages that building, running and testing need.
# Idempotent: only packages that are missing are installed.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  libgtest-dev libgmock-dev libbenchmark-dev
  clang libclang-rt-14-dev
  libxml2-dev  # benchmark yardstick only
  # libraries
  libssl-dev qt6-base-dev libqt6dbus6
  libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libturbojpeg0-dev libpulse-dev fonts-noto-cjk
  xdg-utils file  # xdg-open shows folders in the desktop's file manager (xdg-mime tells a folder by file)
  locales  # a German locale: numbers in texts must not follow its decimal comma
  # Japanese windows: the C library's Japanese error texts and Qt's own
  # dialogs (the folder chooser) in Japanese
  libc-l10n qt6-translations-l10n
  # running without a display
  xvfb xauth trayer libx11-dev xdotool
  openbox x11-utils  # a window manager that stacks windows; xprop reads its stacking order
  # real peers for the tests
  ffmpeg python3 python3-gi gir1.2-gst-rtsp-server-1.0
  gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav gstreamer1.0-x
  python3-aiosmtpd openssl faketime iproute2 nftables
  dbus-daemon  # a private bus for the keep-awake test
  pulseaudio pulseaudio-utils
  # peers of the benchmarks
  libjpeg-turbo-progs
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The tests run windows under de_DE.UTF-8 (decimal comma), and a Japanese
# window takes the C library's error texts from ja_JP.UTF-8; Debian compiles
# only the locales named in /etc/locale.gen.
generate=0
for wanted in de_DE ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "${wanted}\.utf-\?8"; then
    $SUDO sed -i "s/^# *\(${wanted}\.UTF-8 UTF-8\)/\1/" /etc/locale.gen
    generate=1
  fi
done
if [ "$generate" -eq 1 ]; then $SUDO locale-gen; fi
