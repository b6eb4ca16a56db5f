# The number-box check refuses a tree that makes plain spin boxes, naming each
# line, and leaves pointers, signals, comments and the box's own files alone.
# Usage: cmake -DCHECK=<check_number_boxes.cmake> -DFIXTURE=<tests/data/number_boxes_bad> -P ...
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${FIXTURE}/src -P ${CHECK}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with plain spin boxes:\n${_out}${_err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_err}")
foreach(e "views/stray_boxes.cpp:4: a plain QSpinBox"
          "views/stray_boxes.cpp:5: a plain QDoubleSpinBox"
          "views/stray_boxes.cpp:6: a plain QSpinBox"
          "views/stray_boxes.cpp:7: a plain QDoubleSpinBox"
          "views/stray_boxes.cpp:8: a plain QSpinBox"
          "views/stray_boxes.cpp:9: a plain QDoubleSpinBox")
  string(FIND "${_text}" "${e}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the check did not name: ${e}\n${_text}")
  endif()
endforeach()
foreach(n 1 2 3 10 11 12 13 14 15 16 17)
  string(FIND "${_text}" "views/stray_boxes.cpp:${n}:" _at)
  if(_at GREATER_EQUAL 0)
    message(FATAL_ERROR "the check took an allowed line ${n} for a plain box:\n${_text}")
  endif()
endforeach()
string(FIND "${_text}" "number_field.cpp" _at)
if(_at GREATER_EQUAL 0)
  message(FATAL_ERROR "the check refused the box's own file:\n${_text}")
endif()
message(STATUS "number-box check: every plain spin box named, the allowed lines left alone")
