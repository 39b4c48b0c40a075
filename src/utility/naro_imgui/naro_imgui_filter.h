// A filter text field that remembers the last filters the user committed.  While the field is
// edited and its text is empty, unchanged or one of the remembered filters, the remembered
// filters drop down under it: a click puts one into the field, and Up/Down (keyboard, D-pad,
// left stick) step through them.  Committed filters move to the front and are saved through
// the callback at once.  GUI thread, inside a frame.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <imgui.h>

class NARO_FilterHistory
{
public:
  // The field's buffer belongs to the caller: this many bytes, the last for the terminator.
  static constexpr size_t BufferSize = 260;
  using save_fn = std::function<void (const std::vector<std::wstring>&)>;

  std::vector<std::string>* history = nullptr;  // UTF-8, most recent first; not owned
  save_fn      save;                            // called after every change of the history
  unsigned int capacity     = 5;
  std::string  committed;                       // text when editing began, or the last pick
  int          position     = -1;               // browsed entry; -1 = the committed text
  int          pendingStep  = 0;                // gamepad step asked for in this frame
  bool         mouseOverList = false;           // at the end of the last frame
  bool         listShown    = false;            // in the last frame: only then the field browses
  bool         fieldActive  = false;            // in the last frame
  ImVec4       fieldRect    { 0, 0, 0, 0 };     // left, top, right, bottom (screen) in the last frame

  NARO_FilterHistory (std::vector<std::string>* history, save_fn save);

  // Remembers a filter: case-insensitive duplicates go, it goes to the front, the list is
  // cut to capacity and saved.  Nothing without a list or for an empty text.
  void Add (const std::string& text);
  // The text field "###AppListFilterField"; true in frames in which its text was edited.
  bool DrawFilterField  (char* buffer, size_t size);
  // The drop-down list under the field (after DrawFilterField in the same frame); true when
  // an entry was picked, the buffer then holding it.
  bool DrawHistoryPopup (char* buffer, bool restoreCursor);

  static int _InputTextCallback (ImGuiInputTextCallbackData* data);
};
