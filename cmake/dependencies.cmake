# Third-party libraries, prebuilt by tools/setup.sh into a per-architecture prefix
# outside the clone.  Adding one: build it in tools/setup.sh, then add an imported
# target here with ov_import_static().
if(DEFINED ENV{NARO_DEPS_CACHE})
  set(OV_DEPS_CACHE $ENV{NARO_DEPS_CACHE})
elseif(DEFINED ENV{XDG_CACHE_HOME})
  set(OV_DEPS_CACHE $ENV{XDG_CACHE_HOME}/naro-deps)
else()
  set(OV_DEPS_CACHE $ENV{HOME}/.cache/naro-deps)
endif()
set(OV_DEPS_PREFIX ${OV_DEPS_CACHE}/${OV_ARCH})
if(NOT EXISTS ${OV_DEPS_PREFIX}/include)
  message(FATAL_ERROR "Dependencies missing in ${OV_DEPS_PREFIX}: run tools/setup.sh")
endif()

# ov_import_static(<target> <library file names...> [INCLUDE <dirs>] [DEPS <targets>])
function(ov_import_static name)
  cmake_parse_arguments(A "" "" "INCLUDE;DEPS" ${ARGN})
  add_library(${name} INTERFACE IMPORTED GLOBAL)
  set(libs)
  foreach(f ${A_UNPARSED_ARGUMENTS})
    list(APPEND libs ${OV_DEPS_PREFIX}/lib/${f})
  endforeach()
  set(inc ${OV_DEPS_PREFIX}/include)
  foreach(i ${A_INCLUDE})
    list(APPEND inc ${OV_DEPS_PREFIX}/include/${i})
  endforeach()
  set_target_properties(${name} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs};${A_DEPS}"
                                           INTERFACE_INCLUDE_DIRECTORIES "${inc}"
                                           INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${inc}")
endfunction()

ov_import_static(ov::headers)                                   # nlohmann/json, stb
# The UI library lives in a prefix named by the hash of our configuration header followed
# by our patches in name order (tools/setup.sh hashes the same bytes).
set(OV_IMGUI_CONFIG ${CMAKE_SOURCE_DIR}/src/utility/naro_imgui/naro_imconfig.h)
set(OV_IMGUI_HASH_INPUT "")
if(EXISTS ${OV_IMGUI_CONFIG})
  file(READ ${OV_IMGUI_CONFIG} OV_IMGUI_HASH_INPUT)
endif()
file(GLOB OV_IMGUI_PATCHES ${CMAKE_SOURCE_DIR}/patches/imgui/*.patch)
list(SORT OV_IMGUI_PATCHES)
foreach(p ${OV_IMGUI_PATCHES})
  file(READ ${p} OV_IMGUI_PATCH_TEXT)
  string(APPEND OV_IMGUI_HASH_INPUT "${OV_IMGUI_PATCH_TEXT}")
  # A new or changed patch names another prefix: configure again.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${p})
endforeach()
string(SHA1 OV_IMGUI_HASH "${OV_IMGUI_HASH_INPUT}")
string(SUBSTRING ${OV_IMGUI_HASH} 0 12 OV_IMGUI_HASH)
set(OV_IMGUI_PREFIX ${OV_DEPS_PREFIX}/imgui-${OV_IMGUI_HASH})
if(NOT EXISTS ${OV_IMGUI_PREFIX}/lib/libimgui.a)
  message(FATAL_ERROR "The UI library for this configuration header is not built: run tools/setup.sh")
endif()
add_library(ov::imgui INTERFACE IMPORTED GLOBAL)
set_target_properties(ov::imgui PROPERTIES
  INTERFACE_LINK_LIBRARIES ${OV_IMGUI_PREFIX}/lib/libimgui.a
  INTERFACE_INCLUDE_DIRECTORIES ${OV_IMGUI_PREFIX}/include/imgui
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${OV_IMGUI_PREFIX}/include/imgui)
if(EXISTS ${OV_IMGUI_CONFIG})
  set_property(TARGET ov::imgui APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS IMGUI_USER_CONFIG="naro_imconfig.h")
endif()
ov_import_static(ov::pugixml libpugixml.a)
ov_import_static(ov::webp libwebpdemux.a libwebp.a)
ov_import_static(ov::lcms2 liblcms2.a)
# PCRE2, 8-bit code units, linked statically.
ov_import_static(ov::pcre2 libpcre2-8.a)
set_property(TARGET ov::pcre2 APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS PCRE2_STATIC PCRE2_CODE_UNIT_WIDTH=8)
ov_import_static(ov::gtest libgmock.a libgtest.a)
ov_import_static(ov::gtest_main libgtest_main.a DEPS ov::gtest)
ov_import_static(ov::benchmark libbenchmark_main.a libbenchmark.a DEPS shlwapi)
set_property(TARGET ov::benchmark APPEND PROPERTY INTERFACE_COMPILE_DEFINITIONS BENCHMARK_STATIC_DEFINE)
set(OV_FONTAWESOME_DIR ${OV_DEPS_CACHE}/fontawesome/webfonts)
# zlib from Debian's MinGW package (libz-mingw-w64-dev, installed by tools/setup.sh),
# linked statically so no zlib1.dll has to travel with the programs.
find_library(OV_ZLIB_LIBRARY NAMES libz.a REQUIRED)
add_library(ov::zlib INTERFACE IMPORTED GLOBAL)
set_target_properties(ov::zlib PROPERTIES INTERFACE_LINK_LIBRARIES ${OV_ZLIB_LIBRARY})
