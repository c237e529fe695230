# The cases of a Python unittest script, as Class.test_method names, read from its text so
# that each can be its own CTest entry. A script whose cases are functions marked @case
# (quellix_e2e.py) has them as EndToEnd.test_<function>.
function(quellix_python_cases script out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script})
  # Only the lines that name cases: a '[' elsewhere in the script would join the list
  # elements that follow it, and the cases after it would never be registered.
  file(STRINGS ${script} lines REGEX "^(class |    def test_|@case|def )")
  set(cases)
  set(class)
  set(marked FALSE)
  foreach(line IN LISTS lines)
    if(line MATCHES "^class ([A-Za-z0-9_]+)\\(")
      set(class ${CMAKE_MATCH_1})
    elseif(line MATCHES "^    def (test_[A-Za-z0-9_]+)\\(self" AND class)
      list(APPEND cases ${class}.${CMAKE_MATCH_1})
    elseif(line STREQUAL "@case")
      set(marked TRUE)
    elseif(marked AND line MATCHES "^def ([a-z0-9_]+)\\(")
      list(APPEND cases EndToEnd.test_${CMAKE_MATCH_1})
      set(marked FALSE)
    endif()
  endforeach()
  set(${out} ${cases} PARENT_SCOPE)
endfunction()

# One CTest entry per case: NAME.Class.test_method, running `python3 SCRIPT ARGS... Class.test_method`.
function(quellix_python_tests name script)
  cmake_parse_arguments(PARSE_ARGV 2 arg "" "TIMEOUT" "ARGS;ENVIRONMENT")
  quellix_python_cases(${script} cases)
  if(NOT cases)
    message(FATAL_ERROR "${script}: no test cases found")
  endif()
  # The scripts' own numpy does no linear algebra worth a thread per core, and OpenBLAS would
  # start one in every script; where the programs under test must see a user's environment
  # the scripts take the setting out again.
  set(environment ${arg_ENVIRONMENT} OPENBLAS_NUM_THREADS=1)
  foreach(c IN LISTS cases)
    add_test(NAME ${name}.${c} COMMAND /usr/bin/python3 ${script} ${arg_ARGS} ${c})
    set_tests_properties(${name}.${c} PROPERTIES ENVIRONMENT "${environment}")
    if(arg_TIMEOUT)
      set_tests_properties(${name}.${c} PROPERTIES TIMEOUT ${arg_TIMEOUT})
    endif()
  endforeach()
endfunction()
