# Where an installation puts the container's files, by the file-system hierarchy
# (GNUInstallDirs under CMAKE_INSTALL_PREFIX):
#   bin/vyrcc, bin/vyrpack                     the programs
#   lib/vyrcc/libvyrcc-program.so              the program library, private to vyrcc, which finds
#                                              it through its run path
#   libexec/vyrcc/vyrcc-run-as                 the helper that starts programs as another account
#   share/vyrcc/                               data: the sample application's package
#   share/locale/<language>/LC_MESSAGES/vyrcc.mo  the catalogues of the texts a user reads
#   share/doc/vyrcc/, share/man/man1/          the guide, the reference and the manual pages
#   share/applications/, share/mime/packages/, share/icons/hicolor/  the desktop's entries
# The programs find these places from their own folder, so the build tree lays out the same
# relative places (app/ stands for bin/) and an installed copy needs nothing of the build tree.
set(VYRCC_INSTALL_PROGRAMDIR lib/vyrcc)
set(VYRCC_INSTALL_HELPERDIR ${CMAKE_INSTALL_LIBEXECDIR}/vyrcc)
set(VYRCC_INSTALL_DATADIR ${CMAKE_INSTALL_DATADIR}/vyrcc)

# Each place as seen from the folder of the executables.
function(_vyrcc_from_bindir var dir)
  if(IS_ABSOLUTE "${dir}")
    set(_full "${dir}")
  else()
    set(_full "${CMAKE_INSTALL_PREFIX}/${dir}")
  endif()
  file(RELATIVE_PATH _rel "${CMAKE_INSTALL_FULL_BINDIR}" "${_full}")
  set(${var} "${_rel}" PARENT_SCOPE)
endfunction()
_vyrcc_from_bindir(VYRCC_BINDIR_TO_PROGRAMDIR ${VYRCC_INSTALL_PROGRAMDIR})
_vyrcc_from_bindir(VYRCC_BINDIR_TO_HELPERDIR ${VYRCC_INSTALL_HELPERDIR})
_vyrcc_from_bindir(VYRCC_BINDIR_TO_DATADIR ${VYRCC_INSTALL_DATADIR})
_vyrcc_from_bindir(VYRCC_BINDIR_TO_LOCALEDIR ${CMAKE_INSTALL_LOCALEDIR})

# The catalogues of the build tree lie where an installation's would, seen from app/.
set(VYRCC_BUILD_LOCALEDIR ${CMAKE_BINARY_DIR}/app/${VYRCC_BINDIR_TO_LOCALEDIR})
cmake_path(NORMAL_PATH VYRCC_BUILD_LOCALEDIR)

configure_file(${CMAKE_CURRENT_LIST_DIR}/vyrcc_build.h.in ${CMAKE_BINARY_DIR}/generated/vyrcc_build.h @ONLY)
include_directories(${CMAKE_BINARY_DIR}/generated)
