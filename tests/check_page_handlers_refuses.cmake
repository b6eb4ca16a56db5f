# The page-door check refuses a page that breaks each of its rules, naming
# where. Usage: cmake -DCHECK=<check_page_handlers.cmake> -DFIXTURE=<bad assets> -P ...
execute_process(COMMAND ${CMAKE_COMMAND} -DASSETS=${FIXTURE} -P ${CHECK}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the check passed a page that breaks its rules:\n${_out}${_err}")
endif()
# The check's message is wrapped: compare without line breaks and indents.
string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_err}")
set(_expected
  "js/tracks.js:2: a second event handler on the canvas"
  "js/tracks.js:3: a global set outside page.js"
  "js/late.js:1: a global set outside page.js"
  "loads <script src=\"js/page.js\">;<script src=\"js/tracks.js\">"
  "js/tracks.js is listed twice"
  "js/gone.js is listed but missing"
  "js/late.js is not in the load list")
foreach(e IN LISTS _expected)
  string(FIND "${_text}" "${e}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the check did not name: ${e}\n${_text}")
  endif()
endforeach()
foreach(e "tracks.js:4" "tracks.js:5")
  string(FIND "${_text}" "${e}" _at)
  if(_at GREATER_EQUAL 0)
    message(FATAL_ERROR "the check took a comparison or a comment for a fault: ${e}\n${_text}")
  endif()
endforeach()
message(STATUS "page-door check: every broken rule named")
