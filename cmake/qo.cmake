# qo_test(NAME SOURCES... LIBS libs...): one GoogleTest program registered with ctest.
function(qo_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main OpenMP::OpenMP_CXX)
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300)
endfunction()

# qo_bench(NAME SOURCES... LIBS libs...): one Google Benchmark program (built only when
# the benchmark library is installed).
function(qo_bench name)
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT benchmark_FOUND)
    return()
  endif()
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark OpenMP::OpenMP_CXX)
endfunction()

# Adds every listed sub-folder.
macro(qo_subdirs)
  foreach(d ${ARGN})
    add_subdirectory(${d})
  endforeach()
endmacro()

# qo_test_dir(LIBS libs...): every *_test.cpp in the current folder becomes one test program
# named after its folder and file, linked with the given libraries.
function(qo_test_dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  file(RELATIVE_PATH rel ${CMAKE_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" prefix "${rel}")
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    qo_test(${prefix}_${stem} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()

# qo_bench_dir(LIBS libs...): every *_bench.cpp in the current folder becomes one benchmark
# program named bench_<file>.
function(qo_bench_dir)
  cmake_parse_arguments(B "" "" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  foreach(src ${srcs})
    get_filename_component(stem ${src} NAME_WE)
    qo_bench(bench_${stem} SOURCES ${src} LIBS ${B_LIBS})
    if(TARGET bench_${stem} AND OpenCV_FOUND)
      target_link_libraries(bench_${stem} PRIVATE ${OpenCV_LIBS})
      target_include_directories(bench_${stem} PRIVATE ${OpenCV_INCLUDE_DIRS})
      target_compile_definitions(bench_${stem} PRIVATE QO_HAVE_OPENCV=1)
    endif()
  endforeach()
endfunction()

# qo_plugin_module(NAME LIBS libs...): a plug-in module exporting only PluginMain, which
# forwards to the frame.
function(qo_plugin_module name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${CMAKE_SOURCE_DIR}/plugin/frame/plugin_main.cpp ${M_SOURCES})
  set_target_properties(${name} PROPERTIES PREFIX "")
  target_link_libraries(${name} PRIVATE ${M_LIBS} OpenMP::OpenMP_CXX
    -Wl,--exclude-libs,ALL -Wl,--no-undefined
    -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/plugin_exports.map)
endfunction()
