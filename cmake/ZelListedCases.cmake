# Read by CTest, not by CMake: adds a test for each case a program on the case runner lists.
# zel_discover_cases (ZelCaseDiscovery.cmake) arranges the call.

# zel_add_listed_cases(<program> <prefix> <label>)
function(zel_add_listed_cases program prefix label)
    # A program not built yet, or one that cannot list its cases, shows as one failing test rather
    # than as no tests at all.
    if(NOT EXISTS "${program}")
        add_test("${prefix}NOT_BUILT" "${program}")
        set_tests_properties("${prefix}NOT_BUILT" PROPERTIES LABELS "${label}")
        return()
    endif()
    execute_process(COMMAND "${program}" --list
        OUTPUT_VARIABLE listing ERROR_VARIABLE errors RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
        add_test("${prefix}NOT_LISTED" "${program}" --list)
        set_tests_properties("${prefix}NOT_LISTED" PROPERTIES LABELS "${label}")
        return()
    endif()
    # Each case is a line "<name>: test".
    string(REGEX MATCHALL "[^\n]+: test\n" cases "${listing}")
    foreach(line IN LISTS cases)
        string(REGEX REPLACE ": test\n$" "" name "${line}")
        add_test("${prefix}${name}" "${program}" --exact "${name}")
        set_tests_properties("${prefix}${name}" PROPERTIES LABELS "${label}")
    endforeach()
endfunction()
