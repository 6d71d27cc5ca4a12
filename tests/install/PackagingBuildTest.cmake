# The packaging path's build (-DGVK_BUILD_TESTS=OFF): configured from scratch, its build graph
# holds no test code, and it looks for neither GoogleTest nor Qt Test.
# cmake -DSOURCE=<checkout> -DWORK=<scratch folder> -P PackagingBuildTest.cmake
file(REMOVE_RECURSE "${WORK}")
execute_process(
  COMMAND "${CMAKE_COMMAND}" -S "${SOURCE}" -B "${WORK}" -G Ninja -DCMAKE_BUILD_TYPE=Release
          -DGVK_BUILD_TESTS=OFF
  RESULT_VARIABLE configured OUTPUT_VARIABLE output ERROR_VARIABLE output)
if(NOT configured EQUAL 0)
  message(FATAL_ERROR "the packaging build does not configure:\n${output}")
endif()

execute_process(COMMAND ninja -C "${WORK}" -t targets all OUTPUT_VARIABLE targets RESULT_VARIABLE listed)
if(NOT listed EQUAL 0)
  message(FATAL_ERROR "ninja cannot list the build's targets")
endif()
string(REPLACE "${WORK}/" "" targets "${targets}")  # paths inside the build, whatever its own path
string(REGEX MATCHALL "[^\n]*(tests/|_test[:. ]|gtest|gmock|testroot)[^\n]*" test_code "${targets}")
if(test_code)
  list(JOIN test_code "\n" test_code)
  message(FATAL_ERROR "the packaging build would build test code:\n${test_code}")
endif()
foreach(wanted IN ITEMS "dist/Gravik:" "dist/nvgpio.so:" "dist/nvgpio-helper:" "gvk_docs:" "gvk_icons:")
  string(FIND "${targets}" "${wanted}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "the packaging build leaves out ${wanted}")
  endif()
endforeach()

file(STRINGS "${WORK}/CMakeCache.txt" looked_for REGEX "^(GTest_DIR|Qt6Test_DIR):")
if(looked_for)
  message(FATAL_ERROR "the packaging build looks for test libraries: ${looked_for}")
endif()
file(REMOVE_RECURSE "${WORK}")
