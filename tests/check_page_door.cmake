# The window talks to the globe page only through PageApi: no script text is
# written outside src/views/page_api.cpp. Fails on a run_js / host_run_js
# handed a literal or a text built on the spot, and on a string literal that
# reads as page script (a guarded page call, ZEF state, the viewer, Cesium).
# Run by CTest as "check_page_door".
# Usage: cmake -DSRC=<src folder> [-DONLY=<one file in it>] -P check_page_door.cmake
set(_door "${SRC}/views/page_api.cpp")

# A call of the page road whose argument is a script made right there.
set(_call_re "(host_)?run_js\\([ \t]*(\"|QString|QStringLiteral|q\\(|qs\\(|std::string)")
# Page-script text inside a string literal: an even number of quotes, an
# opening one, then the script inside it.
set(_in_literal "^([^\"]*\"[^\"]*\")*[^\"]*\"[^\"]*")
set(_script "([A-Za-z_][A-Za-z0-9_]*[ \t]*&&[ \t]*[A-Za-z_][A-Za-z0-9_.]*\\(|if[ \t]*\\([ \t]*window\\.|window\\.[A-Za-z_$][A-Za-z0-9_$.]*[ \t]*(&&|\\(|=)|typeof[ \t]+window\\.|ZEF(_Draw|_Measure)?\\.[A-Za-z_]|Cesium\\.)")

set(_faults "")
if(ONLY)
  set(_files ${SRC}/${ONLY})
else()
  file(GLOB_RECURSE _files ${SRC}/*.h ${SRC}/*.cpp)
endif()
foreach(f ${_files})
  if(f STREQUAL _door)
    continue()
  endif()
  file(READ ${f} _text)
  # One list element per line: list separators and brackets out of the way,
  # escaped quotes and quote characters out of the quote count.
  string(REPLACE ";" "<sc>" _text "${_text}")
  string(REPLACE "[" "<lb>" _text "${_text}")
  string(REPLACE "]" "<rb>" _text "${_text}")
  string(REPLACE "\\\\" "<bs>" _text "${_text}")
  string(REPLACE "\\\"" "<q>" _text "${_text}")
  string(REPLACE "'\"'" "<cq>" _text "${_text}")
  string(REPLACE "\n" ";" _lines "${_text}")
  set(_n 0)
  foreach(line IN LISTS _lines)
    math(EXPR _n "${_n} + 1")
    # Comments say what a page call does; they send nothing.
    string(REGEX REPLACE "^[ \t]*//.*$" "" _code "${line}")
    set(_why "")
    if(_code MATCHES "${_call_re}")
      set(_why "a script handed to run_js")
    elseif(_code MATCHES "${_in_literal}${_script}")
      set(_why "page-script text")
    endif()
    if(_why)
      string(STRIP "${_code}" _shown)
      list(APPEND _faults "${f}:${_n}: ${_why} outside the page door: ${_shown}")
    endif()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n" _text)
  message(FATAL_ERROR "Page door broken (add a method to PageApi instead):\n${_text}")
endif()
message(STATUS "page door: every page script is written in views/page_api.cpp")
