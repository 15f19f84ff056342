# The event processing tests and benchmark run against the fake game.
foreach(t test_event_processing test_event_thread bench_event_processing)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
