# Every number a user types goes through the program's number box: no plain
# QSpinBox or QDoubleSpinBox is made in src outside views/number_field (a new
# one, one on the stack or as a member, a class built on one). Pointers to
# them, their signals and the box's own files are fine.
# Run by CTest as "check_number_boxes" and by the build.
# Usage: cmake -DSRC=<src folder> -P check_number_boxes.cmake
cmake_minimum_required(VERSION 3.25)
set(_boxes "(QSpinBox|QDoubleSpinBox)")
set(_end "([^A-Za-z0-9_]|$)")
set(_made_re
    "new[ \t]+${_boxes}${_end}"
    "make_(unique|shared)<[ \t]*${_boxes}[ \t]*>"
    "(public|protected|private)[ \t]+${_boxes}${_end}"
    "(^|[^A-Za-z0-9_:<>*&])${_boxes}[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*[({=]"
    "(^|[^A-Za-z0-9_:<>*&])${_boxes}[ \t]+[A-Za-z_][A-Za-z0-9_]*[ \t]*<sc>")

get_filename_component(SRC "${SRC}" ABSOLUTE)
set(_faults "")
file(GLOB_RECURSE _files RELATIVE ${SRC} ${SRC}/*.h ${SRC}/*.cpp)
list(SORT _files)
foreach(rel ${_files})
  if(rel STREQUAL "views/number_field.h" OR rel STREQUAL "views/number_field.cpp")
    continue()
  endif()
  file(READ ${SRC}/${rel} _text)
  # One list element per line, list separators and brackets out of the way.
  string(REPLACE ";" "<sc>" _text "${_text}")
  string(REPLACE "[" "<lb>" _text "${_text}")
  string(REPLACE "]" "<rb>" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_n 0)
  foreach(line IN LISTS _lines)
    math(EXPR _n "${_n} + 1")
    # Comments may name the class; they make nothing.
    string(REGEX REPLACE "//.*$" "" _code "${line}")
    if(_code MATCHES "^[ \t]*(\\*|/\\*)")
      continue()
    endif()
    foreach(re IN LISTS _made_re)
      if(_code MATCHES "${re}")
        string(REGEX MATCH "${_boxes}" _which "${_code}")
        string(STRIP "${_code}" _shown)
        string(REPLACE "<sc>" "" _shown "${_shown}")
        string(REPLACE "<lb>" "[" _shown "${_shown}")
        string(REPLACE "<rb>" "]" _shown "${_shown}")
        list(APPEND _faults "${rel}:${_n}: a plain ${_which} made outside number_field (use number_field::SayiKutusu or TamSayiKutusu): ${_shown}")
        break()
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  string(REPLACE ";" "\n  " _list "${_faults}")
  message(FATAL_ERROR "number boxes: a typed number must go through the program's number box:\n  ${_list}")
endif()
message(STATUS "number boxes: every spin box in ${SRC} is the program's own")
