cmake_policy(SET CMP0057 NEW)
# Each layer includes only itself and the layers below it; below the window no
# widget, web engine, chart or GUI header. Run by CTest as "check_layers".
# Usage: cmake -DSRC=<src folder> -P check_layers.cmake
set(_layers utils terrain analysis server)
set(_allowed_utils "config.h;utils/")
set(_allowed_terrain "config.h;utils/;terrain/")
set(_allowed_analysis "config.h;utils/;terrain/;analysis/")
set(_allowed_server "config.h;utils/;server/")
set(_qt_forbidden "QtGui|QtWidgets|QtWebEngineCore|QtWebEngineWidgets|QtWebChannel|QtCharts|QtSvg|QtMultimedia|QtMultimediaWidgets")

set(_faults "")
foreach(layer ${_layers})
  file(GLOB_RECURSE _files ${SRC}/${layer}/*.h ${SRC}/${layer}/*.cpp)
  if(layer STREQUAL "utils")
    list(APPEND _files ${SRC}/config.h ${SRC}/config.cpp)
  endif()
  foreach(f ${_files})
    file(STRINGS ${f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
    foreach(line ${_incs})
      if(line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        set(inc ${CMAKE_MATCH_1})
        if(inc MATCHES "\\.moc$" OR NOT inc MATCHES "/" AND NOT inc STREQUAL "config.h")
          # moc output, or a file beside this one
          continue()
        endif()
        set(_ok FALSE)
        foreach(prefix ${_allowed_${layer}})
          string(FIND "${inc}" "${prefix}" _pos)
          if(_pos EQUAL 0)
            set(_ok TRUE)
          endif()
        endforeach()
        if(NOT _ok)
          list(APPEND _faults "${f}: ${layer} includes \"${inc}\"")
        endif()
      elseif(line MATCHES "#[ \t]*include[ \t]*<(${_qt_forbidden})/")
        list(APPEND _faults "${f}: ${layer} includes <${CMAKE_MATCH_1}/...>")
      elseif(line MATCHES "#[ \t]*include[ \t]*<(QWidget|QApplication|QWebEngine[A-Za-z]*|QWebChannel|QChart[A-Za-z]*|QColor|QImage|QPixmap|QPainter)>")
        list(APPEND _faults "${f}: ${layer} includes <${CMAKE_MATCH_1}>")
      endif()
    endforeach()
  endforeach()
endforeach()

# Above the layers: views never include the window or the managers (they reach the
# window through narrow host interfaces such as views/live_feed_host.h); managers
# never include a view's internals (a views header kept for that view's own files).
set(_view_forbidden "window/;managers/")
# Ties that still run upward, each to be cut: "file|include".
set(_view_known
  "views/alert_log_view.cpp|managers/alert_log_control.h"
  "views/zone_alert_view.cpp|managers/zone_alert_control.h"
  "views/course_panel.h|window/page_api.h"
  "views/overlay_panel.h|window/page_api.h"
  "views/place_finder.h|window/page_api.h"
  "views/place_finder.cpp|window/admin_location.h"
  "views/place_finder.cpp|window/desk_shell.h")
set(_view_internals "views/surveillance_panel_read.h")
foreach(group views managers)
  file(GLOB _files ${SRC}/${group}/*.h ${SRC}/${group}/*.cpp)
  foreach(f ${_files})
    file(RELATIVE_PATH _rel ${SRC} ${f})
    file(STRINGS ${f} _incs REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${_incs})
      if(NOT line MATCHES "#[ \t]*include[ \t]*\"([^\"]+)\"")
        continue()
      endif()
      set(inc ${CMAKE_MATCH_1})
      if(group STREQUAL "views")
        foreach(prefix ${_view_forbidden})
          string(FIND "${inc}" "${prefix}" _pos)
          if(_pos EQUAL 0 AND NOT "${_rel}|${inc}" IN_LIST _view_known)
            list(APPEND _faults "${f}: views include \"${inc}\"")
          endif()
        endforeach()
      elseif(inc IN_LIST _view_internals OR inc MATCHES "^views/.*_internal\\.h$")
        list(APPEND _faults "${f}: managers include the view internal \"${inc}\"")
      endif()
    endforeach()
  endforeach()
endforeach()

if(_faults)
  list(JOIN _faults "\n" _text)
  message(FATAL_ERROR "Layer rule broken:\n${_text}")
endif()
message(STATUS "layers: every include points down")
