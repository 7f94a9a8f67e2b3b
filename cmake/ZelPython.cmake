# The one Python of the build. Every test that runs Python runs ${Python3_EXECUTABLE}, found here,
# and reaches it as ZEL_PYTHON3 through the test support library: never a `python3` from PATH.
#
# The first `python3` on PATH may be a version manager's shim, slow to start and free to pick
# another interpreter, with another NumPy or none, from one directory to the next. So the system's
# own interpreter is tried first and the first one that imports NumPy is taken; -DPython3_EXECUTABLE
# chooses another.
#
# A part of the build that needs Python adds the components it needs to zel_python_components, so
# that Python is found once, for all of them.
set(zel_python_components "")
# Optional ones are checked by the part that needs them, which names the package that supplies them.
set(zel_python_optional_components "")
if(ZEL_BUILD_TESTS)
    # The tests read what the programs write with Python's parsers and NumPy.
    list(APPEND zel_python_components Interpreter)
endif()
if(ZEL_BUILD_PYTHON)
    # The Python package (crates/zel-python) is built for this interpreter, with its headers.
    list(APPEND zel_python_components Interpreter)
    list(APPEND zel_python_optional_components Development.Module)
endif()

function(zel_python_imports_numpy usable candidate)
    execute_process(COMMAND "${candidate}" -c "import numpy"
        RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
    if(NOT status EQUAL 0)
        set(${usable} FALSE PARENT_SCOPE)
    endif()
endfunction()

if(ZEL_BUILD_TESTS OR ZEL_BUILD_PYTHON)
    if(NOT Python3_EXECUTABLE)
        find_program(ZEL_PYTHON3_WITH_NUMPY NAMES python3 HINTS /usr/bin
            VALIDATOR zel_python_imports_numpy)
        set(missing "no python3 on PATH does")
        if(ZEL_PYTHON3_WITH_NUMPY)
            set(Python3_EXECUTABLE "${ZEL_PYTHON3_WITH_NUMPY}")
        endif()
    else()
        set(missing "${Python3_EXECUTABLE} does not")
    endif()
    zel_python_imports_numpy(imports_numpy "${Python3_EXECUTABLE}")
    if(DEFINED imports_numpy)
        message(FATAL_ERROR
            "The tests and the Python package need a Python 3 that imports NumPy, and ${missing}. "
            "Install python3-numpy (tools/setup.sh does), or configure with -DZEL_BUILD_TESTS=OFF "
            "-DZEL_BUILD_PYTHON=OFF to build without them.")
    endif()
endif()

if(zel_python_components)
    list(REMOVE_DUPLICATES zel_python_components)
    find_package(Python3 REQUIRED COMPONENTS ${zel_python_components}
        OPTIONAL_COMPONENTS ${zel_python_optional_components})
endif()
