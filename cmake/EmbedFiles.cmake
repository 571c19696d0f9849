# Writes a .cpp that holds every file of a folder as a byte array, served by
# the console from the binary, and the EXTRA files (a ;-list, served by their
# own names) beside them. Run as:
#   cmake -DROOT=<folder> -DOUT=<file.cpp> [-DEXTRA=<file>;...] -P EmbedFiles.cmake
if(NOT ROOT OR NOT OUT)
  message(FATAL_ERROR "EmbedFiles: pass -DROOT=<folder> -DOUT=<file.cpp>")
endif()

file(GLOB files ${ROOT}/*)
list(SORT files)
list(APPEND files ${EXTRA})
set(arrays "")
set(entries "")
set(index 0)
foreach(path IN LISTS files)
  if(IS_DIRECTORY ${path})
    continue()
  endif()
  get_filename_component(name ${path} NAME)
  file(READ ${path} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  # A trailing 0 keeps an empty file a valid array; it is not part of the data.
  string(APPEND arrays "const unsigned char kFile${index}[] = {${bytes}0};\n")
  string(APPEND entries "    {\"${name}\", {reinterpret_cast<const char*>(kFile${index}), ${size}}},\n")
  math(EXPR index "${index} + 1")
endforeach()

set(text "// Generated from ${ROOT} by cmake/EmbedFiles.cmake; do not edit.\n#include \"console/ConsoleAssets.h\"\n\nnamespace MMORPG {\nnamespace {\n${arrays}const ConsoleAsset kAssets[] = {\n${entries}};\n}  // namespace\n\nstd::span<const ConsoleAsset> ConsoleAssets() { return kAssets; }\n\n}  // namespace MMORPG\n")
# Unchanged content keeps the file's time, so nothing rebuilds for nothing.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
