# One library target per source folder: every .cpp of src/<folder> goes into
# routeserver_<folder>, so adding a file needs no edit here.
function(routeserver_folder_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp)
  if(NOT sources)  # a folder that holds headers only (so far)
    add_library(routeserver_${folder} INTERFACE)
    target_include_directories(routeserver_${folder} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(routeserver_${folder} INTERFACE ${ARG_DEPS})
    return()
  endif()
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
  target_link_libraries(${folder}_tests PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main)
  set(environment "")
  if(ROUTESERVER_ASAN)
    # The embedded interpreter's own allocator keeps objects in mmap'd arenas,
    # which the leak checker does not scan: every block they point to would be
    # reported as leaked. Through malloc its object graph is seen whole.
    set(environment PYTHONMALLOC=malloc)
  endif()
  # Labelled by folder, so a stage can run some folders only (ctest -L).
  gtest_discover_tests(${folder}_tests DISCOVERY_TIMEOUT 60
                       PROPERTIES TIMEOUT 120 LABELS ${folder} ENVIRONMENT "${environment}")
endfunction()
