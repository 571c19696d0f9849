# Fails when a source file under src/ includes a header of a layer above its
# own. Run as: cmake -DSRC=<repo>/src -P CheckLayers.cmake
#
# The layers, lowest first; a folder may include its own headers and those of
# the folders before it. A new folder must be placed here before it builds.
set(layers runtime packet records net core players peers script console app)

if(NOT SRC)
  message(FATAL_ERROR "CheckLayers: pass -DSRC=<repo>/src")
endif()

file(GLOB folders RELATIVE ${SRC} ${SRC}/*)
set(climbs "")
foreach(folder IN LISTS folders)
  if(NOT IS_DIRECTORY ${SRC}/${folder})
    continue()
  endif()
  list(FIND layers ${folder} rank)
  if(rank EQUAL -1)
    string(APPEND climbs "\n  src/${folder}/ is in no layer")
    continue()
  endif()
  file(GLOB_RECURSE sources ${SRC}/${folder}/*.h ${SRC}/${folder}/*.cpp)
  foreach(source IN LISTS sources)
    file(STRINGS ${source} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[A-Za-z_]+/")
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^[^\"]*\"([A-Za-z_]+)/.*$" "\\1" target "${line}")
      list(FIND layers ${target} targetRank)
      if(targetRank GREATER rank)
        file(RELATIVE_PATH shown ${SRC}/.. ${source})
        string(APPEND climbs "\n  ${shown}: ${line}")
      endif()
    endforeach()
  endforeach()
endforeach()

if(climbs)
  message(FATAL_ERROR "Includes that climb a layer (${layers}):${climbs}")
endif()
message(STATUS "Every include under src/ points down the layers.")
