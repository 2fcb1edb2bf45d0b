# gbk_text(IN OUT): writes OUT as IN with each non-ASCII character replaced by
# octal escapes of its GBK bytes. Runs at configure time, so only iconv(1) on
# the build host is needed, whatever the compiler or the target platform;
# editing IN configures again.
function(gbk_text in out)
  find_program(ICONV_PROGRAM iconv REQUIRED)
  set(gbk_file "${out}.gbk")
  get_filename_component(out_dir "${out}" DIRECTORY)
  file(MAKE_DIRECTORY "${out_dir}")
  execute_process(
    COMMAND "${ICONV_PROGRAM}" -f UTF-8 -t GBK "${in}"
    OUTPUT_FILE "${gbk_file}"
    RESULT_VARIABLE rc
    ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "iconv could not convert ${in} to GBK: ${err}")
  endif()
  file(READ "${gbk_file}" hex HEX)
  file(REMOVE "${gbk_file}")
  string(LENGTH "${hex}" hexlen)
  set(text "")
  set(pair_left 0)
  set(pos 0)
  while(pos LESS hexlen)
    string(SUBSTRING "${hex}" ${pos} 2 byte)
    math(EXPR value "0x${byte}")
    # A GBK character is a lead byte of 0x81 or above and one trail byte,
    # which may fall in the ASCII range (even a backslash): both are escaped.
    if(value GREATER_EQUAL 128 OR pair_left GREATER 0)
      if(pair_left GREATER 0)
        set(pair_left 0)
      else()
        set(pair_left 1)
      endif()
      math(EXPR d2 "${value} / 64")
      math(EXPR d1 "(${value} / 8) % 8")
      math(EXPR d0 "${value} % 8")
      string(APPEND text "\\${d2}${d1}${d0}")
    else()
      string(ASCII ${value} ch)
      string(APPEND text "${ch}")
    endif()
    math(EXPR pos "${pos} + 2")
  endwhile()
  file(WRITE "${out}.tmp" "// Generated from ${in}; edit that file.\n${text}")
  file(COPY_FILE "${out}.tmp" "${out}" ONLY_IF_DIFFERENT)
  file(REMOVE "${out}.tmp")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${in}")
endfunction()
