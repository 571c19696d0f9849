# Writes a .cpp that holds every file of a folder as a byte array, served by
# the console from the binary. Run as:
#   cmake -DROOT=<folder> -DOUT=<file.cpp> -P EmbedFiles.cmake
if(NOT ROOT OR NOT OUT)
  message(FATAL_ERROR "EmbedFiles: pass -DROOT=<folder> -DOUT=<file.cpp>")
endif()

file(GLOB files RELATIVE ${ROOT} ${ROOT}/*)
list(SORT files)
set(arrays "")
set(entries "")
set(index 0)
foreach(name IN LISTS files)
  if(IS_DIRECTORY ${ROOT}/${name})
    continue()
  endif()
  file(READ ${ROOT}/${name} hex HEX)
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
