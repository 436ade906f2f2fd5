# The seams: SDL, the platform layer and the driver hooks are what tests and fuzz targets replace
# with doubles. Which sources sit on either side is decided here and nowhere else.
#
#   real                      double (tests/fakes)
#   SDL::SDL                  talvorin_fakes       fake_sdl.cpp and the records it keeps
#   talvorin_platform         talvorin_fakes       fake_platform.cpp
#   talvorin_hooks            talvorin_fake_hooks  fake_hooks.cpp, recording each hook call
#
# talvorin_core links none of them, so every program names its own set.

set(TALVORIN_HOOKS_SOURCE ${PROJECT_SOURCE_DIR}/src/driver/hooks.cpp)
set(TALVORIN_FAKE_HOOKS_SOURCE ${PROJECT_SOURCE_DIR}/tests/fakes/fake_hooks.cpp)

# Defines the two doubles' libraries once, for whichever of tests/ and fuzz/ asks first.
function(talvorin_add_doubles)
  if(TARGET talvorin_fakes)
    return()
  endif()
  set(fakes ${PROJECT_SOURCE_DIR}/tests/fakes)
  file(GLOB sources CONFIGURE_DEPENDS ${fakes}/*.cpp)
  list(REMOVE_ITEM sources ${TALVORIN_FAKE_HOOKS_SOURCE})
  add_library(talvorin_fakes STATIC ${sources})
  target_include_directories(talvorin_fakes PUBLIC ${fakes})
  target_link_libraries(talvorin_fakes PUBLIC talvorin_core)

  add_library(talvorin_fake_hooks STATIC ${TALVORIN_FAKE_HOOKS_SOURCE})
  target_link_libraries(talvorin_fake_hooks PUBLIC talvorin_fakes)
endfunction()
