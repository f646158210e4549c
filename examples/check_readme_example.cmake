# cmake -DREADME=... -DEXAMPLE=... -P check_readme_example.cmake
# Fails unless the README's ```cpp block that opens with the example's first
# line equals the example file.
file(READ ${README} readme)
file(READ ${EXAMPLE} example)
string(FIND "${example}" "\n" eol)
string(SUBSTRING "${example}" 0 ${eol} first)
string(FIND "${readme}" "```cpp\n${first}\n" start)
if(start EQUAL -1)
  message(FATAL_ERROR "${README} has no ```cpp block opening with the first line of ${EXAMPLE}")
endif()
math(EXPR start "${start} + 7")
string(SUBSTRING "${readme}" ${start} -1 rest)
string(FIND "${rest}" "\n```" stop)
math(EXPR stop "${stop} + 1")
string(SUBSTRING "${rest}" 0 ${stop} block)
if(NOT block STREQUAL example)
  message(FATAL_ERROR "The README's code block differs from ${EXAMPLE}; keep the two identical")
endif()
