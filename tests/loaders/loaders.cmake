# Loader harnesses: programs that bring kestrix.dll into a process the way the
# game and the two outside add-on loaders do, and a chain-loaded test library.
# They import no Direct3D library, so every Direct3D entry they reach comes
# through the module they chose to load.
set(kx_loaders_dir "${CMAKE_CURRENT_LIST_DIR}")

# what a program that loads kestrix needs: the two outside loaders, a look at
# the library's start state (through the symbol table of a module's file), a
# Direct3D 11 device check and harness output
add_library(kx_loader_kit STATIC ${kx_loaders_dir}/kestrix_probe.cpp ${kx_loaders_dir}/image_symbols.cpp
            ${kx_loaders_dir}/harness_common.cpp ${kx_loaders_dir}/d3d_check.cpp
            ${kx_loaders_dir}/outside_loaders.cpp)
target_include_directories(kx_loader_kit PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(kx_loader_kit PUBLIC user32)

foreach(harness proxy_harness loader_a loader_b)
  add_executable(${harness} ${kx_loaders_dir}/${harness}.cpp)
  set_target_properties(${harness} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
  target_link_libraries(${harness} PRIVATE kx_loader_kit ${kx_static_link})
endforeach()

add_library(chain_test SHARED ${kx_loaders_dir}/chain_test.cpp)
set_target_properties(chain_test PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(chain_test PRIVATE ${kx_static_link})

# the tests that run the harnesses find them and the product here
set(kx_loader_targets kestrix proxy_harness loader_a loader_b chain_test)
foreach(t test_proxy_modes test_proxy_exports)
  if(TARGET ${t})
    add_dependencies(${t} ${kx_loader_targets})
    target_compile_definitions(${t} PRIVATE KX_KESTRIX_DLL="$<TARGET_FILE:kestrix>")
  endif()
endforeach()
# the start run inside a test program needs the library's own entries
if(TARGET test_proxy_start)
  target_sources(test_proxy_start PRIVATE "${CMAKE_SOURCE_DIR}/host/dll/proxy_entries.cpp"
                 "${CMAKE_SOURCE_DIR}/host/dll/forward_stubs.cpp")
  # a library of the tests' own put in the dxgi slot
  add_dependencies(test_proxy_start chain_test)
endif()
