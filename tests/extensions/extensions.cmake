# Test extensions (libraries of ours that the extension host loads) and what
# the extension tests need around them. The fixtures go to a folder of their
# own, so that nothing looking in the test programs' folder finds them; the
# tests copy them under the names each case needs.
set(kx_ext_dir "${CMAKE_CURRENT_LIST_DIR}")
set(kx_ext_fixture_dir "${KX_TEST_DIR}/extension_fixtures")

function(kx_add_fixture_extension name build_text)
  add_library(${name} SHARED ${kx_ext_dir}/fixture_extension.cpp)
  set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${kx_ext_fixture_dir}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}")
  target_compile_definitions(${name} PRIVATE FIXTURE_BUILD="${build_text}")
  target_link_libraries(${name} PRIVATE kx_imgui ${kx_static_link})
endfunction()
# the recording extension, and the same built as its next version (an update)
kx_add_fixture_extension(kx_ext_fixture "fixture 1")
kx_add_fixture_extension(kx_ext_fixture_v2 "fixture 2")

add_library(kx_ext_plain SHARED ${kx_ext_dir}/plain_library.cpp)
set_target_properties(kx_ext_plain PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${kx_ext_fixture_dir}")
target_link_libraries(kx_ext_plain PRIVATE ${kx_static_link})

set(kx_ext_fixture_targets kx_ext_fixture kx_ext_fixture_v2 kx_ext_plain kestrix)

# The extension tests host extensions as the library does: the extension
# interface's entries are exported from the test program, with the journal
# the fixtures write to.
foreach(t test_extension_loading test_extension_update test_extension_exports test_extension_delivery)
  if(TARGET ${t})
    target_sources(${t} PRIVATE "${CMAKE_SOURCE_DIR}/host/dll/own_entries.cpp")
    # a program's exports come from a module-definition file given to the linker
    target_link_options(${t} PRIVATE "${kx_ext_dir}/extension_host.def")
    set_property(TARGET ${t} APPEND PROPERTY LINK_DEPENDS "${kx_ext_dir}/extension_host.def")
    target_link_libraries(${t} PRIVATE ws2_32)
    target_compile_definitions(${t} PRIVATE KX_KESTRIX_DLL="$<TARGET_FILE:kestrix>")
    add_dependencies(${t} ${kx_ext_fixture_targets})
  endif()
endforeach()
if(TARGET bench_extension_delivery)
  add_dependencies(bench_extension_delivery ${kx_ext_fixture_targets})
endif()
