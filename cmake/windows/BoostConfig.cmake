# Boost for the Windows cross build: the host's headers (Asio and Beast are
# used header-only), seen through the deps prefix's include folder.
if(NOT TARGET Boost::headers)
  add_library(Boost::headers INTERFACE IMPORTED)
  set_target_properties(Boost::headers PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES "${QUORVANE_WINDOWS_PREFIX}/include")
endif()
set(Boost_FOUND TRUE)
