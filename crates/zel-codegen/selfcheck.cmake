# The self-check program: the graph layer's property checks handed to the case runner.
add_library(zel-codegen-property-checks OBJECT src/graph/tests.cpp)
zel_project_settings(zel-codegen-property-checks)
target_include_directories(zel-codegen-property-checks PRIVATE src)
target_link_libraries(zel-codegen-property-checks PRIVATE zel_codegen zel_harness::zel_harness)

add_executable(zel-codegen-selfcheck src/lib.cpp)
zel_project_settings(zel-codegen-selfcheck)
target_include_directories(zel-codegen-selfcheck PRIVATE src)
target_link_libraries(zel-codegen-selfcheck
    PRIVATE zel-codegen-property-checks zel_codegen zel_harness::zel_harness)

if(NOT ZEL_BUILD_TESTS)
    return()
endif()

# One CTest test per case, named after it, and one for the whole run. The program's cases run on the
# runner's threads, hence the label threads.
zel_discover_cases(zel-codegen-selfcheck PREFIX selfcheck:: LABEL "zel_codegen;threads")
add_test(NAME selfcheck COMMAND zel-codegen-selfcheck)
set_tests_properties(selfcheck PROPERTIES LABELS "zel_codegen;threads")

# Self-check programs built on a graph layer with one real fault each: the library's objects with
# one rule's replaced by tests/faults/<fault>.cpp.
set(zel_faulty_programs "")
function(zel_add_faulty_selfcheck fault replaced_rule)
    set(program zel-codegen-selfcheck-${fault})
    add_executable(${program} src/lib.cpp tests/faults/${fault}.cpp
                              $<TARGET_OBJECTS:zel-codegen-property-checks>)
    zel_project_settings(${program})
    target_include_directories(${program} PRIVATE include src)
    target_link_libraries(${program} PRIVATE zel-codegen-core zel_harness::zel_harness)
    foreach(rule IN LISTS zel_graph_rules)
        if(NOT rule STREQUAL replaced_rule)
            target_link_libraries(${program} PRIVATE zel-codegen-rule-${rule})
        endif()
    endforeach()
    set(zel_faulty_programs ${zel_faulty_programs} ${program} PARENT_SCOPE)
endfunction()
zel_add_faulty_selfcheck(gemm_rows_ignore_transpose_left gemm)
zel_add_faulty_selfcheck(view_accepts_any_element_count view)
zel_add_faulty_selfcheck(attention_takes_key_width attention)
zel_add_faulty_selfcheck(broadcast_keeps_left_extent broadcast)

add_executable(zel-codegen-selfcheck-tests tests/selfcheck/selfcheck_test.cpp
                                           tests/selfcheck/draws_test.cpp)
zel_test_settings(zel-codegen-selfcheck-tests)
target_include_directories(zel-codegen-selfcheck-tests PRIVATE src)
target_link_libraries(zel-codegen-selfcheck-tests PRIVATE zel-codegen-property-checks zel_codegen
    zel_harness::zel_harness zel::test_support)
target_compile_definitions(zel-codegen-selfcheck-tests PRIVATE
    ZEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZEL_PROGRAM_DIR="$<TARGET_FILE_DIR:zel-codegen-selfcheck>")
add_dependencies(zel-codegen-selfcheck-tests zel-codegen-selfcheck ${zel_faulty_programs})
gtest_discover_tests(zel-codegen-selfcheck-tests PROPERTIES LABELS zel_codegen)
