# kx_version_test.dll: a library with a version resource for the tests of the
# file information (version number, entry section).
set(kx_version_rc "${CMAKE_CURRENT_LIST_DIR}/version_dll.rc")
set(kx_version_res "${CMAKE_CURRENT_BINARY_DIR}/version_dll_rc.o")
add_custom_command(OUTPUT "${kx_version_res}"
                   COMMAND ${CMAKE_RC_COMPILER} -O coff -i "${kx_version_rc}" -o "${kx_version_res}"
                   DEPENDS "${kx_version_rc}" VERBATIM)
set_source_files_properties("${kx_version_res}" PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
add_library(kx_version_test SHARED "${CMAKE_CURRENT_LIST_DIR}/version_dll.cpp" "${kx_version_res}")
set_target_properties(kx_version_test PROPERTIES PREFIX "" OUTPUT_NAME kx_version_test
                      RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(kx_version_test PRIVATE ${kx_static_link})
add_dependencies(test_build_info kx_version_test)
