# The HTTP and language-file tests run a small server of their own on 127.0.0.1.
foreach(t test_http test_lang_file)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE ws2_32)
  endif()
endforeach()
