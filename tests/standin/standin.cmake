# The stand-in game (standin_game.exe) and the tests that run the add-on in it.
set(standin_dir "${CMAKE_CURRENT_LIST_DIR}")

# kx_add_standin_game(name sites-library): the game, with the game code of
# the sites library given (the full one, or one that lacks a site)
function(kx_add_standin_game name)
  add_executable(${name}
    ${standin_dir}/main.cpp
    ${standin_dir}/standin_entry.cpp
    ${standin_dir}/standin_png.cpp
    ${standin_dir}/standin_screen.cpp
    ${standin_dir}/standin_site_calls.cpp
    ${standin_dir}/standin_symbols.cpp
    ${standin_dir}/standin_tail.cpp)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
  target_include_directories(${name} PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
  # the tail section goes last, so the image ends with a writable page
  target_link_options(${name} PRIVATE "-Wl,-T,${standin_dir}/standin_tail.ld")
  set_property(TARGET ${name} APPEND PROPERTY LINK_DEPENDS "${standin_dir}/standin_tail.ld")
  target_link_libraries(${name} PRIVATE user32 gdi32 shell32 uuid ${kx_static_link})
endfunction()
kx_add_standin_game(standin_game)
kx_add_standin_game(standin_game_no_frame)
# the same game importing d3d11.dll, as most games do: the library in the
# game folder then loads with the program, before its main routine runs
kx_add_standin_game(standin_game_imports)
target_compile_definitions(standin_game_imports PRIVATE STANDIN_IMPORTS_D3D11=1)
target_link_libraries(standin_game_imports PRIVATE d3d11)

# the game code the add-on hooks and the game functions it calls, once their
# libraries are part of the build (checked after every fragment is read)
function(kx_link_standin_game_code)
  foreach(pair "standin_game:kx_standin_sites" "standin_game_no_frame:kx_standin_sites_no_frame"
               "standin_game_imports:kx_standin_sites")
    string(REPLACE ":" ";" pair "${pair}")
    list(GET pair 0 game)
    list(GET pair 1 sites)
    if(TARGET ${sites})
      # whole: every site is in the image, whether or not the program calls it
      target_link_libraries(${game} PRIVATE -Wl,--whole-archive ${sites} -Wl,--no-whole-archive)
      target_compile_definitions(${game} PRIVATE STANDIN_HAS_SITES=1)
    endif()
    if(TARGET kx_fake_game)
      target_link_libraries(${game} PRIVATE kx_fake_game)
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL kx_link_standin_game_code)

# a chain-loaded library for the proxy tests (copied in as d3d11_chainload.dll
# or dxgi_chainload.dll)
add_library(standin_chainload SHARED ${standin_dir}/standin_chainload.cpp ${standin_dir}/standin_chainload.def)
set_target_properties(standin_chainload PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(standin_chainload PRIVATE ${kx_static_link})

# the runs of the stand-in with the add-on, as a player's game takes it
kx_add_test(test_standin ${standin_dir}/test_standin.cpp ${standin_dir}/standin_png.cpp
            ${standin_dir}/standin_screen.cpp LIBS windowscodecs ole32)
add_dependencies(test_standin standin_game standin_game_imports standin_chainload kestrix)

# the add-on's signature scan over the stand-in's image
kx_add_test(test_standin_image ${standin_dir}/test_standin_image.cpp ${standin_dir}/standin_symbols.cpp)
add_dependencies(test_standin_image standin_game standin_game_no_frame)
