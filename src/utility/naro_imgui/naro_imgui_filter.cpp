// The filter field with history.  The browsing needs two frames: the list must have been
// shown in the previous frame before the field takes the history keys.
#include "naro_imgui_filter.h"

#include <algorithm>
#include <cstring>

#include <imgui_internal.h>

#include "naro_imgui_style.h"
#include "../ov_utility/naro_util_text.h"
#include "../ov_utility/ov_text.h"

// Draws a text field with a list of earlier entries under it and keeps that list newest first,
// without duplicates that differ only in case. In a frame the field comes first: it records its
// rectangle and whether it is active, and the popup uses both to place or hide the list. The popup
// in turn leaves behind whether the list was shown and whether the mouse was over it, for the next
// frame. A browsing position of -1 stands for the committed text, 0 and up for a history entry.
// Leaving the field with changed text, or clicking a row, stores the text in the history.
static bool _EqualsNoCase (const std::string& a, const std::string& b)
{
  return a.size () == b.size () && NARO_Util_ToLowerA (a) == NARO_Util_ToLowerA (b);
}

// The list is held by pointer and changed in place, so it must outlive this object. A null list
// turns the history off and leaves a plain field.
NARO_FilterHistory::NARO_FilterHistory (std::vector<std::string>* historyList, save_fn saveCallback)
  : history (historyList), save (std::move (saveCallback))
{
}

void NARO_FilterHistory::Add (const std::string& text)
{
  if (history == nullptr || text.empty ())
    return;
  const std::string entry = text;  // text may be one of the entries removed below
  // Adding "foo" to { "bar", "Foo" } gives { "foo", "bar" }: the old spelling goes and the new one
  // leads.
  std::erase_if (*history, [&entry] (const std::string& e) { return _EqualsNoCase (e, entry); });
  history->insert (history->begin (), entry);
  // Trimming after the insertion drops the oldest entries, which sit at the end.
  if (history->size () > capacity)
    history->resize (capacity);
  if (save)
  {
    std::vector<std::wstring> wide;
    wide.reserve (history->size ());
    for (const std::string& e : *history)
      wide.push_back (OV_UTF8ToWide (e));
    save (wide);
  }
}

bool NARO_FilterHistory::DrawFilterField (char* buffer, size_t size)
{
  ImGuiContext& g = *GImGui;
  const char*   id = "###AppListFilterField";
  const bool browsing = listShown && history != nullptr && !history->empty ();
  ImGuiInputTextFlags flags = ImGuiInputTextFlags_AutoSelectAll;
  if (browsing)
  {
    flags |= ImGuiInputTextFlags_CallbackHistory;
    if (g.ActiveId != 0 && g.ActiveId == ImGui::GetID (id))
    {
      // ImGui raises the history callback for the arrow keys, so a gamepad press is kept as a
      // pending step and delivered through the always callback instead.
      if (ImGui::IsKeyPressed (ImGuiKey_GamepadDpadDown, true) || ImGui::IsKeyPressed (ImGuiKey_GamepadLStickDown, true))
        pendingStep = +1;
      else if (ImGui::IsKeyPressed (ImGuiKey_GamepadDpadUp, true) || ImGui::IsKeyPressed (ImGuiKey_GamepadLStickUp, true))
        pendingStep = -1;
      if (pendingStep != 0)
        flags |= ImGuiInputTextFlags_CallbackAlways;
    }
  }

  const bool edited = ImGui::InputText (id, buffer, size, flags, &NARO_FilterHistory::_InputTextCallback, this);
  // Cleared even when the callback did not run, so that a step cannot reach a later frame.
  pendingStep = 0;
  // Must be read before another item is submitted, as LastItemData then describes that one.
  fieldRect   = ImVec4 (g.LastItemData.Rect.Min.x, g.LastItemData.Rect.Min.y, g.LastItemData.Rect.Max.x,
                        g.LastItemData.Rect.Max.y);
  fieldActive = ImGui::IsItemActive ();
  // Without a list to browse, Up and Down move the navigation as they would from any field.
  if (fieldActive && !browsing)
    g.ActiveIdUsingNavDirMask &= ~((1u << ImGuiDir_Up) | (1u << ImGuiDir_Down));

  if (ImGui::IsItemActivated ())
  {
    // Remembers the text at activation; leaving the field with the same text adds nothing to the
    // history.
    committed = buffer;
    position  = -1;
    return edited;
  }
  if (ImGui::IsItemDeactivated () && committed != buffer)
    Add (buffer);
  return edited;
}

int NARO_FilterHistory::_InputTextCallback (ImGuiInputTextCallbackData* data)
{
  NARO_FilterHistory* self = static_cast<NARO_FilterHistory*> (data->UserData);
  if (self->history == nullptr || self->history->empty ())
    return 0;
  int step = 0;
  if (data->EventFlag == ImGuiInputTextFlags_CallbackHistory)
    step = data->EventKey == ImGuiKey_DownArrow ? +1 : data->EventKey == ImGuiKey_UpArrow ? -1 : 0;
  else if (data->EventFlag == ImGuiInputTextFlags_CallbackAlways)
  {
    step = self->pendingStep;
    self->pendingStep = 0;
  }
  if (step == 0)
    return 0;

  const int last     = static_cast<int> (self->history->size ()) - 1;
  // With three entries, Down walks from -1 to 0, 1 and 2 and stays there; Up from 0 returns to -1.
  // A step that changes nothing returns below without touching the text.
  const int position = std::clamp (self->position + step, -1, last);
  if (position == self->position)
    return 0;
  self->position = position;
  const std::string& text = position < 0 ? self->committed : (*self->history)[static_cast<size_t> (position)];
  // BufSize counts the terminator, hence one less; the clamp keeps a size of 0 from becoming a
  // huge size_t.
  const std::string_view fits = NARO_Util_CutUTF8 (text, static_cast<size_t> (std::max (data->BufSize - 1, 0)));
  // Editing through the callback's own functions keeps ImGui's text length and cursor in step with
  // the buffer.
  data->DeleteChars (0, data->BufTextLen);
  data->InsertChars (0, fits.data (), fits.data () + fits.size ());
  return 0;
}

bool NARO_FilterHistory::DrawHistoryPopup (char* buffer, bool restoreCursor)
{
  ImGuiContext& g = *GImGui;
  const std::string text = buffer;
  // Text that matches no entry hides the list: with "doom" stored, typing "do" hides it, while
  // "DOOM" or an empty field shows it.
  bool isNew = !text.empty () && text != committed;
  if (isNew && history != nullptr)
    isNew = std::none_of (history->begin (), history->end (),
                          [&text] (const std::string& e) { return _EqualsNoCase (e, text); });
  // A press in the list can take the focus from the field. Last frame's mouse state keeps the list
  // up, or it would vanish before the click reached a row.
  const bool pressInList = mouseOverList && (ImGui::IsMouseClicked (ImGuiMouseButton_Left) ||
                                             ImGui::IsMouseDown (ImGuiMouseButton_Left));
  mouseOverList = false;
  if (history == nullptr || history->empty () || isNew || (!fieldActive && !pressInList))
  {
    listShown = false;
    return false;
  }
  listShown = true;

  const ImVec2 saved = ImGui::GetCursorPos ();
  ImGui::SetCursorScreenPos (ImVec2 (fieldRect.x, fieldRect.w + 2.0f * NARO_ImGui_UIScale));
  ImGui::PushStyleColor (ImGuiCol_ChildBg, ImGui::GetStyleColorVec4 (ImGuiCol_PopupBg));
  ImGui::PushStyleVar (ImGuiStyleVar_ChildBorderSize, 1.0f);
  int picked = -1;
  // The navigation flags keep keyboard and gamepad focus out of the list, so that the field can go
  // on taking the browsing keys.
  if (ImGui::BeginChild ("###NARO_FilterHistory", ImVec2 (fieldRect.z - fieldRect.x, 0.0f),
                         ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                         ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoNavInputs | ImGuiWindowFlags_NoNavFocus))
  {
    ImGuiWindow* window = g.CurrentWindow;
    const ImGuiStyle& style = g.Style;
    ImGui::PushStyleVar (ImGuiStyleVar_ItemSpacing, ImVec2 (style.ItemSpacing.x, 0.0f));
    for (size_t i = 0; i < history->size (); ++i)
    {
      const ImVec2 min  = window->DC.CursorPos;
      const ImVec2 size (ImGui::GetContentRegionAvail ().x, g.FontSize + 2.0f * style.FramePadding.y);
      const ImRect row (min, ImVec2 (min.x + size.x, min.y + size.y));
      ImGui::ItemSize (size);
      // Clipped rows are not drawn, but ItemSize has already advanced the layout, so the list
      // keeps its full height.
      if (!ImGui::ItemAdd (row, window->GetID (static_cast<int> (i))))
        continue;
      const bool hovered = ImGui::IsMouseHoveringRect (row.Min, row.Max, true);
      if (hovered || static_cast<int> (i) == position)
        window->DrawList->AddRectFilled (row.Min, row.Max,
                                         ImGui::GetColorU32 (hovered ? ImGuiCol_HeaderHovered : ImGuiCol_Header),
                                         style.FrameRounding);
      const std::string& entry = (*history)[i];
      ImGui::RenderTextClipped (ImVec2 (row.Min.x + style.FramePadding.x, row.Min.y + style.FramePadding.y),
                                ImVec2 (row.Max.x - style.FramePadding.x, row.Max.y - style.FramePadding.y),
                                entry.c_str (), nullptr, nullptr, ImVec2 (0.0f, 0.5f));
      // Only noted here, since Add reorders the vector this loop is walking.
      if (hovered && ImGui::IsMouseClicked (ImGuiMouseButton_Left))
        picked = static_cast<int> (i);
    }
    ImGui::PopStyleVar ();
  }
  // ImGui wants EndChild whatever BeginChild returned; afterwards the last item is the child
  // itself, whose rectangle is tested below.
  ImGui::EndChild ();
  ImGui::PopStyleVar ();
  ImGui::PopStyleColor ();
  mouseOverList = ImGui::IsMouseHoveringRect (ImGui::GetItemRectMin (), ImGui::GetItemRectMax (), false);
  if (restoreCursor)
    ImGui::SetCursorPos (saved);

  if (picked < 0)
    return false;
  const std::string entry = (*history)[static_cast<size_t> (picked)];
  // The function is given no size: buffer must hold at least BufferSize bytes, the last one kept
  // for the terminator.
  const std::string_view fits = NARO_Util_CutUTF8 (entry, BufferSize - 1);
  std::memcpy (buffer, fits.data (), fits.size ());
  buffer[fits.size ()] = '\0';
  committed     = std::string (fits);  // what the field holds, so leaving it adds no cut copy
  position      = -1;
  mouseOverList = false;
  listShown     = false;
  // Stores the full entry, not the cut text, so picking the third of { a, b, c } gives { c, a, b
  // }.
  Add (entry);
  return true;
}
