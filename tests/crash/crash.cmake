# The crash tests' programs: a program that crashes on purpose the way the
# game does (its own crash handling calls the interception routines), and a
# stand-in for the text viewer that the shell opens .log files with.
set(kx_crash_dir "${CMAKE_CURRENT_LIST_DIR}")

add_executable(crash_child ${kx_crash_dir}/crash_child.cpp)
set_target_properties(crash_child PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_include_directories(crash_child PRIVATE "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
target_link_libraries(crash_child PRIVATE kx_all ${kx_static_link})

add_executable(record_open WIN32 ${kx_crash_dir}/record_open.cpp)
set_target_properties(record_open PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_link_libraries(record_open PRIVATE ${kx_static_link})

if(TARGET test_crash_finish)
  add_dependencies(test_crash_finish kestrix crash_child record_open)
  target_compile_definitions(test_crash_finish PRIVATE KX_KESTRIX_DLL="$<TARGET_FILE:kestrix>")
endif()

# the stand-in game failing for real with the add-on in it
if(TARGET test_standin_crash)
  target_link_libraries(test_standin_crash PRIVATE kx_loader_kit)
  add_dependencies(test_standin_crash kestrix standin_game record_open)
endif()

# the demo's player in front of a crashed game: presses OK on the crash box
add_executable(press_crash_box ${kx_crash_dir}/press_crash_box.cpp)
set_target_properties(press_crash_box PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${KX_TEST_DIR}")
target_include_directories(press_crash_box PRIVATE "${CMAKE_SOURCE_DIR}/tests")
target_link_options(press_crash_box PRIVATE -municode)
target_link_libraries(press_crash_box PRIVATE ${kx_static_link})
