# The stand-in game (standin_game.exe) and the tests that run the add-on in it.
set(standin_dir "${CMAKE_CURRENT_LIST_DIR}")

# kx_add_standin_game(name sites-library): the game, with the game code of
# the sites library given (the full one, or one that lacks a site) linked in
# whole, so every site is in the image whether or not the program calls it
function(kx_add_standin_game name sites)
  add_executable(${name}
    ${standin_dir}/main.cpp
    ${standin_dir}/standin_area_buffs.cpp
    ${standin_dir}/standin_area_stats.cpp
    ${standin_dir}/standin_crash.cpp
    ${standin_dir}/standin_entry.cpp
    ${standin_dir}/standin_extensions.cpp
    ${standin_dir}/standin_graph_drag.cpp
    ${standin_dir}/standin_input.cpp
    ${standin_dir}/standin_measure.cpp
    ${standin_dir}/standin_png.cpp
    ${standin_dir}/standin_screen.cpp
    ${standin_dir}/standin_tail.cpp
    ${standin_dir}/standin_update.cpp
    ${standin_dir}/standin_windows.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  # the tail section goes last, so the image ends with a writable page
  target_link_options(${name} PRIVATE "-Wl,-T,${standin_dir}/standin_tail.ld")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${standin_dir}/standin_tail.ld")
  target_link_libraries(${name} PRIVATE -Wl,--whole-archive ${sites} -Wl,--no-whole-archive kx_loader_kit kx_zip
                        user32 gdi32 shell32 uuid ${kx_static_link})
endfunction()
kx_add_standin_game(standin_game kx_standin_sites)
kx_add_standin_game(standin_game_no_frame kx_standin_sites_no_frame)
# the same game importing d3d11.dll, as most games do: the library in the
# game folder then loads with the program, before its main routine runs
kx_add_standin_game(standin_game_imports kx_standin_sites)
target_compile_definitions(standin_game_imports PRIVATE STANDIN_IMPORTS_D3D11=1)
target_link_libraries(standin_game_imports PRIVATE d3d11)

# a chain-loaded library for the proxy tests (copied in as d3d11_chainload.dll
# or dxgi_chainload.dll)
add_library(standin_chainload SHARED ${standin_dir}/standin_chainload.cpp ${standin_dir}/standin_chainload.def)
set_target_properties(standin_chainload PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(standin_chainload PRIVATE ${kx_static_link})

# the runs of the stand-in with the add-on, as a player's game takes it
kx_add_test(test_standin ${standin_dir}/test_standin.cpp ${standin_dir}/standin_png.cpp
            ${standin_dir}/standin_screen.cpp LIBS kx_loader_kit windowscodecs ole32)
add_dependencies(test_standin standin_game standin_game_imports standin_chainload kestrix)
# the test extension one run hands to the add-on
if(TARGET kx_ext_fixture)
  add_dependencies(test_standin kx_ext_fixture)
endif()

# the add-on's signature scan over the stand-in's image
kx_add_test(test_standin_image ${standin_dir}/test_standin_image.cpp LIBS kx_loader_kit)
add_dependencies(test_standin_image standin_game standin_game_no_frame)

# the start-up benchmark runs the stand-in with the add-on
if(TARGET bench_startup)
  add_dependencies(bench_startup standin_game kestrix)
endif()

# the scripted fight, with the combat log the add-on saves read back
kx_add_test(test_standin_fight ${standin_dir}/test_standin_fight.cpp LIBS kx_loader_kit)
add_dependencies(test_standin_fight standin_game kestrix)

# the fight benchmark runs the stand-in with the add-on
if(TARGET bench_fight)
  add_dependencies(bench_fight standin_game kestrix)
endif()

# the area stats benchmark runs the stand-in with the add-on too
if(TARGET bench_area_stats)
  add_dependencies(bench_area_stats standin_game kestrix)
endif()
