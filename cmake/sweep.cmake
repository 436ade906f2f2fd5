# talvorin-sweep: the script, the helpers it runs, the font table its picture model reads, and its
# man page, all in the sweep component (the talvorin-sweep package of cmake/packaging.cmake).
include(GNUInstallDirs)

set(TALVORIN_SWEEP_SHARE ${CMAKE_INSTALL_DATADIR}/talvorin/sweep)
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sweep DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME talvorin-sweep COMPONENT sweep)
file(GLOB TALVORIN_SWEEP_TOOLS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/sweep/*.py)
# packages.bash comes along for its checks; an installed copy never installs packages itself.
install(FILES ${TALVORIN_SWEEP_TOOLS}
  ${CMAKE_CURRENT_SOURCE_DIR}/scripts/packages.bash
  ${CMAKE_CURRENT_SOURCE_DIR}/src/draw/font_8x16.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/tools/sweep/report.schema.json
  DESTINATION ${TALVORIN_SWEEP_SHARE} COMPONENT sweep)

# Compressed like the tool's own page: gzip -n gives the same bytes every time.
set(TALVORIN_SWEEP_MAN_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/man/talvorin-sweep.1)
find_program(TALVORIN_GZIP gzip)
if(TALVORIN_GZIP)
  set(TALVORIN_SWEEP_MAN_PAGE ${CMAKE_BINARY_DIR}/man/talvorin-sweep.1.gz)
  add_custom_command(OUTPUT ${TALVORIN_SWEEP_MAN_PAGE}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -E copy ${TALVORIN_SWEEP_MAN_SOURCE} ${CMAKE_BINARY_DIR}/man/talvorin-sweep.1
    COMMAND ${TALVORIN_GZIP} -9nf ${CMAKE_BINARY_DIR}/man/talvorin-sweep.1
    DEPENDS ${TALVORIN_SWEEP_MAN_SOURCE}
    COMMENT "Compressing the sweep's man page"
    VERBATIM)
  add_custom_target(talvorin_sweep_man ALL DEPENDS ${TALVORIN_SWEEP_MAN_PAGE})
else()
  set(TALVORIN_SWEEP_MAN_PAGE ${TALVORIN_SWEEP_MAN_SOURCE})
endif()
install(FILES ${TALVORIN_SWEEP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT sweep)

# Called just before CPack is included: the sweep's package is the same on every architecture
# and depends on the tool of the same version and on what the sweep runs: Debian's interpreter
# with numpy, a private X server and the X tools that find and dump the window, X-Resource, and
# pigz for the archive (tar and gzip are essential).
macro(talvorin_sweep_package)
  set(CPACK_DEBIAN_SWEEP_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_SWEEP_PACKAGE_DEPENDS
    "talvorin (= ${PROJECT_VERSION}), python3, python3-numpy, xvfb, x11-utils, libxres1, x11-xserver-utils, pigz")
  set(CPACK_COMPONENT_SWEEP_DESCRIPTION "run talvorin over many video modes and check the pictures
Runs the talvorin video-mode test once per mode, in a window or full
screen, on the user's X display or on a private Xvfb when there is none,
captures each test picture, checks it against the expected one and writes
a summary table, an HTML page and an archive of the results.")
endmacro()
