# The test plug-in module, a module without an entry point, and the paths tests need.
add_library(host_fixture_plugin MODULE ${CMAKE_CURRENT_SOURCE_DIR}/fixture_plugin.cpp)
target_link_libraries(host_fixture_plugin PRIVATE host_api)
set_target_properties(host_fixture_plugin PROPERTIES PREFIX "")
add_library(host_no_entry_module MODULE ${CMAKE_CURRENT_SOURCE_DIR}/no_entry_module.cpp)
set_target_properties(host_no_entry_module PROPERTIES PREFIX "")

foreach(t host_plugin_module_test host_filter_host_test host_filter_host_files_test)
  add_dependencies(${t} host_fixture_plugin host_no_entry_module filter-host)
  target_compile_definitions(${t} PRIVATE
    QO_FIXTURE_PLUGIN="$<TARGET_FILE:host_fixture_plugin>"
    QO_NO_ENTRY_MODULE="$<TARGET_FILE:host_no_entry_module>"
    QO_FILTER_HOST="$<TARGET_FILE:filter-host>"
    QO_TEST_SCRATCH="${CMAKE_CURRENT_BINARY_DIR}/scratch")
endforeach()

# filter-host's messages are about what the real plug-ins ask of a document.
add_dependencies(host_filter_host_test TonalMaskFilter FrequencyEqualizerFilter)
target_compile_definitions(host_filter_host_test PRIVATE
  QO_TONAL_MASK_MODULE="$<TARGET_FILE:TonalMaskFilter>"
  QO_EQUALIZER_MODULE="$<TARGET_FILE:FrequencyEqualizerFilter>")

# A photograph whose profile libpng knows as a slightly broken sRGB one, as cameras and
# editors wrote them for years.
target_compile_definitions(host_filter_host_files_test PRIVATE
  QO_PHOTO_PNG="${PROJECT_SOURCE_DIR}/docs/chelsea.png")
