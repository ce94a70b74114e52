# Helpers that give every library and test the same flags.
# -Wno-restrict: GCC 12 false positives in std::string concatenation (GCC bug 105329).
set(QUORVEL_WARNINGS -Wall -Wextra -Wno-unused-parameter -Wno-restrict -Wno-missing-field-initializers)

# quorvel_library(NAME SOURCES... DEPS ...): a static library rooted at the source tree,
# so headers are included as "core/text/utf8.h".
function(quorvel_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
endfunction()

# quorvel_test(NAME SOURCES... DEPS ...): one GoogleTest executable registered with CTest.
# Tests run from the source tree so fixtures are found by relative path.
function(quorvel_test name)
  if(NOT QUORVEL_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_compile_options(${name} PRIVATE ${QUORVEL_WARNINGS})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_compile_definitions(${name} PRIVATE
    QUORVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    QUORVEL_BINARY_DIR="${PROJECT_BINARY_DIR}"
    QUORVEL_SHARE_DIR="${QUORVEL_SHARE_DIR}")
  gtest_discover_tests(${name} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR} DISCOVERY_TIMEOUT 60)
endfunction()
