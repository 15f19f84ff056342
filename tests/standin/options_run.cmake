# The running add-on's options window and its advanced-style switch, read
# back from the stand-in's screenshot.
kx_add_test(test_standin_options "${CMAKE_CURRENT_LIST_DIR}/test_standin_options.cpp" LIBS windowscodecs ole32 crypt32)
add_dependencies(test_standin_options standin_game kestrix)
