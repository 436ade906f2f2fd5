# The seams: SDL, the platform layer and the driver hooks are what tests and fuzz targets replace
# with doubles. Which library sits on either side is decided here and nowhere else.
#
#   seam       real                 double (tests/fakes)
#   SDL        SDL::SDL             talvorin_fake_sdl       fake_sdl.cpp and the driver records it resets
#   PLATFORM   talvorin_platform    talvorin_fake_platform  fake_platform.cpp
#   HOOKS      talvorin_hooks       talvorin_fake_hooks     fake_hooks.cpp, recording each hook call
#   DISPLAY    talvorin_display     talvorin_fake_display   fake_display.cpp, a scripted display server
#
# The libraries compile against the seams' headers only (talvorin_sdl_api, talvorin_platform_api,
# the driver's header for the hooks) and link the placeholder talvorin_seam_<seam>, which stands
# for whatever the final program chose with talvorin_seams(); so the choice is made once, at the
# final link, and the link order still follows the declared dependencies.

set(TALVORIN_HOOKS_SOURCE ${PROJECT_SOURCE_DIR}/src/driver/hooks.cpp)
set(TALVORIN_SEAMS SDL PLATFORM HOOKS DISPLAY)
set(TALVORIN_SEAM_REAL_SDL SDL::SDL)
set(TALVORIN_SEAM_REAL_PLATFORM talvorin_platform)
set(TALVORIN_SEAM_REAL_HOOKS talvorin_hooks)
set(TALVORIN_SEAM_REAL_DISPLAY talvorin_display)
set(TALVORIN_SEAM_FAKE_SDL talvorin_fake_sdl)
set(TALVORIN_SEAM_FAKE_PLATFORM talvorin_fake_platform)
set(TALVORIN_SEAM_FAKE_HOOKS talvorin_fake_hooks)
set(TALVORIN_SEAM_FAKE_DISPLAY talvorin_fake_display)

# SDL's headers without its library: code over the SDL double compiles against them too.
add_library(talvorin_sdl_api INTERFACE)
get_target_property(TALVORIN_SDL_INCLUDES SDL::SDL INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(talvorin_sdl_api INTERFACE ${TALVORIN_SDL_INCLUDES})

add_library(talvorin_platform_api INTERFACE)
target_include_directories(talvorin_platform_api INTERFACE ${PROJECT_SOURCE_DIR}/src/platform)

add_library(talvorin_display_api INTERFACE)
target_include_directories(talvorin_display_api INTERFACE ${PROJECT_SOURCE_DIR}/src/display)

# A placeholder's link interface is read in the final program's context, so it names that program's choice.
foreach(seam ${TALVORIN_SEAMS})
  string(TOLOWER ${seam} name)
  add_library(talvorin_seam_${name} INTERFACE)
  target_link_libraries(talvorin_seam_${name} INTERFACE "$<TARGET_PROPERTY:TALVORIN_SEAM_${seam}>")
endforeach()

# talvorin_seams(PROGRAM [FAKE SEAM...]): PROGRAM links the double of each SEAM named (SDL,
# PLATFORM, HOOKS, DISPLAY) and the real library of the others.
function(talvorin_seams program)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "" "FAKE")
  foreach(seam ${arg_FAKE})
    if(NOT seam IN_LIST TALVORIN_SEAMS)
      message(FATAL_ERROR "talvorin_seams(${program}): no seam ${seam}; the seams are ${TALVORIN_SEAMS}")
    endif()
  endforeach()
  if(arg_FAKE)
    talvorin_add_doubles()
  endif()
  foreach(seam ${TALVORIN_SEAMS})
    set(side REAL)
    if(seam IN_LIST arg_FAKE)
      set(side FAKE)
    endif()
    set_property(TARGET ${program} PROPERTY TALVORIN_SEAM_${seam} ${TALVORIN_SEAM_${side}_${seam}})
  endforeach()
endfunction()

# Defines the doubles' libraries once, for whichever of tests/ and fuzz/ asks first. Every other
# file of tests/fakes is a helper of the tests (talvorin_test_support).
function(talvorin_add_doubles)
  if(TARGET talvorin_test_support)
    return()
  endif()
  set(fakes ${PROJECT_SOURCE_DIR}/tests/fakes)
  set(sdl_sources ${fakes}/fake_sdl.cpp ${fakes}/test_records.cpp)
  set(platform_sources ${fakes}/fake_platform.cpp)
  set(hooks_sources ${fakes}/fake_hooks.cpp)
  set(display_sources ${fakes}/fake_display.cpp)
  file(GLOB sources CONFIGURE_DEPENDS ${fakes}/*.cpp)
  list(REMOVE_ITEM sources ${sdl_sources} ${platform_sources} ${hooks_sources} ${display_sources})

  add_library(talvorin_test_support STATIC ${sources})
  target_include_directories(talvorin_test_support PUBLIC ${fakes})

  add_library(talvorin_fake_sdl STATIC ${sdl_sources})
  target_link_libraries(talvorin_fake_sdl PUBLIC talvorin_test_support talvorin_sdl_api PRIVATE talvorin_driver)

  add_library(talvorin_fake_platform STATIC ${platform_sources})
  target_link_libraries(talvorin_fake_platform PUBLIC talvorin_test_support talvorin_platform_api)

  add_library(talvorin_fake_hooks STATIC ${hooks_sources})
  target_link_libraries(talvorin_fake_hooks PUBLIC talvorin_test_support PRIVATE talvorin_driver)

  add_library(talvorin_fake_display STATIC ${display_sources})
  target_link_libraries(talvorin_fake_display PUBLIC talvorin_test_support talvorin_display_api)
endfunction()
