# talvorin-sweep: the launcher, the Python package it runs (tools/talvorin_sweep, its modules and
# schemas), the font table its picture model reads as data, and its man page, all in
# the sweep component (the talvorin-sweep package of cmake/packaging.cmake). The benchmarks beside
# the package (tools/sweep-bench) are the developers' and are not installed.
include(GNUInstallDirs)

set(TALVORIN_SWEEP_SHARE ${CMAKE_INSTALL_DATADIR}/talvorin/sweep)
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sweep DESTINATION ${CMAKE_INSTALL_BINDIR}
  RENAME talvorin-sweep COMPONENT sweep)
# packages.bash comes along for its checks; an installed copy never installs packages itself.
install(FILES ${CMAKE_CURRENT_SOURCE_DIR}/scripts/packages.bash DESTINATION ${TALVORIN_SWEEP_SHARE} COMPONENT sweep)
install(DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/tools/talvorin_sweep DESTINATION ${TALVORIN_SWEEP_SHARE}
  COMPONENT sweep FILES_MATCHING PATTERN "*.py" PATTERN "*.schema.json" PATTERN "__pycache__" EXCLUDE)

# The tool's 8 x 16 font as the picture model reads it installed: the table's bytes in hex, 16 a
# glyph, written at configure time from the C++ table (no source file of the tool is installed).
set(TALVORIN_SWEEP_FONT_SOURCE ${CMAKE_CURRENT_SOURCE_DIR}/src/draw/font_8x16.cpp)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${TALVORIN_SWEEP_FONT_SOURCE})
file(READ ${TALVORIN_SWEEP_FONT_SOURCE} talvorin_font)
string(REGEX REPLACE "//[^\n]*" "" talvorin_font "${talvorin_font}")
string(REGEX MATCHALL "0x[0-9A-Fa-f][0-9A-Fa-f]" talvorin_font "${talvorin_font}")
list(LENGTH talvorin_font talvorin_font_bytes)
if(NOT talvorin_font_bytes EQUAL 4096)
  message(FATAL_ERROR "${TALVORIN_SWEEP_FONT_SOURCE} holds ${talvorin_font_bytes} glyph bytes, not 4096")
endif()
list(JOIN talvorin_font "" talvorin_font)
string(REPLACE "0x" "" talvorin_font "${talvorin_font}")
# A line a glyph: 32 hex digits.
string(REGEX REPLACE "(................................)" "\\1\n" talvorin_font "${talvorin_font}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/sweep/font_8x16.hex CONTENT "${talvorin_font}")
install(FILES ${CMAKE_BINARY_DIR}/sweep/font_8x16.hex DESTINATION ${TALVORIN_SWEEP_SHARE}/talvorin_sweep
  COMPONENT sweep)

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
# with numpy (the launcher writes no bytecode, so removing the package leaves nothing behind), the
# X binding (windows, X-Resource, images, RandR), jsonschema for reports from outside (and
# fastjsonschema, which checks them 15 to 30 times faster), a private X server, xdpyinfo, and pigz
# for the archive (tar and gzip are essential).
macro(talvorin_sweep_package)
  set(CPACK_DEBIAN_SWEEP_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_SWEEP_PACKAGE_DEPENDS
    "talvorin (= ${PROJECT_VERSION}), python3, python3-numpy, python3-xlib, python3-jsonschema, python3-fastjsonschema, xvfb, x11-utils, pigz")
  set(CPACK_COMPONENT_SWEEP_DESCRIPTION "run talvorin over many video modes and check the pictures
Runs the talvorin video-mode test once per mode, in a window or full
screen, on the user's X display or on a private Xvfb when there is none,
captures each test picture, checks it against the expected one and writes
a summary table, an HTML page and an archive of the results.")
endmacro()
