# Brotli as libjxl's decoder links it: the common and decoder libraries (BROTLI_INCLUDE_DIR,
# BROTLICOMMON_LIBRARY, BROTLIDEC_LIBRARY).  Found ahead of libjxl's own search, which also
# asks for the encoder library that only libjxl's encoder links and this build has not.
foreach(lib brotlicommon brotlidec)
  string(TOUPPER ${lib} var)
  if(NOT ${var}_LIBRARY OR NOT EXISTS "${${var}_LIBRARY}")
    message(FATAL_ERROR "${var}_LIBRARY does not name a library")
  endif()
  if(NOT TARGET ${lib})
    add_library(${lib} INTERFACE IMPORTED GLOBAL)
    target_include_directories(${lib} INTERFACE ${BROTLI_INCLUDE_DIR})
    target_link_libraries(${lib} INTERFACE ${${var}_LIBRARY})
    add_library(${lib}-static ALIAS ${lib})
  endif()
endforeach()
set(Brotli_FOUND ON)
