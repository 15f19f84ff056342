# The stand-in game's signature sites (kx_standin_sites, linked by the
# stand-in program), the images the scan verifier searches, the verifier and
# the scan benchmark.
enable_language(ASM)

set(kx_sites_dir "${CMAKE_SOURCE_DIR}/tests/standin")
file(GLOB kx_sites_sources CONFIGURE_DEPENDS "${kx_sites_dir}/sites_*.S" "${kx_sites_dir}/sites_*.cpp")

add_library(kx_standin_sites STATIC ${kx_sites_sources})
target_include_directories(kx_standin_sites PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(kx_standin_sites PUBLIC winmm)

# the same game built without the frame-start site's signature
add_library(kx_standin_sites_no_frame STATIC ${kx_sites_sources})
target_include_directories(kx_standin_sites_no_frame PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
target_compile_definitions(kx_standin_sites_no_frame PRIVATE STANDIN_WITHOUT_FRAME_SITE)
target_link_libraries(kx_standin_sites_no_frame PUBLIC winmm)

# The sites as images of their own (nothing else of the add-on inside them,
# so the patterns' own bytes are not in the searched range).
foreach(variant standin_sites standin_sites_no_frame)
  if(variant STREQUAL "standin_sites")
    set(lib kx_standin_sites)
  else()
    set(lib kx_standin_sites_no_frame)
  endif()
  add_library(${variant} SHARED "${CMAKE_SOURCE_DIR}/tests/scan/sites_image.c")
  set_target_properties(${variant} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
  target_link_libraries(${variant} PRIVATE -Wl,--whole-archive ${lib} -Wl,--no-whole-archive
                        -Wl,--export-all-symbols winmm ${kx_static_link})
endforeach()

kx_add_test(test_signature_scan "${CMAKE_SOURCE_DIR}/tests/scan/test_signature_scan.cpp" LIBS kx_fake_game)
add_dependencies(test_signature_scan standin_sites standin_sites_no_frame)

kx_add_bench(bench_scan "${CMAKE_SOURCE_DIR}/tests/scan/bench_scan.cpp")
add_dependencies(bench_scan standin_sites)

# the hook pass benchmark runs the stand-in's game code
if(TARGET bench_hook_pass)
  add_dependencies(bench_hook_pass standin_sites)
endif()
