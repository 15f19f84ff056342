# The options window's boss list is applied to the fake game's species records.
if(TARGET test_options_window)
  target_link_libraries(test_options_window PRIVATE kx_fake_game)
endif()
