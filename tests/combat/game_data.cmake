# The game-data tests (skill table, skill facts, attributes, buff tracking,
# agent polling) run against the fake game.
foreach(t test_skill_table test_skill_facts test_attributes test_buff_tracking test_agent_polling bench_agent_polling)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
