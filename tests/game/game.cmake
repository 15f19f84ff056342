# The fake game functions: a library for the unit tests of the game access
# layer and for other tests that need a game.
add_library(kx_fake_game STATIC "${CMAKE_CURRENT_LIST_DIR}/fake_game.cpp")
target_include_directories(kx_fake_game PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
# (Windows API only: it needs none of the program's code)

# the tests that run against the fake game
set(kx_fake_game_tests
    test_game_readers test_game_wrappers
    test_game_clock test_event_producers test_producer_rules test_combat_context test_refresh_agent_states
    test_agent_records test_agent_lock_order test_name_tables test_event_text test_game_values)
foreach(t ${kx_fake_game_tests})
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
