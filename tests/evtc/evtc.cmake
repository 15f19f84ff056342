# The log writer, log saving and encounter-mode tests run against the fake
# game.
foreach(t test_log_writer test_log_saving test_encounter_modes test_map_log_handover)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
