# Whether the Python module is built (PAGING_PYTHON), and the Python it is
# built for: ON by default where pybind11 and a Python 3 with its headers and
# numpy are found; never in a cross build, where the build host's Python
# could not load it, nor in a fuzzing build.
#
# The interpreter is the first python3 on the path that imports numpy (or
# Python3_EXECUTABLE, where given): an interpreter without numpy could load
# the module but run none of it.
if(CMAKE_CROSSCOMPILING OR SUITE_FUZZ)
  set(PAGING_PYTHON OFF)
  return()
endif()

function(paging_imports_numpy result candidate)
  execute_process(COMMAND "${candidate}" -c "import numpy" RESULT_VARIABLE status OUTPUT_QUIET ERROR_QUIET)
  if(NOT status EQUAL 0)
    set(${result} FALSE PARENT_SCOPE)
  endif()
endfunction()

set(paging_python_found OFF)
if(NOT DEFINED PAGING_PYTHON OR PAGING_PYTHON)
  find_program(Python3_EXECUTABLE NAMES python3 VALIDATOR paging_imports_numpy
    DOC "The Python 3 interpreter the module is built for (one that imports numpy)")
  if(Python3_EXECUTABLE)
    find_package(Python3 3.8 QUIET COMPONENTS Interpreter Development.Module)
    if(Python3_FOUND)
      find_package(pybind11 2.6 CONFIG QUIET)
    endif()
    if(Python3_FOUND AND pybind11_FOUND)
      set(paging_python_found ON)
    endif()
  endif()
endif()
option(PAGING_PYTHON "Build the Python module (python/)" ${paging_python_found})
if(PAGING_PYTHON AND NOT paging_python_found)
  message(FATAL_ERROR "PAGING_PYTHON needs Python 3 with its headers and numpy, and pybind11: install python3-dev "
                      "python3-numpy pybind11-dev (scripts/deps.sh), or configure with -DPAGING_PYTHON=OFF")
endif()
