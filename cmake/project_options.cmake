# Compile and link settings shared by every target of the project's own code.
add_library(ov_options INTERFACE)
target_compile_definitions(ov_options INTERFACE
  UNICODE _UNICODE NOMINMAX WIN32_LEAN_AND_MEAN
  _WIN32_WINNT=0x0601 WINVER=0x0601 NTDDI_VERSION=0x06010000)
target_compile_options(ov_options INTERFACE
  -Wall -Wextra -Wno-unused-parameter -Wno-missing-field-initializers -Wno-cast-function-type
  $<$<COMPILE_LANGUAGE:CXX>:-Wno-deprecated-enum-enum-conversion>
  $<$<BOOL:${OV_WERROR}>:-Werror>)
# A static runtime, so the output folder runs on a clean Windows or Wine prefix.
target_link_options(ov_options INTERFACE -static -static-libgcc -static-libstdc++)
if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE RelWithDebInfo CACHE STRING "" FORCE)
endif()
# Line tables (-g1), so a crash dump reads against the build's programs.  CI's test runs,
# whose programs are never shipped, build without (tools/naro.sh passes -g0): debug
# information changes no generated code, and writing it costs a tenth of a unit's compile.
set(OV_DEBUG_INFO -g1 CACHE STRING "Debug information of the project's own code (-g0, -g1, -g)")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 ${OV_DEBUG_INFO}")
set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 ${OV_DEBUG_INFO}")
set(OV_WIN32_LIBS shlwapi shell32 ole32 oleaut32 uuid user32 gdi32 advapi32 comctl32 comdlg32 userenv secur32
                  version psapi dbghelp wininet winmm dwmapi setupapi hid uxtheme propsys
                  crypt32 bcrypt ntdll ws2_32 gdiplus)

# A program or library that links the runtime's registration of thread_local destructors
# fails its build: such a destructor runs at a std::thread's end under the threads
# library's lock and then takes the loader lock, which can leave two ending threads
# waiting for each other for ever.  Per-thread objects go in NARO_ThreadStorage instead
# (src/utility/ov_utility/naro_thread_storage.h).
function(ov_check_thread_exit target)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DFILE=$<TARGET_FILE:${target}>
            -P ${CMAKE_SOURCE_DIR}/cmake/check-thread-exit.cmake
    VERBATIM)
endfunction()
