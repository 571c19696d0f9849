# One library target per source folder: every .cpp of src/<folder> goes into
# routeserver_<folder>, so adding a file needs no edit here.
function(routeserver_folder_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  add_library(routeserver_${folder} STATIC ${sources})
  target_include_directories(routeserver_${folder} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(routeserver_${folder} PUBLIC ${ARG_DEPS})
endfunction()

# One test binary per mirrored folder of tests/: tests/<folder>/*.cpp.
function(routeserver_folder_tests folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${folder}_tests ${sources})
  target_include_directories(${folder}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 120)
endfunction()
