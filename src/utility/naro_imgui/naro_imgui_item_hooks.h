// naro_imgui_item_hooks: what the UI library reports of every item it adds.
//
// The library is built with its item hooks on (naro_imconfig.h); they are defined once,
// here, and forward to the recorder set on the context.  Without a recorder (the
// programs) the library does not call them at all: the cost is one predicted branch per
// item.  The test UI driver sets a recorder to find items by label and read their state.
#pragma once

#include <imgui.h>
#include <imgui_internal.h>

class NARO_ImGuiItemRecorder
{
public:
  virtual ~NARO_ImGuiItemRecorder (void) = default;
  // An item was added: its id, rectangle and, when the library has them, its item data
  // (item and status flags); data is null for items added without it.
  virtual void ItemAdd  (ImGuiContext& g, ImGuiID id, const ImRect& bb, const ImGuiLastItemData* data) = 0;
  // The label and status flags of an item just added (buttons, check boxes, menus, ...).
  virtual void ItemInfo (ImGuiContext& g, ImGuiID id, const char* label, ImGuiItemStatusFlags flags) = 0;
  // The label of an id for the library's own debug tools; null when unknown.
  virtual const char* DebugLabel (ImGuiID id) { (void) id; return nullptr; }
};

// Sets the recorder of the current context (null: no recording).  The recorder must
// outlive the context or be cleared first.
void NARO_ImGui_SetItemRecorder (NARO_ImGuiItemRecorder* recorder);

// Our own widgets report their label as the library's do; call right after the item.
#define NARO_IMGUI_ITEM_INFO(id, label, flags) \
  do { ImGuiContext& g = *GImGui; IMGUI_TEST_ENGINE_ITEM_INFO (id, label, flags); } while (false)
