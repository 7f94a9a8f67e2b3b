# Project-wide compile settings, applied per target so that third-party code keeps its own.
function(zel_project_settings target)
    target_compile_features(${target} PUBLIC cxx_std_20)
    target_compile_options(${target} PRIVATE -Wall -Wextra -Werror
        # Failure reports name sources relative to the project root, never by absolute path.
        "-ffile-prefix-map=${PROJECT_SOURCE_DIR}/=")
endfunction()

# Test programs are compile-bound, not run-bound: they build without optimisation, against the
# optimised libraries they test, with GoogleTest's header precompiled once per program.
function(zel_test_settings target)
    zel_project_settings(${target})
    target_compile_options(${target} PRIVATE -O0)
    target_link_libraries(${target} PRIVATE GTest::gtest_main)
    target_precompile_headers(${target} PRIVATE <gtest/gtest.h>)
endfunction()
