# The worker and condition tests run against the fake game.
foreach(t test_worker_passes test_worker_threads test_worker_pacing test_condition_tests)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE kx_fake_game)
  endif()
endforeach()
if(TARGET bench_worker_passes)
  target_link_libraries(bench_worker_passes PRIVATE kx_fake_game)
endif()
