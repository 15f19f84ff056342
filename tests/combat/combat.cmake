# The combat tests and the producer benchmark run against the fake game.
foreach(t test_event_producers test_producer_rules test_combat_context test_refresh_agent_states)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
