# zel_discover_cases(<target> PREFIX <prefix> LABEL <label>)
#
# One CTest test per case of a program on the case runner, named <prefix><case name> and labelled
# <label>. The program is asked for its cases with --list each time CTest reads the tests, so a case
# added to the program needs no edit here.
function(zel_discover_cases target)
    cmake_parse_arguments(PARSE_ARGV 1 arg "" "PREFIX;LABEL" "")
    set(include_file ${CMAKE_CURRENT_BINARY_DIR}/${target}_cases.cmake)
    file(GENERATE OUTPUT ${include_file} CONTENT
"include([==[${PROJECT_SOURCE_DIR}/cmake/ZelListedCases.cmake]==])
zel_add_listed_cases([==[$<TARGET_FILE:${target}>]==] [==[${arg_PREFIX}]==] [==[${arg_LABEL}]==])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${include_file})
endfunction()
