# Adds every direct child folder of <dir> that has a CMakeLists.txt (or <dir> itself when it has one).
function(gvk_add_subdirectories dir)
  set(root "${CMAKE_CURRENT_SOURCE_DIR}/${dir}")
  if(EXISTS "${root}/CMakeLists.txt")
    add_subdirectory("${root}")
    return()
  endif()
  gvk_add_children_of("${root}")
endfunction()

# Adds every direct child folder of the current source folder that has a CMakeLists.txt.
function(gvk_add_children)
  gvk_add_children_of("${CMAKE_CURRENT_SOURCE_DIR}")
endfunction()

function(gvk_add_children_of root)
  file(GLOB children LIST_DIRECTORIES true "${root}/*")
  list(SORT children)
  foreach(child IN LISTS children)
    if(IS_DIRECTORY "${child}" AND EXISTS "${child}/CMakeLists.txt")
      add_subdirectory("${child}")
    endif()
  endforeach()
endfunction()

# A program of the program folder (Gravik, Volbrin, Fur, nvgpio-sim, pointsprites...).
function(gvk_add_program name)
  add_executable(${name} ${ARGN})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${GVK_DIST_DIR}"
                                           BUILD_RPATH_USE_ORIGIN ON)
  add_dependencies(gvk_dist ${name})
endfunction()

# A module loaded at run time by absolute path (nvgpio.so, DX3DAPI.so): no "lib" prefix.
function(gvk_add_module name)
  add_library(${name} MODULE ${ARGN})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
                                           LIBRARY_OUTPUT_DIRECTORY "${GVK_DIST_DIR}")
  add_dependencies(gvk_dist ${name})
endfunction()

# gvk_add_gtest(<name> SOURCES ... LIBS ... [TSAN] [TIMEOUT s] [LABELS ...] [RESOURCE_LOCK ...])
# One CTest entry per test program. Tests run under xvfb-run (the test script), so widget and
# OpenGL tests have a display. TSAN marks programs that the ThreadSanitizer run also builds.
# RESOURCE_LOCK names what the test must not share with a test running beside it, such as the
# titles of the windows it opens or closes on the one display.
function(gvk_add_gtest name)
  cmake_parse_arguments(T "TSAN" "TIMEOUT" "SOURCES;LIBS;LABELS;RESOURCE_LOCK" ${ARGN})
  if(GVK_TSAN_ONLY AND NOT T_TSAN)
    return()
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 600)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE GVK_DIST_DIR="${GVK_DIST_DIR}"
                                             GVK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  add_test(NAME ${name} COMMAND ${name})
  # NVGPIO_BACKEND=sim: a developer's own graphics card never takes the simulated board's place in
  # a test; the tests of the hardware backend choose it themselves.
  set(labels ${T_LABELS})
  if(T_TSAN)
    list(APPEND labels tsan)
    add_dependencies(gvk_tsan_tests ${name})
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "${labels}"
    ENVIRONMENT "LSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/lsan.supp:print_suppressions=0;ASAN_OPTIONS=detect_leaks=1:abort_on_error=0;UBSAN_OPTIONS=print_stacktrace=1;TSAN_OPTIONS=suppressions=${PROJECT_SOURCE_DIR}/tests/tsan.supp;QT_QPA_PLATFORM=xcb;NVGPIO_BACKEND=sim")
  if(T_RESOURCE_LOCK)
    set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "${T_RESOURCE_LOCK}")
  endif()
  # Programs of the program folder must be built before any test runs them.
  add_dependencies(${name} gvk_dist)
endfunction()

# A program that runs during the build (pictures, icons), built without the sanitizers: in the
# ThreadSanitizer build the uninstrumented Qt's own threads would fail every build.
function(gvk_add_build_tool name)
  add_executable(${name} ${ARGN})
  target_link_libraries(${name} PRIVATE Qt6::Gui)
  set_target_properties(${name} PROPERTIES COMPILE_OPTIONS "${GVK_WARNING_OPTIONS}" LINK_OPTIONS "")
endfunction()

# gvk_package_units([SYSTEM unit...] [USER unit...] [TMPFILES conf...] [PURGE path...])
# What the Debian package's scripts look after, from any folder that installs it: system units
# (enabled, started and stopped), user units (enabled for every user), tmpfiles entries (made at
# configure) and paths removed at purge. packaging/ writes the scripts from these lists.
function(gvk_package_units)
  cmake_parse_arguments(P "" "" "SYSTEM;USER;TMPFILES;PURGE" ${ARGN})
  set_property(GLOBAL APPEND PROPERTY GVK_PACKAGE_SYSTEM_UNITS ${P_SYSTEM})
  set_property(GLOBAL APPEND PROPERTY GVK_PACKAGE_USER_UNITS ${P_USER})
  set_property(GLOBAL APPEND PROPERTY GVK_PACKAGE_TMPFILES ${P_TMPFILES})
  set_property(GLOBAL APPEND PROPERTY GVK_PACKAGE_PURGE_PATHS ${P_PURGE})
endfunction()

# gvk_add_fuzz_run(<fuzzer> <seed folder>...): a CTest entry (label "fuzz") that runs the fuzzer
# over its seeds and GVK_FUZZ_RUNS generated inputs from a fixed seed, so every fuzzer is built and
# run by the test script. What it finds new goes to a folder of the build, never to the seeds.
set(GVK_FUZZ_RUNS 5000 CACHE STRING "Generated inputs per fuzzer in the test run")
function(gvk_add_fuzz_run fuzzer)
  set(found "${CMAKE_CURRENT_BINARY_DIR}/${fuzzer}-found")
  file(MAKE_DIRECTORY "${found}")
  add_test(NAME ${fuzzer} COMMAND ${fuzzer} -runs=${GVK_FUZZ_RUNS} -seed=1 "${found}" ${ARGN})
  set_tests_properties(${fuzzer} PROPERTIES LABELS fuzz TIMEOUT 300)
  add_dependencies(gvk_fuzzers ${fuzzer})
endfunction()
