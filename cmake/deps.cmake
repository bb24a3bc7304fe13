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
