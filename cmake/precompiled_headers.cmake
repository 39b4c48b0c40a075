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
# - The product's own libraries get a smaller one (PRODUCT): Windows' headers, the standard
#   library's headers most of their units include, and the UI library's, one per layer
#   library, with every warning at full strength.  GCC 12 drops libstdc++'s diagnostic
#   pragmas inside a precompiled header: in about one unit in ten it then sees inlined string copies
#   of the standard library as user code and reports false bound and overflow warnings
#   (errors here).  Those units, and only those, compile without the header: they are listed
#   in OV_PCH_PRODUCT_SKIP below with the warning they meet, so a new unit that trips it
#   fails the build and its fix is one line there.
option(OV_PCH "Precompile the heavy system and library headers per target" ON)

set(OV_PCH_SYSTEM <cstddef> <cstdint> <cstring> <string> <string_view> <vector> <map>
    <unordered_map> <algorithm> <memory> <functional> <atomic> <mutex> <utility>
    <windows.h> <shlwapi.h>)
set(OV_PCH_UI <imgui.h>)
set(OV_PCH_TESTS <gtest/gtest.h> <chrono> <thread>)

set(OV_PCH_PRODUCT <cstddef> <cstdint> <cstring> <string> <string_view> <vector> <algorithm>
    <atomic> <mutex> <memory> <functional> <utility> <map> <unordered_map> <optional>
    <windows.h> <shlwapi.h>)
# The layers that link the UI library get Windows' shell, Direct3D 11 and imaging headers
# too: the renderer, the path and shell helpers and the image layer pull them into about
# half the units above them, some 1.8 s of parsing each time, while loading a header that
# holds them costs a unit that does not use them under 0.1 s.  Not for the test programs:
# they compile in batches (little to gain), and the shell's names (Folder, ...) would meet
# their own.
set(OV_PCH_PRODUCT_UI <shlobj.h> <shobjidl.h> <d3d11.h> <wincodec.h>)
# The product's units that compile without their layer's header (relative to the source
# folder), under the false warning they meet with it: GCC 12 reports these inside inlined
# standard-library code once that code comes from a precompiled header, and not without
# one.  The warnings stay on for every unit; a new unit that meets one fails the build
# and is added here.
set(OV_PCH_PRODUCT_SKIP
  # -Warray-bounds in inlined std::string and std::wstring copies
  bridge/padrix_win32.cpp
  src/NARO/naro_launch.cpp
  src/stores/EA/ea_record.cpp
  src/stores/Epic/epic_record.cpp
  src/stores/Epic/epic_scanner.cpp
  src/stores/GOG/gog_library.cpp
  src/stores/NARO/custom_library.cpp
  src/stores/NARO/custom_popups.cpp
  src/stores/NARO/pela_library.cpp
  src/stores/Steam/steam_app_record.cpp
  src/stores/Steam/steam_cover_uri.cpp
  src/stores/Ubisoft/ubisoft_record.cpp
  src/stores/Xbox/xbox_cover.cpp
  src/stores/Xbox/xbox_record.cpp
  src/tabs/ini_editor/naro_ini_editor_window.cpp
  src/tabs/library/library_cover_files.cpp
  src/tabs/library/library_drop.cpp
  src/tabs/library/library_panes.cpp
  src/tabs/library/library_props_launch_draw.cpp
  src/tabs/local/naro_local_manager.cpp
  src/tabs/monitor/naro_monitor_menu.cpp
  src/tabs/monitor/naro_monitor_scanner.cpp
  src/tabs/settings/naro_settings_tab.cpp
  src/utility/games/naro_cover_proxy.cpp
  src/utility/injection/naro_injection_dlls.cpp
  src/utility/ov_utility/naro_environment.cpp
  src/utility/ov_utility/naro_l10n.cpp
  src/utility/updater/naro_updater.cpp
  viewer/output/pela_capture.cpp
  viewer/output/pela_capture_overlay.cpp
  viewer/output/pela_codec_loader.cpp
  viewer/shell/pela_paths.cpp
  viewer/tab/pela_viewer_details.cpp
  viewer/tab/pela_viewer_download.cpp
)

# ov_precompile(<target> [PRODUCT] [UI] [TESTS] [SHARE <key>])
#   PRODUCT a layer library of the product: the standard library's and Windows' headers (and
#           the UI library's with UI), but for the units of OV_PCH_PRODUCT_SKIP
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
    get_target_property(sources ${target} SOURCES)
    foreach(source ${sources})
      cmake_path(ABSOLUTE_PATH source OUTPUT_VARIABLE path)
      cmake_path(RELATIVE_PATH path BASE_DIRECTORY ${CMAKE_SOURCE_DIR})
      if(path IN_LIST OV_PCH_PRODUCT_SKIP)
        set_property(SOURCE ${source} TARGET_DIRECTORY ${target} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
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
