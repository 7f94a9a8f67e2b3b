# The peer runners of the runner comparison: the self-check program's four case bodies as cases of
# each peer that is installed (bench/peers/install.sh installs them), for the process benchmarks
# to time beside ours.
set(zel_peer_runners "")
function(zel_add_peer_runner peer define library)
    set(program zel-runner-peer-${peer})
    add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/peers/four_cases.cpp)
    zel_project_settings(${program})
    target_compile_definitions(${program} PRIVATE ${define})
    target_link_libraries(${program}
        PRIVATE zel-codegen-property-checks zel_codegen zel_harness::zel_harness ${library})
    list(APPEND zel_peer_runners ${program})
    set(zel_peer_runners ${zel_peer_runners} PARENT_SCOPE)
endfunction()

if(TARGET GTest::gtest_main)
    zel_add_peer_runner(gtest ZEL_PEER_GTEST GTest::gtest_main)
endif()
find_package(Catch2 2 QUIET)
if(Catch2_FOUND)
    zel_add_peer_runner(catch2 ZEL_PEER_CATCH2 Catch2::Catch2)
endif()
find_package(doctest QUIET)
if(doctest_FOUND)
    zel_add_peer_runner(doctest ZEL_PEER_DOCTEST doctest::doctest)
endif()
