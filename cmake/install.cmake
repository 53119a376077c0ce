# Install rules: `make install PREFIX=P` (or a configure with
# -DCMAKE_INSTALL_PREFIX=P and `cmake --install`) lays out, with the
# directories of GNUInstallDirs (LIBDIR is lib/<multiarch> under /usr on
# Debian, lib elsewhere; -DCMAKE_INSTALL_LIBDIR=... overrides it):
#
#   P/LIBDIR/libvxcom02W.so           -> libvxcom02W.so.0 -> libvxcom02W.so.<version>
#   P/include/vxcom/*.h               the public headers
#   P/bin/vxtool
#   P/LIBDIR/vxcom02W/components/     the shipped converter components with their
#                                     header files: a class directory as it is
#   P/LIBDIR/pkgconfig/vxcom02W.pc
#   P/LIBDIR/cmake/vxcom02W/          find_package(vxcom02W): vxcom02W::vxcom02W,
#                                     and vxcom02W::vxtool for build steps (in
#                                     vxcom02WToolTargets.cmake, which a
#                                     packager ships with vxtool)
#
# Only what a user of the library needs goes there: no test program, test
# module, benchmark, fuzzer or example. Every installed file that names a
# place names it relative to itself (the CMake package from its own
# directory, the .pc file from ${pcfiledir}, vxtool its components from its
# own directory), so an installed tree can be staged with DESTDIR, copied or
# moved and still be used where it lands.
include(CMakePackageConfigHelpers)

set(VX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/vxcom02W)
set(VX_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

install(TARGETS vxcom02W EXPORT vxcom02WTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/vxcom DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  FILES_MATCHING PATTERN "*.h")
if(TARGET vxtool)
  install(TARGETS vxtool EXPORT vxcom02WToolTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(EXPORT vxcom02WToolTargets NAMESPACE vxcom02W:: FILE vxcom02WToolTargets.cmake
    DESTINATION ${VX_INSTALL_CMAKEDIR})
endif()

# The CMake package. The version file accepts any request of the same major
# version, the promise the SONAME makes.
install(EXPORT vxcom02WTargets NAMESPACE vxcom02W:: FILE vxcom02WTargets.cmake
  DESTINATION ${VX_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/vxcom02WConfig.cmake.in
  ${PROJECT_BINARY_DIR}/vxcom02WConfig.cmake INSTALL_DESTINATION ${VX_INSTALL_CMAKEDIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR VX_INSTALL_COMPONENTSDIR)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vxcom02WConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vxcom02WConfig.cmake
  ${PROJECT_BINARY_DIR}/vxcom02WConfigVersion.cmake DESTINATION ${VX_INSTALL_CMAKEDIR})

# The pkg-config file finds the prefix from its own directory.
file(RELATIVE_PATH VX_PC_TO_PREFIX ${CMAKE_INSTALL_PREFIX}/${VX_INSTALL_PKGCONFIGDIR}
  ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" VX_PC_TO_PREFIX "${VX_PC_TO_PREFIX}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/vxcom02W.pc.in ${PROJECT_BINARY_DIR}/vxcom02W.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/vxcom02W.pc DESTINATION ${VX_INSTALL_PKGCONFIGDIR})
