# Writes the Windows module's .def file from module/exports.map, the one list of the module's
# exports:  cmake -DMAP=exports.map -DDEF=out.def -DLIBRARY=Quellix64.8bf -P exports_def.cmake
# The names are those of the map's global: section; one followed by /* data */ is exported
# as DATA.
cmake_minimum_required(VERSION 3.25)
file(READ ${MAP} map)
string(REGEX REPLACE "/\\*[^*]*\\*+([^/*][^*]*\\*+)*/" "" bare "${map}")
if(NOT bare MATCHES "global:([^}]*)local:")
  message(FATAL_ERROR "${MAP}: no global: section before local:")
endif()
set(globals "${CMAKE_MATCH_1}")
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*" names "${globals}")
# Names marked as data, read from the map with its comments.
string(REGEX MATCHALL "[A-Za-z_][A-Za-z0-9_]*[ \t]*;[ \t]*/\\*[ \t]*data[ \t]*\\*/" marked "${map}")
set(data)
foreach(m IN LISTS marked)
  string(REGEX MATCH "^[A-Za-z_][A-Za-z0-9_]*" n "${m}")
  list(APPEND data ${n})
endforeach()
if(NOT names)
  message(FATAL_ERROR "${MAP}: the global: section names nothing")
endif()
set(text "LIBRARY \"${LIBRARY}\"\nEXPORTS\n")
foreach(n IN LISTS names)
  if(n IN_LIST data)
    string(APPEND text "  ${n} DATA\n")
  else()
    string(APPEND text "  ${n}\n")
  endif()
endforeach()
# Rewritten only when it changes, so an unchanged list does not relink the module.
file(CONFIGURE OUTPUT ${DEF} CONTENT "${text}" @ONLY)
