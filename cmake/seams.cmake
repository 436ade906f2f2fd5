# The seams: SDL, the platform layer, the adapter stand-ins and the display server are what tests
# and fuzz targets replace with doubles. Which library sits on either side is decided here and
# nowhere else.
#
#   seam       real                 double (tests/fakes)
#   SDL        SDL::SDL             talvorin_fake_sdl       fake_sdl.cpp and the driver records it resets
#   PLATFORM   talvorin_platform    talvorin_fake_platform  fake_platform.cpp
#   HOOKS      talvorin_hooks       talvorin_fake_hooks     fake_hooks.cpp, recording each call of the
#                                                           adapter stand-ins (src/driver/adapter_stand_ins.cpp)
#   DISPLAY    talvorin_display     talvorin_fake_display   fake_display.cpp, a scripted display server
#
# The libraries compile against the seams' headers only (talvorin_sdl_api, talvorin_platform_api,
# talvorin_display_api, the driver's header for the stand-ins) and link none of the seams. Each
# program links the side it uses of every seam with talvorin_seams(). Both sides of the tool's own
# seams are object libraries (SDL's real side is a shared library): their objects go into the
# program whole, so the static libraries that call them may come anywhere on the link line.

set(TALVORIN_HOOKS_SOURCE ${PROJECT_SOURCE_DIR}/src/driver/adapter_stand_ins.cpp)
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
  set(chosen)
  foreach(seam ${TALVORIN_SEAMS})
    set(side REAL)
    if(seam IN_LIST arg_FAKE)
      set(side FAKE)
    endif()
    list(APPEND chosen ${TALVORIN_SEAM_${side}_${seam}})
  endforeach()
  target_link_libraries(${program} PRIVATE ${chosen})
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

  add_library(talvorin_fake_sdl OBJECT ${sdl_sources})
  target_link_libraries(talvorin_fake_sdl PUBLIC talvorin_test_support talvorin_sdl_api talvorin_driver)

  add_library(talvorin_fake_platform OBJECT ${platform_sources})
  target_link_libraries(talvorin_fake_platform PUBLIC talvorin_test_support talvorin_platform_api)

  add_library(talvorin_fake_hooks OBJECT ${hooks_sources})
  target_link_libraries(talvorin_fake_hooks PUBLIC talvorin_test_support talvorin_driver)

  add_library(talvorin_fake_display OBJECT ${display_sources})
  target_link_libraries(talvorin_fake_display PUBLIC talvorin_test_support talvorin_display_api)
endfunction()
