# Precompiled headers for the test programs: GoogleTest, Windows and the standard library's
# heavy headers, parsed once per kind of test program instead of once per test file (most of
# the build's time goes into the test programs).
#
# What must hold:
# - A precompiled header holds system, standard-library and third-party headers only, never
#   a header of the project itself: a unit that includes a header of a higher layer fails
#   (or links) exactly as it does without one.
# - One per kind of test program, with only what that kind's layer may use (the bridge's
#   tests get no UI library); programs of one kind (same libraries, same definitions)
#   share it through REUSE_FROM.  The compiler refuses one built with other definitions,
#   and -Winvalid-pch makes that an error instead of a silently slower build.
# - The product's own libraries get a smaller one (PRODUCT): Windows' and the UI library's
#   headers only, one per layer library, with every warning at full strength.  No standard
#   library header goes into it: GCC 12 drops libstdc++'s diagnostic pragmas inside a
#   precompiled header, sees its inlined string copies as user code and reports false bound
#   and overflow warnings in them (errors here), for example for std::wstring (L"").  The
#   test programs, which use the full header, do without those warnings.
option(OV_PCH "Precompile the heavy system and library headers per target" ON)

set(OV_PCH_SYSTEM <cstddef> <cstdint> <cstring> <string> <string_view> <vector> <map>
    <unordered_map> <algorithm> <memory> <functional> <atomic> <mutex> <utility>
    <windows.h> <shlwapi.h>)
set(OV_PCH_UI <imgui.h>)
set(OV_PCH_TESTS <gtest/gtest.h> <chrono> <thread>)

set(OV_PCH_PRODUCT <windows.h> <shlwapi.h>)
# The layers that link the UI library get Windows' shell, Direct3D 11 and imaging headers
# too: the renderer, the path and shell helpers and the image layer pull them into about
# half the units above them, some 1.8 s of parsing each time, while loading a header that
# holds them costs a unit that does not use them under 0.1 s.  Not for the test programs:
# they compile in batches (little to gain), and the shell's names (Folder, ...) would meet
# their own.
set(OV_PCH_PRODUCT_UI <shlobj.h> <shobjidl.h> <d3d11.h> <wincodec.h>)

# ov_precompile(<target> [PRODUCT] [UI] [TESTS] [SHARE <key>])
#   PRODUCT a layer library of the product: Windows' headers (and the UI library's with UI)
#   UI      the UI library's header too (targets that link it)
#   TESTS   GoogleTest and what test programs use most
#   SHARE   the first target named with a key builds the header; later ones reuse it
function(ov_precompile target)
  if(NOT OV_PCH)
    return()
  endif()
  cmake_parse_arguments(A "PRODUCT;UI;TESTS" "SHARE" "" ${ARGN})
  if(A_PRODUCT)
    target_compile_options(${target} PRIVATE -Winvalid-pch)
    set(headers ${OV_PCH_PRODUCT})
    if(A_UI)
      list(APPEND headers ${OV_PCH_UI} ${OV_PCH_PRODUCT_UI})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
    return()
  endif()
  # A header that cannot be used is an error, not a silently slower build.
  target_compile_options(${target} PRIVATE -Winvalid-pch
    -Wno-array-bounds -Wno-stringop-overflow -Wno-stringop-overread -Wno-restrict)
  if(A_SHARE)
    get_property(host GLOBAL PROPERTY OV_PCH_HOST_${A_SHARE})
    if(host)
      target_precompile_headers(${target} REUSE_FROM ${host})
      return()
    endif()
    set_property(GLOBAL PROPERTY OV_PCH_HOST_${A_SHARE} ${target})
  endif()
  set(headers ${OV_PCH_SYSTEM})
  if(A_UI)
    list(APPEND headers ${OV_PCH_UI})
  endif()
  if(A_TESTS)
    list(APPEND headers ${OV_PCH_TESTS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()
