# The stand-in game's signature sites (kx_standin_sites, linked by the
# stand-in program), the scan verifier and the scan benchmark.
enable_language(ASM)

set(kx_sites_dir "${CMAKE_SOURCE_DIR}/tests/standin")
file(GLOB kx_sites_sources CONFIGURE_DEPENDS "${kx_sites_dir}/sites_*.S" "${kx_sites_dir}/sites_*.cpp")

add_library(kx_standin_sites STATIC ${kx_sites_sources})
target_include_directories(kx_standin_sites PUBLIC "${CMAKE_SOURCE_DIR}" "${CMAKE_SOURCE_DIR}/tests")
