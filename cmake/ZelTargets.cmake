# Project-wide compile settings, applied per target so that third-party code keeps its own.
function(zel_project_settings target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra
        $<$<BOOL:${ZEL_WARNINGS_AS_ERRORS}>:-Werror>
        # Failure reports name sources relative to the project root, never by absolute path.
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

# Coverage feedback for the fuzzers from inside the libraries, not only from the fuzz targets: on
# the libraries' own targets, in a clang build with the fuzzers.
function(zel_fuzz_coverage target)
    if(ZEL_BUILD_FUZZ AND CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
endfunction()

# Test code is compile-bound, not run-bound: it builds without optimisation, against the optimised
# libraries it tests.
function(zel_test_code_settings target)
    zel_project_settings(${target})
    target_compile_options(${target} PRIVATE -O0)
endfunction()

# A GoogleTest program. Its GoogleTest header is precompiled once where that pays: for a program of
# several sources.
function(zel_test_settings target)
    zel_test_code_settings(${target})
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
    get_target_property(sources ${target} SOURCES)
    list(LENGTH sources source_count)
    if(source_count GREATER 2)
        target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
    endif()
endfunction()
