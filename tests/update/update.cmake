# The self-update tests' programs: the game the replace-and-restart ends and
# starts again, and a stand-in for a downloaded build that records how the
# update window launched it.
set(kx_update_dir "${CMAKE_CURRENT_LIST_DIR}")

add_executable(update_game ${kx_update_dir}/update_game.cpp)
set_target_properties(update_game PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_options(update_game PRIVATE -municode)
target_link_libraries(update_game PRIVATE ${kx_static_link})

add_library(record_update SHARED ${kx_update_dir}/record_update.cpp)
set_target_properties(record_update PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(record_update PRIVATE ${kx_static_link})

foreach(t test_version_check test_update_window test_close_and_update)
  if(TARGET ${t})
    target_compile_definitions(${t} PRIVATE KX_KESTRIX_DLL="$<TARGET_FILE:kestrix>")
    add_dependencies(${t} kestrix update_game record_update kx_version_test)
  endif()
endforeach()
if(TARGET test_version_check)
  target_link_libraries(test_version_check PRIVATE ws2_32)
endif()
if(TARGET test_update_window)
  target_link_libraries(test_update_window PRIVATE ws2_32)
endif()

# the self-update in the running add-on, in the stand-in game
if(TARGET test_standin_update)
  target_compile_definitions(test_standin_update PRIVATE KX_KESTRIX_DLL="$<TARGET_FILE:kestrix>")
  target_link_libraries(test_standin_update PRIVATE ws2_32)
  add_dependencies(test_standin_update kestrix standin_game)
endif()
