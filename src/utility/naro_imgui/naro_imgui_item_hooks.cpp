// naro_imgui_item_hooks: see the header.
#include "utility/naro_imgui/naro_imgui_item_hooks.h"

#include <cstdarg>

// Referenced by the link options of the shared layer, so this object is part of every
// program whatever else of the layer it uses: the library calls the hooks below.
extern "C" const int NARO_ImGui_ItemHooksLinked = 1;

namespace
{
  NARO_ImGuiItemRecorder* _Recorder (ImGuiContext* ctx)
  {
    return ctx != nullptr ? static_cast<NARO_ImGuiItemRecorder*> (ctx->TestEngine) : nullptr;
  }
}

void NARO_ImGui_SetItemRecorder (NARO_ImGuiItemRecorder* recorder)
{
  ImGuiContext& g = *GImGui;
  g.TestEngine          = recorder;
  g.TestEngineHookItems = recorder != nullptr;
}

void ImGuiTestEngineHook_ItemAdd (ImGuiContext* ctx, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* item_data)
{
  if (NARO_ImGuiItemRecorder* r = _Recorder (ctx))
    r->ItemAdd (*ctx, id, bb, item_data);
}

void ImGuiTestEngineHook_ItemInfo (ImGuiContext* ctx, ImGuiID id, const char* label, ImGuiItemStatusFlags flags)
{
  if (NARO_ImGuiItemRecorder* r = _Recorder (ctx))
    r->ItemInfo (*ctx, id, label, flags);
}

void ImGuiTestEngineHook_Log (ImGuiContext* ctx, const char* fmt, ...)
{
  (void) ctx;
  (void) fmt;
}

const char* ImGuiTestEngine_FindItemDebugLabel (ImGuiContext* ctx, ImGuiID id)
{
  NARO_ImGuiItemRecorder* r = _Recorder (ctx);
  return r != nullptr ? r->DebugLabel (id) : nullptr;
}
