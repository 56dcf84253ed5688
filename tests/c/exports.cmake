# The shared library exports exactly the names the public headers declare with X_API: every
# exported name is declared, and every declared name is exported.
# -D NM, LIBRARY, INCLUDE_DIR
execute_process(COMMAND ${NM} -D --defined-only ${LIBRARY} OUTPUT_VARIABLE nm_out
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${LIBRARY}")
endif()
string(REGEX MATCHALL "[^\n]+" lines "${nm_out}")
set(exported)
foreach(line ${lines})
  if(line MATCHES "^[0-9a-fA-F]* *[A-Za-z] ([^ ]+)$")
    list(APPEND exported ${CMAKE_MATCH_1})
  endif()
endforeach()

file(GLOB_RECURSE headers ${INCLUDE_DIR}/*.h)
set(declared)
foreach(header ${headers})
  file(READ ${header} text)
  # Comments and preprocessor lines (the definition of X_API itself) declare nothing.
  string(REGEX REPLACE "/\\*([^*]|\\*+[^*/])*\\*+/" " " text "${text}")
  string(REGEX REPLACE "#[^\n]*" "" text "${text}")
  # Declarations may run over several lines; the name is the last word before "(".
  string(REGEX MATCHALL "X_API[^;(]*[ *]([A-Za-z_][A-Za-z0-9_]*) *\\(" decls "${text}")
  foreach(decl ${decls})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*) *\\($" "\\1" name "${decl}")
    list(APPEND declared ${name})
  endforeach()
  # An exported object: no "(" before the ";" that ends it (written "@" here, since ";"
  # separates CMake list items); the name is the last word.
  string(REPLACE ";" "@" flat "${text}")
  string(REGEX MATCHALL "X_API[^@(]*@" objects "${flat}")
  foreach(decl ${objects})
    string(REGEX REPLACE ".*[ *]([A-Za-z_][A-Za-z0-9_]*) *(\\[[^]]*\\])? *@$" "\\1" name "${decl}")
    list(APPEND declared ${name})
  endforeach()
endforeach()

set(stray ${exported})
list(REMOVE_ITEM stray ${declared})
set(missing ${declared})
list(REMOVE_ITEM missing ${exported})
if(stray)
  message(FATAL_ERROR "exported but declared in no public header: ${stray}")
endif()
if(missing)
  message(FATAL_ERROR "declared with X_API but not exported: ${missing}")
endif()
list(LENGTH exported count)
message(STATUS "${count} exported names, all of them the interface")
