# Builds, in the build tree BUILD_DIR, the target ALLOWED, which must
# compile, and each TARGET=HEADER of FORBIDDEN (comma-separated), which must
# fail for want of HEADER: a module's targets see no headers but those of the
# modules they depend on.
#   cmake -DBUILD_DIR=... -DCONFIG=... -DALLOWED=... -DFORBIDDEN=t=h,... -P module_boundaries.cmake
string(REPLACE "," ";" FORBIDDEN "${FORBIDDEN}")
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --config "${CONFIG}" --target "${ALLOWED}"
  RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${ALLOWED}, which includes only headers it may, does not build:\n${out}")
endif()
foreach(pair IN LISTS FORBIDDEN)
  string(REPLACE "=" ";" pair "${pair}")
  list(GET pair 0 target)
  list(GET pair 1 header)
  execute_process(COMMAND "${CMAKE_COMMAND}" --build "${BUILD_DIR}" --config "${CONFIG}" --target "${target}"
    RESULT_VARIABLE status OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(status EQUAL 0)
    message(FATAL_ERROR "${target} built, though it includes ${header}, a header of a module it does not depend on")
  endif()
  string(FIND "${out}" "${header}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${target} failed, but not for want of ${header}:\n${out}")
  endif()
  message(STATUS "${target}: ${header} is out of its reach")
endforeach()
