#!/usr/bin/env bash
# The one place that installs what the project needs from Debian's packages.
# Idempotent: installs only what is missing, and runs `apt-get update` once, only then.
set -euo pipefail

PACKAGES=(
  # toolchain and build
  cmake ninja-build clang lld libclang-rt-14-dev ccache pkg-config make python3
  # libraries
  libsqlite3-dev zlib1g-dev libopus-dev libwebrtc-audio-processing-dev libvpx-dev libyuv-dev
  duktape-dev libxml2-dev libcurl4-openssl-dev libcairo2-dev libpango1.0-dev libasound2-dev
  libsystemd-dev libpam0g-dev libjpeg62-turbo-dev librsvg2-dev
  # tests and benchmarks
  libpng-dev libmpg123-dev libsndfile1-dev libudev-dev liblitehtml-dev libfontconfig-dev
  fonts-dejavu-core libxcb1-dev libxcb-shape0-dev libxcb-xtest0-dev libxcb-keysyms1-dev
  libxcb-image0-dev libxkbcommon-x11-dev libxcb-xkb-dev
  libswresample-dev libavformat-dev libavcodec-dev
  # tests and benchmarks: real peers and tools the tests start themselves
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 sox espeak-ng tshark
  sip-tester kamailio kamailio-sqlite-modules xvfb x11-apps xdotool python3-pil pngcheck
  lame ffmpeg socat python3-aiosmtpd curl openssl
  liblnk-utils desktop-file-utils baresip trayer
  xclip openbox x11-xkb-utils iproute2 util-linux
  # the page libraries the container's tests run pages with (tests only)
  libjs-jquery libjs-qunit libjs-jquery-ui libjs-jquery-ui-theme-base
  libjs-jquery-datatables libjs-underscore libjs-backbone libjs-handlebars libjs-moment libjs-mustache
  libjs-angularjs libjs-toastr libjs-jquery-tablesorter libjs-chosen libjs-jquery-jstree libjs-bootstrap libjs-bootstrap5 libjs-select2.js
  libjs-jquery-flot
  # the check that a packager sees the container's libraries
  dpkg-dev
  # installing: the text catalogues (msgfmt), the Debian package and its check, the desktop's
  # MIME and application databases and the tools that read them, manual pages
  gettext lintian fakeroot xdg-utils shared-mime-info libfile-mimeinfo-perl libglib2.0-bin man-db
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  SUDO="sudo"
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
