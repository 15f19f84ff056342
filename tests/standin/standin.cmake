# The stand-in game (standin_game.exe) and the tests that run the add-on in it.
set(standin_dir "${CMAKE_CURRENT_LIST_DIR}")

add_executable(standin_game
  ${standin_dir}/main.cpp
  ${standin_dir}/standin_entry.cpp
  ${standin_dir}/standin_png.cpp
  ${standin_dir}/standin_screen.cpp
  ${standin_dir}/standin_site_calls.cpp
  ${standin_dir}/standin_tail.cpp)
set_target_properties(standin_game PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_include_directories(standin_game PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
# the tail section goes last, so the image ends with a writable page
target_link_options(standin_game PRIVATE "-Wl,-T,${standin_dir}/standin_tail.ld")
set_property(TARGET standin_game APPEND PROPERTY LINK_DEPENDS "${standin_dir}/standin_tail.ld")
target_link_libraries(standin_game PRIVATE user32 gdi32 shell32 uuid ${kx_static_link})
