// The filter field with history: remembering filters, the list's visibility, browsing with
// the arrow keys, picking an entry (cut on a character boundary) and what is never added.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <harness/ui_harness.h>

#include <utility/naro_imgui/naro_imgui_hover.h>
#include <utility/naro_imgui/naro_imgui_style.h>
#include <utility/naro_imgui/naro_imgui_filter.h>
#include <utility/ov_utility/naro_util_text.h>
#include <utility/ov_utility/ov_text.h>

// Tests the filter history first as a plain list and then as an ImGui field driven by synthetic
// input. Add reorders the caller's list in place and passes a UTF-16 copy to a save callback, so
// both are compared. FilterUi holds the list, the text buffer and a count of saves, and draws the
// field and its popup in one window. Input is queued and takes effect when a later Draw runs a
// frame; after that the tests read the list's visibility, the browsing position, the buffer and
// the saves.
TEST (NARO_FilterHistory, AddDedupesCapsAndSavesUtf16)
{
  struct Case { const char* why; std::vector<std::string> before; std::string add; std::vector<std::string> after; bool saved; };
  const Case cases [] = {
    { "new filter to the front",                { "b", "c" },                 "a",    { "a", "b", "c" },            true  },
    { "other letter case: one entry, later spelling", { "x", "Doom", "y" },   "DOOM", { "DOOM", "x", "y" },         true  },
    { "a sixth filter drops the oldest",        { "1", "2", "3", "4", "5" },  "6",    { "6", "1", "2", "3", "4" },  true  },
    { "an empty text is never remembered",      { "a" },                      "",     { "a" },                      false },
    { "only ASCII letters fold",                { "\xC3\x89t\xC3\xA9" },      "\xC3\xA9T\xC3\xA9", { "\xC3\xA9T\xC3\xA9", "\xC3\x89t\xC3\xA9" }, true },
  };
  for (const Case& c : cases)
  {
    std::vector<std::string> list = c.before;
    std::vector<std::wstring> saved;
    // Kept apart from the saved list, so a callback that passes an empty list is not mistaken for
    // no callback at all.
    bool called = false;
    NARO_FilterHistory h (&list, [&] (const std::vector<std::wstring>& l) { saved = l; called = true; });
    h.Add (c.add);
    EXPECT_EQ (list, c.after) << c.why;
    EXPECT_EQ (called, c.saved) << c.why;
    if (called)
    {
      ASSERT_EQ (saved.size (), list.size ()) << c.why;
      for (size_t i = 0; i < list.size (); ++i)
        EXPECT_EQ (saved[i], OV_UTF8ToWide (list[i])) << c.why;
    }
  }
  NARO_FilterHistory none (nullptr, nullptr);
  none.Add ("a");  // no list: nothing, and no crash
}

// The limit counts bytes, not characters. A character that does not fit whole is dropped whole, so
// the result may be shorter than the limit.
TEST (NARO_Util_CutUTF8, NeverSplitsACharacter)
{
  struct Case { const char* why; std::string text; size_t max; std::string want; };
  // In the third row a limit of 3 would keep two of the character's three bytes, so only the "a"
  // before it remains. In the fourth row the literal is split before "b" because b is a hex digit
  // and would be read as part of the escape.
  const Case cases [] = {
    { "fits",                  "abc",                      3, "abc" },
    { "ASCII cut",             "abcd",                     2, "ab" },
    { "inside a 3-byte char",  "a\xE6\x97\xA5",            3, "a" },
    { "after a 3-byte char",   "a\xE6\x97\xA5" "b",        4, "a\xE6\x97\xA5" },
    { "inside a 4-byte char",  "\xF0\x9F\x98\x80" "x",     2, "" },
    { "zero",                  "abc",                      0, "" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (std::string (NARO_Util_CutUTF8 (c.text, c.max)), c.want) << c.why;
}

namespace
{
  struct FilterUi : ovtest::UiHarness
  {
    std::vector<std::string> list;
    std::vector<std::wstring> saved;
    int saves = 0;
    // Holds the address of list, and the callback captures this, so a FilterUi must not be copied
    // or moved. The members the two refer to are declared before it and thus exist first.
    NARO_FilterHistory history { &list, [this] (const std::vector<std::wstring>& l) { saved = l; ++saves; } };
    char buffer[NARO_FilterHistory::BufferSize] = { };
    ImVec2 field, rowOrigin;
    bool picked = false;

    // ImGui takes -FLT_MAX as no mouse, so nothing is hovered until a test moves the pointer. The
    // base class has already made the context by then.
    FilterUi (void) { ImGui::GetIO ().AddMousePosEvent (-FLT_MAX, -FLT_MAX); }

    void Draw (void)
    {
      Frame ([&] {
        // Fixed position and size keep the points that the tests click valid from frame to frame.
        ImGui::SetNextWindowPos (ImVec2 (0, 0));
        ImGui::SetNextWindowSize (ImVec2 (400, 400));
        ImGui::Begin ("Library", nullptr, ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings);
        // Taken just before the field is drawn, when the cursor is at the field's top left corner.
        // Activate derives its click point from it.
        field = ImGui::GetCursorScreenPos ();
        history.DrawFilterField (buffer, sizeof (buffer));
        picked = history.DrawHistoryPopup (buffer, true);
        ImGui::Button ("elsewhere");
        ImGui::End ();
      });
    }
    static void Mouse (ImVec2 p) { ImGui::GetIO ().AddMousePosEvent (p.x, p.y); }
    // Moving, pressing and releasing get a frame each: the item must be hovered before the press
    // arrives, and a press and release in one frame would be hard to tell apart.
    void Click (ImVec2 p)
    {
      Mouse (p);
      Draw ();
      ImGui::GetIO ().AddMouseButtonEvent (ImGuiMouseButton_Left, true);
      Draw ();
      ImGui::GetIO ().AddMouseButtonEvent (ImGuiMouseButton_Left, false);
      Draw ();
    }
    // The release gets its own frame, so the same key can be sent again as a new press and not as
    // a held key.
    void Key (ImGuiKey key) { Press (key); Draw (); Release (key); Draw (); }
    void Type (const char* text) { ImGui::GetIO ().AddInputCharactersUTF8 (text); Draw (); Draw (); }
    // The screen point inside list row i (the list sits 2 x UI scale under the field, its rows
    // inside the child's padding).
    ImVec2 Row (int i) const
    {
      const float rowH = ImGui::GetFontSize () + 2.0f * ImGui::GetStyle ().FramePadding.y;
      // Adding one half aims at the middle of the row. With a 13 px font and 3 px frame padding a
      // row is 19 px high, so row 1 is hit 28.5 px below the top of the first row. The field's
      // rectangle is known only after a Draw.
      return ImVec2 (history.fieldRect.x + 20.0f, history.fieldRect.w + 2.0f * NARO_ImGui_UIScale + ImGui::GetStyle ().WindowPadding.y + rowH * (float (i) + 0.5f));
    }
    // The first Draw is needed to learn where the field is; only then can the click be aimed
    // inside it.
    void Activate (void) { Draw (); Click (ImVec2 (field.x + 10.0f, field.y + 5.0f)); Draw (); }
  };
}

TEST (NARO_FilterHistory, ListShowsForEmptyUnchangedOrRememberedTextOnly)
{
  FilterUi ui;
  ui.list = { "doom", "quake" };
  ui.Draw ();
  EXPECT_FALSE (ui.history.listShown) << "not while the field is not being edited";
  ui.Activate ();
  EXPECT_TRUE (ui.history.listShown) << "empty text while editing";

  ui.Type ("zz");
  EXPECT_FALSE (ui.history.listShown) << "a new text hides it";
  // Two presses remove both letters, which brings back the empty text the field had when editing
  // began.
  ui.Key (ImGuiKey_Backspace);
  ui.Key (ImGuiKey_Backspace);
  EXPECT_TRUE (ui.history.listShown) << "back to the committed text";
  ui.Type ("QUAKE");
  EXPECT_TRUE (ui.history.listShown) << "equal to an entry, ignoring case";
}

TEST (NARO_FilterHistory, BrowsingClampsAtBothEnds)
{
  FilterUi ui;
  ui.list = { "one", "two", "three" };
  std::strcpy (ui.buffer, "");
  ui.Activate ();
  ASSERT_TRUE (ui.history.listShown);

  // The steps run in one session, each starting where the one before ended. Position -1 is the
  // committed text; 0 and up index the list, newest first.
  struct Step { const char* why; ImGuiKey key; int position; const char* text; };
  const Step steps [] = {
    { "Up at the committed text does nothing", ImGuiKey_UpArrow,   -1, "" },
    { "Down to the newest entry",              ImGuiKey_DownArrow,  0, "one" },
    { "Down again",                            ImGuiKey_DownArrow,  1, "two" },
    { "Down to the oldest",                    ImGuiKey_DownArrow,  2, "three" },
    { "Down on the last stays",                ImGuiKey_DownArrow,  2, "three" },
    { "Up walks back",                         ImGuiKey_UpArrow,    1, "two" },
    { "Up to the newest",                      ImGuiKey_UpArrow,    0, "one" },
    { "Up to the committed text",              ImGuiKey_UpArrow,   -1, "" },
  };
  for (const Step& s : steps)
  {
    ui.Key (s.key);
    EXPECT_EQ (ui.history.position, s.position) << s.why;
    EXPECT_STREQ (ui.buffer, s.text) << s.why;
  }
  // Entries passed over reach the buffer only. Saving them would reorder the list under the user
  // while stepping through it.
  EXPECT_EQ (ui.saves, 0) << "browsing remembers nothing";

  // The D-pad steps the same way while the field is edited.
  ui.Key (ImGuiKey_GamepadDpadDown);
  EXPECT_EQ (ui.history.position, 0);
  EXPECT_STREQ (ui.buffer, "one");
  ui.Key (ImGuiKey_GamepadDpadUp);
  EXPECT_EQ (ui.history.position, -1);
  EXPECT_STREQ (ui.buffer, "");
}

TEST (NARO_FilterHistory, LeavingTheFieldAddsOnlyAChangedNonEmptyText)
{
  struct Case { const char* why; const char* typed; int saves; };
  for (const Case& c : { Case { "a new filter is remembered", "hades", 1 },
                         Case { "unchanged: nothing", "", 0 } })
  {
    // A new harness for each case, so focus, text and save count do not carry over.
    FilterUi ui;
    ui.list = { "doom" };
    ui.Activate ();
    if (c.typed[0] != '\0')
      ui.Type (c.typed);
    ui.Click (ImVec2 (390, 390));  // empty space: the field loses the focus
    EXPECT_EQ (ui.saves, c.saves) << c.why;
    if (c.saves > 0)
    {
      EXPECT_EQ (ui.list.front (), c.typed) << c.why;
    }
  }

  // A filter cleared to empty and then left: empty texts are never remembered.
  FilterUi ui;
  ui.list = { "doom" };
  // Filled in before the field is activated, so "quake" is the committed text and clearing it is a
  // real change. That rules out the unchanged case as the reason why nothing is saved.
  std::strcpy (ui.buffer, "quake");
  ui.Activate ();
  ui.Key (ImGuiKey_Backspace);  // the click selected the whole text
  ASSERT_STREQ (ui.buffer, "");
  ui.Click (ImVec2 (390, 390));
  EXPECT_EQ (ui.saves, 0);
  EXPECT_EQ (ui.list, std::vector<std::string> { "doom" });
}

TEST (NARO_FilterHistory, APickFillsTheFieldMovesItToTheFrontAndCutsOnACharacter)
{
  FilterUi ui;
  // 257 ASCII bytes and then a 3-byte character that would straddle the 259-byte limit.
  const std::string longEntry = std::string (257, 'x') + "\xE6\x97\xA5" + "tail";
  ui.list = { "doom", longEntry };
  ui.Activate ();
  ASSERT_TRUE (ui.history.listShown);

  ui.Click (ui.Row (1));
  EXPECT_EQ (std::string (ui.buffer), std::string (257, 'x')) << "cut before the character, not inside it";
  // Only the field's copy is cut; the list keeps the full entry. The single save below also shows
  // that the shortened text is not remembered as a filter of its own when the click leaves the
  // field.
  EXPECT_EQ (ui.list.front (), longEntry) << "the pick moves to the front";
  EXPECT_EQ (ui.saves, 1);
  EXPECT_EQ (ui.history.position, -1);

  ui.Draw ();
  EXPECT_FALSE (ui.history.listShown) << "hidden until the field is edited again";
}
