# Third-party libraries, all from Debian packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET GLOBAL sqlite3)
pkg_check_modules(OPUS REQUIRED IMPORTED_TARGET GLOBAL opus)
pkg_check_modules(DUKTAPE REQUIRED IMPORTED_TARGET GLOBAL duktape)
pkg_check_modules(LIBXML2 REQUIRED IMPORTED_TARGET GLOBAL libxml-2.0)
pkg_check_modules(LIBCURL REQUIRED IMPORTED_TARGET GLOBAL libcurl)

if(VYR_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
endif()

# Media, drawing, devices and the desktop.
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET GLOBAL alsa)
pkg_check_modules(AUDIO_PROCESSING_LIB REQUIRED IMPORTED_TARGET GLOBAL webrtc-audio-processing)
pkg_check_modules(VPX REQUIRED IMPORTED_TARGET GLOBAL vpx)
pkg_check_modules(CAIRO REQUIRED IMPORTED_TARGET GLOBAL cairo)
pkg_check_modules(PANGOCAIRO REQUIRED IMPORTED_TARGET GLOBAL pangocairo)
# SVG pictures and a page's inline drawings.
pkg_check_modules(RSVG REQUIRED IMPORTED_TARGET GLOBAL librsvg-2.0)
pkg_check_modules(FONTCONFIG REQUIRED IMPORTED_TARGET GLOBAL fontconfig)
pkg_check_modules(LIBPNG REQUIRED IMPORTED_TARGET GLOBAL libpng)
pkg_check_modules(LIBJPEG REQUIRED IMPORTED_TARGET GLOBAL libjpeg)
pkg_check_modules(MPG123 REQUIRED IMPORTED_TARGET GLOBAL libmpg123)
pkg_check_modules(SNDFILE REQUIRED IMPORTED_TARGET GLOBAL sndfile)
# FFmpeg's libraries read the radio's ASF/WMA and mms sources, through one adapter in media/.
pkg_check_modules(AVAUDIO REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)
pkg_check_modules(UDEV REQUIRED IMPORTED_TARGET GLOBAL libudev)
pkg_check_modules(SYSTEMD REQUIRED IMPORTED_TARGET GLOBAL libsystemd)
pkg_check_modules(XCB REQUIRED IMPORTED_TARGET GLOBAL xcb xcb-shape xcb-xtest xcb-keysyms xcb-image)
# The display's keyboard layouts, their dead keys and compose sequences.
pkg_check_modules(XKBCOMMON REQUIRED IMPORTED_TARGET GLOBAL xkbcommon xkbcommon-x11 xcb-xkb)
find_package(litehtml REQUIRED)   # imported target `litehtml` (links gumbo)

# libyuv and libresolv ship no pkg-config file.
find_library(YUV_LIBRARY yuv REQUIRED)
add_library(vyr_yuv INTERFACE)
target_link_libraries(vyr_yuv INTERFACE ${YUV_LIBRARY})
add_library(Vyr::yuv ALIAS vyr_yuv)
find_library(RESOLV_LIBRARY resolv REQUIRED)
add_library(vyr_resolv INTERFACE)
target_link_libraries(vyr_resolv INTERFACE ${RESOLV_LIBRARY})
add_library(Vyr::resolv ALIAS vyr_resolv)
