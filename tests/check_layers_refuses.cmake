# The layer check refuses a tree with upward includes, naming each, and notes
# whose layer map has drifted from its lists.
# Usage: cmake -DCHECK=<check_layers.cmake> -DFIXTURE=<tests/data/layers_bad> -P ...
execute_process(COMMAND ${CMAKE_COMMAND} -DSRC=${FIXTURE}/src -P ${CHECK}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
if(_rc EQUAL 0)
  message(FATAL_ERROR "the check passed a tree with upward includes:\n${_out}${_err}")
endif()
string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_err}")
foreach(e "reads_up.h: terrain includes \"analysis/detection_engine.h\""
          "reads_up.h: terrain includes <QtWidgets/...>"
          "reads_window.cpp: views include \"window/desk_shell.h\""
          "reads_window.cpp: views include \"managers/live_feeds.h\""
          "tool_reads_up.cpp: ai_agent includes \"window/desk_shell_startup.h\""
          "tool_reads_up.cpp: ai_agent includes \"views/doc_viewer.h\""
          "tool_reads_up.cpp: ai_agent includes \"managers/zone_alert_control.h\""
          "reads_window.cpp: views include \"../managers/assistant_hub.h\""
          "tool_reads_up.cpp: ai_agent includes \"../window/desk_shell.h\""
          "reads_window.cpp: views include <window/desk_shell.h>"
          "tool_reads_up.cpp: ai_agent includes <managers/zone_alert_control.h>"
          "reads_window_angled.h: utils includes <window/desk_shell.h>"
          # every spelling of an include that compiles
          "include_spellings.h: utils includes <./window/dot_angled.h>"
          "include_spellings.h: utils includes <../src/window/up_and_back.h>"
          "include_spellings.h: utils includes \"./window/quoted_dot.h\""
          "include_spellings.h: utils includes \"window/after_comment.h\""
          "include_spellings.h: utils includes <window/after_comment_angled.h>"
          "include_spellings.h: utils includes \"window/comment_in_directive.h\""
          "include_spellings.h: utils includes what the check cannot read: #include WINDOW_HEADER"
          "include_spellings.h: utils includes \"window/continued.h\""
          "include_spellings.h: utils includes \"window/split_word.h\""
          "include_spellings.h: utils includes <window/next.h>"
          "include_spellings.h: utils includes \"window/imported.h\""
          "include_spellings.h: utils includes \"window/digraph.h\""
          "include_spellings.h: utils includes \"window/after_long_comment.h\""
          "include_spellings.h: utils includes what the check cannot read: #include /* a comment left open")
  string(FIND "${_text}" "${e}" _at)
  if(_at LESS 0)
    message(FATAL_ERROR "the check did not name: ${e}\n${_text}")
  endif()
endforeach()
foreach(e "fine.h" "fine_here.h" "live_feed_host.h" "tool_host.h" "../ai_agent/" "<utils/values.h>" "<vector>" "<QString>"
          "utils/values.h\"" "in_line_comment.h" "in_block.h" "in_text.h")
  string(FIND "${_text}" "${e}" _at)
  if(_at GREATER_EQUAL 0)
    message(FATAL_ERROR "the check took an allowed include for a fault: ${e}\n${_text}")
  endif()
endforeach()

execute_process(COMMAND ${CMAKE_COMMAND} -DDOC=${FIXTURE}/ARCHITECTURE.md -P ${CHECK}
                RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
# CMake wraps a long message at column 80, so the words may span lines
string(REGEX REPLACE "[ \t\r\n]+" " " _text "${_err}")
string(FIND "${_text}" "the layer map differs" _at)
if(_rc EQUAL 0 OR _at LESS 0)
  message(FATAL_ERROR "the check passed a layer map that has drifted:\n${_out}${_err}")
endif()
message(STATUS "layer check: every upward include named, the drifted map refused")
