# talvorin-sweep: the script, the helpers it runs, the font table its picture model
# reads, and its man page; the .deb names the packages the sweep runs.
include(GNUInstallDirs)

set(TALVORIN_SWEEP_SHARE ${CMAKE_INSTALL_DATADIR}/talvorin/sweep)
install(PROGRAMS ${CMAKE_CURRENT_SOURCE_DIR}/scripts/sweep DESTINATION ${CMAKE_INSTALL_BINDIR} RENAME talvorin-sweep)
file(GLOB TALVORIN_SWEEP_TOOLS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tools/sweep/*.py)
install(FILES ${TALVORIN_SWEEP_TOOLS}
  ${CMAKE_CURRENT_SOURCE_DIR}/scripts/display.bash
  ${CMAKE_CURRENT_SOURCE_DIR}/scripts/packages.bash
  ${CMAKE_CURRENT_SOURCE_DIR}/src/draw/font_8x16.cpp
  DESTINATION ${TALVORIN_SWEEP_SHARE})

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
install(FILES ${TALVORIN_SWEEP_MAN_PAGE} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# Called just before CPack is included: adds what the sweep runs to the package's Depends.
macro(talvorin_sweep_depends)
  if(CPACK_DEBIAN_PACKAGE_DEPENDS)
    string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS ", ")
  endif()
  string(APPEND CPACK_DEBIAN_PACKAGE_DEPENDS "python3, python3-numpy, xvfb, x11-apps, x11-utils, pigz")
endmacro()
