# The host-process driver (host_process.{h,cpp}): varnix-run's, and the CGI
# case runner's. Included by tools/ and by tests/cgi/, which builds it on its
# own when the tools are not built.
if(TARGET varnix_host_process)
  return()
endif()
add_library(varnix_host_process STATIC ${CMAKE_CURRENT_LIST_DIR}/host_process.cpp)
target_include_directories(varnix_host_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
