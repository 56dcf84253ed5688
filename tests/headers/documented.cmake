# Every public header that declares exported functions opens with a paragraph, and every
# X_API declaration is preceded by a comment: its own, or its group's (the declarations
# that follow one comment without a blank line). Run as:
#   cmake -D INCLUDE_DIR=<include> -P documented.cmake
file(GLOB_RECURSE _headers ${INCLUDE_DIR}/plexcore/*.h)
set(_faults "")
foreach(_h IN LISTS _headers)
  file(READ ${_h} _text)
  if(NOT _text MATCHES "X_API [^\n]*\\(")
    continue()
  endif()
  file(RELATIVE_PATH _rel ${INCLUDE_DIR} ${_h})
  # The opening comment: "/*" on the first line and its end on a later one.
  if(NOT _text MATCHES "^/\\*")
    list(APPEND _faults "${_rel}: no opening paragraph")
  elseif(_text MATCHES "^/\\*[^\n]*\\*/\n")
    list(APPEND _faults "${_rel}: the opening comment is one line, not a paragraph")
  endif()
  # ";" separates CMake list items: out of the way before the text becomes lines.
  string(REPLACE ";" "@" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_previous "")
  set(_n 0)
  foreach(_line IN LISTS _lines)
    math(EXPR _n "${_n} + 1")
    if(_line MATCHES "^X_API ")
      # A comment's end, a declaration of the group, or a declaration's continuation.
      if(NOT (_previous MATCHES "\\*/$" OR _previous MATCHES "^X_API " OR _previous MATCHES "^ "
              OR _previous MATCHES "^#(if|endif|else)"))
        list(APPEND _faults "${_rel}:${_n}: no comment before ${_line}")
      endif()
    endif()
    set(_previous "${_line}")
  endforeach()
endforeach()
if(_faults)
  list(JOIN _faults "\n" _f)
  message(FATAL_ERROR "${_f}")
endif()
message(STATUS "every public header documented")
