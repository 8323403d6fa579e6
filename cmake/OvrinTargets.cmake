# ovrin_library(<name> SOURCES ... [DEPS ...])
# One static library per folder; its headers are included as "<folder>/<File>.h" from the source root.
function(ovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose code is headers only (or not written yet) still gives its users include paths and deps.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# ovrin_test(<name> LABEL <unit|sshd|gl|s3|http> SOURCES ... [DEPS ...] [TIMEOUT s])
# One GoogleTest executable per folder and label, so each label can run alone (ctest -L sshd).
function(ovrin_test name)
  cmake_parse_arguments(ARG "" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 120)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ovrin_testsupport GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${ARG_LABEL} TIMEOUT ${ARG_TIMEOUT})
  # A list given through PROPERTIES above loses all but its first element, so the environment is set on the
  # discovered tests afterwards (ctest includes this file after the discovery file).
  set(env_file ${CMAKE_CURRENT_BINARY_DIR}/${name}_env.cmake)
  file(WRITE ${env_file} "if(${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES ENVIRONMENT \"TZ=UTC;SDL_AUDIODRIVER=dummy;OVRIN_SOURCE_DIR=${CMAKE_SOURCE_DIR};OVRIN_BINARY_DIR=${CMAKE_BINARY_DIR}\")\nendif()\n")
  set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${env_file})
endfunction()

# ovrin_folder_library(<name> [EXCLUDE <subfolder>...] DEPS ...)
# The folder's sources are every .cpp below it (so adding a file needs no CMake edit), minus excluded subfolders.
function(ovrin_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  ovrin_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS})
endfunction()

# ovrin_folder_tests(<prefix> DEPS ...)
# Every tests/<folder>/**/*.cpp becomes part of one executable per label, chosen by the file name's ending:
#   *SshdTest.cpp -> sshd, *GlTest.cpp -> gl, *HttpTest.cpp -> http, *S3Test.cpp -> s3, other *Test.cpp -> unit.
# Other .cpp files (fixtures, helpers) are linked into every executable of the folder.
function(ovrin_folder_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  set(helpers ${all})
  list(FILTER helpers EXCLUDE REGEX "Test\\.cpp$")
  foreach(label sshd gl http s3 unit)
    set(files ${all})
    if(label STREQUAL "unit")
      list(FILTER files INCLUDE REGEX "Test\\.cpp$")
      list(FILTER files EXCLUDE REGEX "(Sshd|Gl|Http|S3)Test\\.cpp$")
    else()
      string(SUBSTRING ${label} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${label} 1 -1 rest)
      list(FILTER files INCLUDE REGEX "${first}${rest}Test\\.cpp$")
    endif()
    if(files)
      ovrin_test(${prefix}_${label}_tests LABEL ${label} SOURCES ${files} ${helpers} DEPS ${ARG_DEPS})
    endif()
  endforeach()
endfunction()
