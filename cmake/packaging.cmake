# Installation layout and the two Debian packages of one build: talvorin (the tool and its page)
# and talvorin-sweep (cmake/sweep.cmake: the sweep, its helpers and its page).
include(GNUInstallDirs)

install(TARGETS talvorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT talvorin)

set(TALVORIN_MAINTAINER "Quelmar <${TALVORIN_CONTACT}>" CACHE STRING "Maintainer field of the Debian packages: a name and an address")
# Debian wants a name before the address; a bare address (as older build trees cached) gets one.
if(NOT TALVORIN_MAINTAINER MATCHES "<.*>")
  set(TALVORIN_MAINTAINER "Quelmar <${TALVORIN_MAINTAINER}>")
endif()

# Debian installs man pages and changelogs compressed; gzip -n keeps name and time stamp out,
# so the same text always gives the same bytes.
find_program(TALVORIN_GZIP gzip)

# talvorin_gzipped(SOURCE NAME VAR): builds NAME.gz from SOURCE in the build tree and sets VAR
# to it; without gzip, VAR is SOURCE itself.
function(talvorin_gzipped source name var)
  if(NOT TALVORIN_GZIP)
    set(${var} ${source} PARENT_SCOPE)
    return()
  endif()
  set(dir ${CMAKE_BINARY_DIR}/gzipped)
  # Copy first and compress in place: no shell redirection, so any generator can run it.
  add_custom_command(OUTPUT ${dir}/${name}.gz
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${CMAKE_COMMAND} -E copy ${source} ${dir}/${name}
    COMMAND ${TALVORIN_GZIP} -9nf ${dir}/${name}
    DEPENDS ${source}
    COMMENT "Compressing ${name}"
    VERBATIM)
  add_custom_target(talvorin_gzip_${name} ALL DEPENDS ${dir}/${name}.gz)
  set(${var} ${dir}/${name}.gz PARENT_SCOPE)
endfunction()

talvorin_gzipped(${CMAKE_CURRENT_SOURCE_DIR}/man/talvorin.1 talvorin.1 TALVORIN_MAN_PAGE)
install(FILES ${TALVORIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT talvorin)

# Debian wants the licences of what a package holds beside it (the font tables carry their own,
# and the sweep ships one), and a native package's history as changelog.gz: both packages get both.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/cmake/changelog.in ${CMAKE_BINARY_DIR}/changelog @ONLY)
talvorin_gzipped(${CMAKE_BINARY_DIR}/changelog changelog TALVORIN_CHANGELOG)
foreach(component talvorin sweep)
  set(package talvorin)
  if(component STREQUAL sweep)
    set(package talvorin-sweep)
  endif()
  install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright ${TALVORIN_CHANGELOG}
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package} COMPONENT ${component})
endforeach()

set(CPACK_GENERATOR DEB)
# The packages' folders are 0755 whatever the builder's umask (Debian 13 gives users 0002).
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
  WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGE_NAME talvorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TALVORIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVORIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)

# One .deb per component, each under its own name.
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL talvorin sweep)
set(CPACK_DEBIAN_TALVORIN_PACKAGE_NAME talvorin)
set(CPACK_DEBIAN_SWEEP_PACKAGE_NAME talvorin-sweep)

set(CPACK_COMPONENT_TALVORIN_DESCRIPTION "test one graphics video mode over SDL and write a report
Opens the video mode given on the command line (or by crtc.cfg) through
SDL 1.2, draws a test picture, measures the refresh and frame rates and
writes the findings to TALVORIN.LOG, ending with a verdict and an exit
status for scripts.
.
The talvorin-sweep package runs it over many modes and checks each picture,
also on machines without a display.")

# Let dpkg-shlibdeps read the tool's dependencies off the binary (SDL 1.2, the C and C++
# runtimes, and the sanitizer runtimes in a sanitizer build); name them by hand only where that
# tool is missing. Nothing else: the tool alone needs no Python and no X server.
find_program(TALVORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVORIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_TALVORIN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_TALVORIN_PACKAGE_DEPENDS "libsdl1.2debian (>= 1.2.15), libx11-6, libx11-xcb1, libxcb1, libxcb-present0, libstdc++6, libgcc-s1, libc6")
  if(TALVORIN_SANITIZE)
    string(APPEND CPACK_DEBIAN_TALVORIN_PACKAGE_DEPENDS ", libasan8, libubsan1")
  endif()
endif()
talvorin_sweep_package()
include(CPack)

if(TALVORIN_TESTS)
  add_test(NAME package_deb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check_deb.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 120)
endif()
