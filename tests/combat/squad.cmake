# The statistics, squad combat, segment and history tests run against the
# fake game.
foreach(t test_agent_statistics test_squad_combat test_fight_segments test_fight_history test_log_agents)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
