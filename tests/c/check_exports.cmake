# The shared object may export only names the version script's global
# patterns admit: anything else (a helper, a standard library instance)
# would become ABI that later releases must keep.  Missing exports show
# as link errors of the tests that use the API.
# cmake -DNM=<nm> -DLIB=<shared object> -DMAP=<version script> -P check_exports.cmake
execute_process(COMMAND ${NM} -D --defined-only -C ${LIB}
  OUTPUT_VARIABLE listing RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "${NM} failed on ${LIB}")
endif()

# The map's global patterns, as regular expressions.
file(READ ${MAP} map)
string(REGEX REPLACE "/\\*.*\\*/" "" map "${map}")
string(REGEX REPLACE ".*global:(.*)local:.*" "\\1" globals "${map}")
string(REGEX MATCHALL "[A-Za-z_:*]+;" patterns "${globals}")
set(allowed "")
foreach(p ${patterns})
  string(REPLACE ";" "" p "${p}")
  string(REPLACE "*" ".*" p "${p}")
  list(APPEND allowed "^${p}")
endforeach()

string(REPLACE "\n" ";" lines "${listing}")
set(bad "")
foreach(line ${lines})
  string(REGEX REPLACE "^[0-9a-fA-F]* *[A-Za-z] " "" name "${line}")
  if(name STREQUAL "")
    continue()
  endif()
  set(ok FALSE)
  foreach(re ${allowed})
    if(name MATCHES "${re}")
      set(ok TRUE)
    endif()
  endforeach()
  if(NOT ok)
    list(APPEND bad "${name}")
  endif()
endforeach()
if(bad)
  string(REPLACE ";" "\n  " bad "${bad}")
  message(FATAL_ERROR "exported beyond the API:\n  ${bad}")
endif()
