# Installation layout and the Debian package.
include(GNUInstallDirs)

install(TARGETS talvorin RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Debian installs man pages compressed; gzip -n keeps name and time stamp out,
# so the same page always gives the same bytes.
set(TALVORIN_MAN_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/man/talvorin.1)
find_program(TALVORIN_GZIP gzip)
if(TALVORIN_GZIP)
  set(TALVORIN_MAN_DIR ${CMAKE_BINARY_DIR}/man)
  set(TALVORIN_MAN_PAGE ${TALVORIN_MAN_DIR}/talvorin.1.gz)
  # Copy first and compress in place: no shell redirection, so any generator can run it.
  add_custom_command(OUTPUT ${TALVORIN_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${TALVORIN_MAN_DIR}
    COMMAND ${CMAKE_COMMAND} -E copy ${TALVORIN_MAN_SOURCE} ${TALVORIN_MAN_DIR}/talvorin.1
    COMMAND ${TALVORIN_GZIP} -9nf ${TALVORIN_MAN_DIR}/talvorin.1
    DEPENDS ${TALVORIN_MAN_SOURCE}
    COMMENT "Compressing the man page"
    VERBATIM)
  add_custom_target(talvorin_man ALL DEPENDS ${TALVORIN_MAN_PAGE})
else()
  set(TALVORIN_MAN_PAGE ${TALVORIN_MAN_SOURCE})
endif()
install(FILES ${TALVORIN_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Debian wants the licences of what the package holds beside it; the font tables carry their own.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/cmake/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})

set(TALVORIN_MAINTAINER "${TALVORIN_CONTACT}" CACHE STRING "Maintainer field of the Debian package")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME talvorin)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TALVORIN_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "test one graphics video mode over SDL and write a report")
set(CPACK_PACKAGE_DESCRIPTION
  "Opens the video mode given on the command line (or by crtc.cfg) through\n\
SDL 1.2, draws a test picture, measures the refresh and frame rates and\n\
writes the findings to TALVORIN.LOG, ending with a verdict and an exit\n\
status for scripts.")
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TALVORIN_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_STRIP_FILES ON)
# Let dpkg-shlibdeps read the dependencies off the binary (SDL 1.2, the C and C++
# runtimes, and the sanitizer runtimes in a sanitizer build); name them by hand only
# where that tool is missing.
find_program(TALVORIN_DPKG_SHLIBDEPS dpkg-shlibdeps)
if(TALVORIN_DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "libsdl1.2debian (>= 1.2.15), libstdc++6, libgcc-s1, libc6")
  if(TALVORIN_SANITIZE)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", libasan8, libubsan1")
  endif()
endif()
talvorin_sweep_depends()
include(CPack)

if(TALVORIN_TESTS)
  add_test(NAME package_deb
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/tests/packaging/check_deb.sh ${CMAKE_BINARY_DIR})
  set_tests_properties(package_deb PROPERTIES TIMEOUT 600)
endif()
