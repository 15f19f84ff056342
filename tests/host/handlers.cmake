# The hook handler, game message and game tick tests run against the fake game.
foreach(t test_hook_handlers test_game_messages test_game_tick)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
