# ovrin_library(<name> SOURCES ... [DEPS ...] [PUBLIC_DEPS ...])
# One static library per layer; its headers are included as "<folder>/<File>.h" from the source root. DEPS are the
# libraries its sources use; PUBLIC_DEPS those its public headers need as well (their users then get them too).
# scripts/check-layers.py checks that a layer includes nothing above it.
function(ovrin_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PUBLIC_DEPS" ${ARGN})
  if(NOT ARG_SOURCES)
    # A folder whose code is headers only (or not written yet) still gives its users include paths and deps.
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${name} INTERFACE ${ARG_DEPS} ${ARG_PUBLIC_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  set_property(GLOBAL APPEND PROPERTY OVRIN_LIBRARIES ${name})
  target_include_directories(${name} PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} PUBLIC ${ARG_PUBLIC_DEPS})
endfunction()

# Tests are compiled with line tables only (a failure's file and line, a crash's frames): full debug info made a third
# of the test command's compile time. The code under test keeps its own optimisation; the tests' own code needs no
# more than -O1, which compiles a tenth faster than -O2.
function(ovrin_test_options target)
  target_compile_options(${target} PRIVATE -g1 $<$<CONFIG:RelWithDebInfo,Release>:-O1>)
endfunction()

# ovrin_test(<name> LABEL <unit|sshd|gl|s3|http> SOURCES ... [DEPS ...] [TIMEOUT s])
# One GoogleTest executable per folder and label, so each label can run alone (ctest -L sshd).
function(ovrin_test name)
  cmake_parse_arguments(ARG "RUN_SERIAL" "LABEL;TIMEOUT" "SOURCES;DEPS" ${ARGN})
  # Tests wait for their conditions with deadlines of their own, up to a few minutes for a login on a machine
  # whose every core is busy; the time-out only ends a test that hangs.
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 600)
  endif()
  set(serial FALSE)
  set(label ${ARG_LABEL})
  if(ARG_RUN_SERIAL)
    set(serial TRUE)
    # "gl-serial", "sshd-serial": `ctest -L gl` still picks them (labels are matched as patterns), and the test
    # command runs them on their own with `-L serial` once the sanitizer and fuzz builds are done.
    set(label ${ARG_LABEL}-serial)
  endif()
  add_executable(${name} ${ARG_SOURCES})
  ovrin_test_options(${name})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} ovrin_testsupport ovrin_testmain GTest::gmock)
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${label} TIMEOUT ${ARG_TIMEOUT} RUN_SERIAL ${serial})
endfunction()

# ovrin_folder_library(<name> [EXCLUDE <subfolder>...] [ONLY <subfolder>...] [DEPS ...] [PUBLIC_DEPS ...])
# The library's sources are every .cpp below the folder (so adding a file needs no CMake edit), minus excluded
# subfolders, or only those below the named subfolders: a folder may hold an upper and a lower library.
function(ovrin_folder_library name)
  cmake_parse_arguments(ARG "" "" "EXCLUDE;ONLY;DEPS;PUBLIC_DEPS" ${ARGN})
  set(sources "")
  if(ARG_ONLY)
    foreach(sub IN LISTS ARG_ONLY)
      file(GLOB_RECURSE found CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/${sub}/*.c)
      list(APPEND sources ${found})
    endforeach()
  else()
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.c)
  endif()
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "^${CMAKE_CURRENT_SOURCE_DIR}/${ex}/")
  endforeach()
  ovrin_library(${name} SOURCES ${sources} DEPS ${ARG_DEPS} PUBLIC_DEPS ${ARG_PUBLIC_DEPS})
endfunction()

# ovrin_folder_tests(<prefix> DEPS ...)
# Every tests/<folder>/**/*.cpp becomes part of one executable per label, chosen by the file name's ending:
#   *SshdTest.cpp -> sshd, *GlTest.cpp -> gl, *HttpTest.cpp -> http, *S3Test.cpp -> s3, *SwarmTest.cpp -> swarm,
#   other *Test.cpp -> unit.
# Other .cpp files (fixtures, helpers) are linked into every executable of the folder.
# *StressSshdTest.cpp files (sshd label too) load every core on purpose: they form an executable of their own whose
# tests ctest runs while nothing else runs. *SerialGlTest.cpp files (gl label) measure wall-clock intervals in the
# running program, which other tests loading every core would stretch: they too run while nothing else runs.
function(ovrin_folder_tests prefix)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(name IN LISTS ARG_EXCLUDE)
    list(FILTER all EXCLUDE REGEX "/${name}$")
  endforeach()
  set(helpers ${all})
  list(FILTER helpers EXCLUDE REGEX "Test\\.cpp$")
  if(OVRIN_TEST_FILES)
    set(kept ${helpers})
    foreach(file IN LISTS all)
      get_filename_component(name ${file} NAME)
      if(name IN_LIST OVRIN_TEST_FILES)
        list(APPEND kept ${file})
      endif()
    endforeach()
    set(all ${kept})
  endif()
  # The helpers are compiled once for the folder's executables.
  set(deps ${ARG_DEPS})
  if(helpers)
    add_library(${prefix}_test_helpers OBJECT ${helpers})
    ovrin_test_options(${prefix}_test_helpers)
    target_link_libraries(${prefix}_test_helpers PUBLIC ${ARG_DEPS} ovrin_testsupport GTest::gmock)
    list(APPEND deps ${prefix}_test_helpers)
  endif()
  set(stress ${all})
  list(FILTER stress INCLUDE REGEX "StressSshdTest\\.cpp$")
  list(FILTER all EXCLUDE REGEX "StressSshdTest\\.cpp$")
  if(stress)
    ovrin_test(${prefix}_stress_tests LABEL sshd RUN_SERIAL TIMEOUT 1800 SOURCES ${stress} DEPS ${deps})
  endif()
  set(serial ${all})
  list(FILTER serial INCLUDE REGEX "SerialGlTest\\.cpp$")
  list(FILTER all EXCLUDE REGEX "SerialGlTest\\.cpp$")
  if(serial)
    ovrin_test(${prefix}_serial_gl_tests LABEL gl RUN_SERIAL SOURCES ${serial} DEPS ${deps})
  endif()
  foreach(label sshd gl http s3 swarm unit)
    set(files ${all})
    if(label STREQUAL "unit")
      list(FILTER files INCLUDE REGEX "Test\\.cpp$")
      list(FILTER files EXCLUDE REGEX "(Sshd|Gl|Http|S3|Swarm)Test\\.cpp$")
    else()
      string(SUBSTRING ${label} 0 1 first)
      string(TOUPPER ${first} first)
      string(SUBSTRING ${label} 1 -1 rest)
      list(FILTER files INCLUDE REGEX "${first}${rest}Test\\.cpp$")
    endif()
    if(files)
      ovrin_test(${prefix}_${label}_tests LABEL ${label} SOURCES ${files} DEPS ${deps})
    endif()
  endforeach()
endfunction()
