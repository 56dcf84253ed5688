# The names the shared library exports are exactly the functions and objects its public
# headers declare with X_API. Run as: cmake -D LIBRARY=<.so> -D INCLUDE_DIR=<include>
#   -D NM=<nm> -P exports.cmake
file(GLOB_RECURSE _headers ${INCLUDE_DIR}/plexcore/*.h)
set(_declared "")
foreach(_h IN LISTS _headers)
  file(READ ${_h} _text)
  # Comments and preprocessor lines out (the definition of X_API itself among them).
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " _text "${_text}")
  string(REGEX REPLACE "//[^\n]*" " " _text "${_text}")
  string(REGEX REPLACE "#[^\n]*" " " _text "${_text}")
  # ";" separates CMake list items: declarations end in "@" here.
  string(REPLACE ";" "@" _text "${_text}")
  string(REGEX MATCHALL "X_API[^@{]*[@{]" _decls "${_text}")
  foreach(_d IN LISTS _decls)
    # A function: the name before the first "(" that is not part of a pointer declarator;
    # an object: the last name before ";" or "[".
    if(_d MATCHES "^X_API[^(]*[ *]([A-Za-z_][A-Za-z_0-9]*)[ \t\n]*\\(")
      list(APPEND _declared ${CMAKE_MATCH_1})
    elseif(_d MATCHES "([A-Za-z_][A-Za-z_0-9]*)[ \t\n]*(\\[[^]]*\\])?[ \t\n]*@$")
      list(APPEND _declared ${CMAKE_MATCH_1})
    else()
      message(SEND_ERROR "cannot read the declaration: ${_d}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _declared)
list(SORT _declared)

execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY}
  OUTPUT_VARIABLE _nm RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIBRARY}")
endif()
string(REPLACE "\n" ";" _lines "${_nm}")
set(_exported "")
foreach(_l IN LISTS _lines)
  # "u" symbols are the C++ runtime's unique inline statics, which no visibility hides.
  # Names a sanitizer's instrumentation adds are not the library's.
  if(_l MATCHES "^[0-9a-f]* ([A-Za-tv-z]) (.+)$")
    set(_name ${CMAKE_MATCH_2})
    # The C++ runtime's own template instantiations (namespace std, whose visibility its
    # headers fix) are not the library's either.
    if(NOT _name MATCHES "^(__odr_asan|__asan|__tsan|__ubsan|__sancov)"
       AND NOT _name MATCHES "^_Z(ZN|GVZN|TVN|TIN|TSN|N)?K?(St|9__gnu_cxx)")
      list(APPEND _exported ${_name})
    endif()
  endif()
endforeach()
list(REMOVE_DUPLICATES _exported)
list(SORT _exported)

set(_missing ${_declared})
list(REMOVE_ITEM _missing ${_exported})
set(_extra ${_exported})
list(REMOVE_ITEM _extra ${_declared})
list(LENGTH _declared _n)
if(_missing OR _extra)
  list(JOIN _missing " " _m)
  list(JOIN _extra " " _e)
  message(FATAL_ERROR "declared but not exported: ${_m}\nexported but not declared: ${_e}")
endif()
message(STATUS "${_n} declared names, all exported, nothing else")
