// The library's popups: the category table a confirmed rename, merge or removal leaves, the
// category popup's questions drawn through the UI driver, a change db.json cannot take, and
// the first-run choice of the library view.
#include "harness/launcher/library_tab_test_support.h"

#include <harness/file_faults.h>
#include <harness/harness.h>
#include <harness/log_capture.h>
#include <harness/ui_driver.h>
#include <tabs/library/library_list.h>
#include <tabs/library/library_popups.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/naro_imgui/naro_imgui_popups.h>
#include <utility/naro_imgui/naro_imgui_toasts.h>
#include <utility/ov_utility/naro_process_state.h>
#include <utility/ov_utility/naro_replace_file.h>
#include <utility/ov_utility/naro_watch.h>

#include <string>
#include <vector>

using namespace libtest;

namespace
{
  // One string per list lets a single comparison cover names, order and state: { "Racing", true },
  // { "Games", false } gives "Racing+ Games- ". Every entry ends in a space, so the expected
  // strings need the trailing one too.
  std::string CategoryNames (const std::vector<NARO_Category>& list)
  {
    std::string out;
    for (const NARO_Category& c : list)
      out += c.first + (c.second ? "+" : "-") + " ";
    return out;
  }

  // The popups work on process-wide state: the settings, the game collection, the popup request
  // and the toasts. SetUp keeps what it changes there and TearDown puts it back, so no test sees
  // what another one left.
  class LibraryPopups : public ::testing::Test
  {
  protected:
    void SetUp (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      keepCategories = s.vCategories;
      keepView       = s.iLibraryView;
      keepChosen     = s.bLibraryViewChosen;
      s.bLibraryViewChosen = true;  // no onboarding unless a test asks for it
      // DrawLibraryPopups reads this global request, so one left open by an earlier test would
      // open its popup in the first frame here.
      NARO_Lib_CategoryRequest = NARO_Lib_CategoryRequest_s ();
      // db.json of the test's own: a confirmed change is stored there.
      NARO_GamingCollection& db = NARO_GamingCollection::GetInstance ();
      // Model and path are kept and swapped as a pair. With only the model replaced, a confirmed
      // change would write the test's games over the db.json that the path named before.
      keepMetadata     = db.metadata;
      keepMetadataPath = db.metadataPath;
      db.metadata      = nlohmann::json::object ();
      db.metadataPath  = dataDir / L"db.json";
      // Two games share Racing, so a change that reached only the first game found would show.
      // Gamma already sits in Strategy, the target of the merges below.
      a = MakeRecord (1, "Alpha"); a->metadata.Category = "Racing";
      b = MakeRecord (2, "Beta");  b->metadata.Category = "Racing";
      c = MakeRecord (3, "Gamma"); c->metadata.Category = "Strategy";
      scope = std::make_unique<ListScope> (std::vector<std::shared_ptr<TestRecord>> { a, b, c });
      d.SetTabBody ([] { DrawLibraryPopups (); });
    }
    void TearDown (void) override
    {
      NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
      s.vCategories        = keepCategories;
      s.iLibraryView       = keepView;
      s.bLibraryViewChosen = keepChosen;
      // The view settings go back into their stored values as well as into the members, because a
      // choice made in the onboarding popup need not stay in memory only.
      s.regKVLibraryView.putValue (keepView);
      s.regKVLibraryViewChosen.putValue (keepChosen);
      NARO_Lib_CategoryRequest = NARO_Lib_CategoryRequest_s ();
      NARO_LibraryPopupRequest = 0;
      // A failed ASSERT leaves a test early, possibly while its failing file operations are still
      // set. Those are a local of that test, so the pointer must not outlive it.
      NARO_Util_SetReplaceFileOps (nullptr);
      NARO_UI_Toasts ().clear ();
      NARO_GamingCollection& db = NARO_GamingCollection::GetInstance ();
      db.metadata     = keepMetadata;
      db.metadataPath = keepMetadataPath;
      scope.reset ();
    }

    // Being a member, the directory exists before SetUp builds the path of db.json from it, and it
    // goes only after TearDown has pointed the collection elsewhere.
    ovtest::TempDir dataDir { L"popups-db" };
    nlohmann::json  keepMetadata;
    std::wstring    keepMetadataPath;
    ovtest::UiDriver d;
    std::shared_ptr<TestRecord> a, b, c;
    std::unique_ptr<ListScope> scope;
    std::vector<NARO_Category> keepCategories;
    int  keepView   = 0;
    bool keepChosen = false;
  };
}

TEST_F (LibraryPopups, CategoryTableAfterRenameMergeAndRemoval)
{
  // Racing is listed twice with different states, so the cases show what happens to duplicates.
  // Renaming Strategy to Arcade moves the entry between Favorites and the two Racing entries with
  // its "-" kept, while Favorites stays first and Games last, whatever the alphabet says.
  const std::vector<NARO_Category> list = {
    { "Favorites", true }, { "Racing", true }, { "Strategy", false }, { "Racing", false }, { "Games", true } };
  // An empty newName stands for the removal. With merge set, newName is a category the list
  // already has, and the source's entries go instead of being renamed.
  struct case_s { const char* what; const char* oldName; const char* newName; bool merge; const char* after; };
  const case_s cases [] = {
    { "rename keeps the state and sorts", "Strategy", "Arcade", false, "Favorites+ Arcade- Racing+ Racing- Games+ " },
    { "merge drops the source's entries", "Racing", "Strategy", true, "Favorites+ Strategy- Games+ " },
    { "removal drops every entry",        "Racing", "",         false, "Favorites+ Strategy- Games+ " },
  };
  for (const case_s& k : cases)
    EXPECT_EQ (CategoryNames (NARO_Lib_CategoriesAfterChange (list, k.oldName, k.newName, k.merge)), k.after) << k.what;
}

TEST_F (LibraryPopups, ConfirmedChangesReachTheGamesAndTheStoredList)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // Source and target differ in state, so "Strategy-" after the merge can only be the target's own
  // entry. Had the source's state been carried over, it would read "Strategy+".
  s.vCategories = { { "Favorites", false }, { "Racing", true }, { "Strategy", false }, { "Games", false } };

  NARO_Lib_CategoryRequest_s merge;
  merge.oldName = "Racing"; merge.newName = "Strategy"; merge.merge = true; merge.open = true;
  // The request is applied directly, without the popup, so this test covers the change itself and
  // not the questions that lead to it.
  NARO_Lib_ApplyCategoryChange (merge);
  EXPECT_EQ (a->metadata.Category, "Strategy");
  EXPECT_EQ (b->metadata.Category, "Strategy");
  EXPECT_EQ (CategoryNames (s.vCategories), "Favorites- Strategy- Games- ") << "the target keeps its entry and state";
  // The stored list holds names in order and no states. It is read back through the registry value
  // because a change to the member alone would be lost at the next start.
  const std::vector<std::wstring> stored = s.regKVCategories.getValue ();
  EXPECT_EQ (stored, (std::vector<std::wstring> { L"Favorites", L"Strategy", L"Games" }));

  NARO_Lib_CategoryRequest_s removal;
  // After the merge all three games are in Strategy, so this removal has to clear a game that was
  // moved there (Alpha) and one that was there from the start (Gamma).
  removal.oldName = "Strategy"; removal.remove = true; removal.open = true;
  NARO_Lib_ApplyCategoryChange (removal);
  EXPECT_TRUE (a->metadata.Category.empty ());
  EXPECT_TRUE (c->metadata.Category.empty ());
  EXPECT_EQ (CategoryNames (s.vCategories), "Favorites- Games- ");
}

TEST_F (LibraryPopups, AskedNameTurnsIntoAMergeQuestion)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  s.vCategories = { { "Favorites", false }, { "Racing", false }, { "Strategy", false }, { "Games", false } };
  // Only the old name is given. The popup has to ask for the new one, and it has to find out by
  // itself that the typed name belongs to an existing category.
  NARO_Lib_CategoryRequest.oldName = "Racing";
  NARO_Lib_CategoryRequest.open    = true;
  NARO_Lib_CategoryRequest.askName = true;
  d.Frame (3);
  EXPECT_EQ (NARO_LibraryPopupRequest, 2) << "from the popup's second frame";
  const std::optional<ovtest::UiItem_s> yes = d.Item ("Rename category/Yes");
  ASSERT_TRUE (yes.has_value ());
  EXPECT_TRUE (yes->disabled ()) << "the old name is no new name";

  // The field starts with the old name, and "Racing" has six letters. Without the six Backspaces
  // the typed text would be added to it instead of replacing it.
  for (int i = 0; i < 6; ++i)
    d.Key (ImGuiKey_Backspace);
  d.Type ("Strategy");
  d.Frame ();
  // An item that is not found is replaced by a default one here, so this line alone does not prove
  // that the button exists; the ASSERT on the click after it does.
  EXPECT_FALSE (d.Item ("Rename category/Yes").value_or (ovtest::UiItem_s ()).disabled ());
  ASSERT_TRUE (d.Click ("Rename category/Yes"));
  d.Frame ();
  EXPECT_TRUE (NARO_Lib_CategoryRequest.open) << "still open, now asking about the merge";
  EXPECT_TRUE (NARO_Lib_CategoryRequest.merge);
  EXPECT_EQ (a->metadata.Category, "Racing") << "nothing changed yet";
  // The popup keeps its window (one id); its title and question change.
  d.CaptureText (true);
  d.Frame ();
  EXPECT_NE (d.Text ().find ("merge the"), std::string::npos) << d.Text ();
  d.CaptureText (false);
  ASSERT_TRUE (d.Click ("Rename category/Yes"));
  d.Frame ();
  EXPECT_FALSE (NARO_Lib_CategoryRequest.open);
  EXPECT_EQ (a->metadata.Category, "Strategy");
  EXPECT_EQ (CategoryNames (s.vCategories), "Favorites- Strategy- Games- ");
  // The popup's state returns to 0 only in a frame after the one that handled the answer.
  d.Frame ();
  EXPECT_EQ (NARO_LibraryPopupRequest, 0);
}

// A rename, merge or removal whose db.json write fails changes nothing: not the games, not
// the database model, not the stored category list, not the file; an error toast says so.
TEST_F (LibraryPopups, AChangeDbJsonCannotTakeChangesNothingAndIsSaid)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  NARO_GamingCollection& db = NARO_GamingCollection::GetInstance ();
  // The games go into the model and the file first, so there is a real earlier content to compare
  // with after each failed change.
  for (const auto& r : { a, b, c })
    ASSERT_TRUE (db.MetaDB_UpdateApp (r.get (), false));
  ASSERT_TRUE (db.MetaDB_WriteFile ());
  const std::string file = ovtest::ReadFileText (db.metadataPath);
  const nlohmann::json model = db.metadata;
  const std::vector<NARO_Category> list = { { "Favorites", false }, { "Racing", true }, { "Strategy", false }, { "Games", false } };
  s.vCategories = list;
  // Assigning vCategories changes memory only. The stored list is written separately, so that both
  // start with the same four names and each can be compared with its own earlier value.
  s.regKVCategories.putValue (std::vector<std::wstring> { L"Favorites", L"Racing", L"Strategy", L"Games" });
  const std::vector<std::wstring> stored = s.regKVCategories.getValue ();

  // typed matters only where askName is set. title is the popup's first title, from which the path
  // of its Yes button is built.
  struct case_s { const char* why; bool remove, askName; const char* typed; const char* title; };
  const case_s cases [] = {
    { "a typed new name",        false, true,  "Arcade",   "Rename category" },
    { "a merge into Strategy",   false, true,  "Strategy", "Rename category" },
    { "a removal",               true,  false, "",         "Remove category" },
  };
  const naro_replace_file_ops_s failing = { ovtest::ShortWrite };
  for (const case_s& k : cases)
  {
    SCOPED_TRACE (k.why);
    // A driver of its own: the popup's window keeps the title it was first drawn with.
    ovtest::UiDriver d;
    d.SetTabBody ([] { DrawLibraryPopups (); });
    ovtest::LogCapture log;
    NARO_UI_Toasts ().clear ();
    // The request is filled field by field, so its merge flag comes from the case before. The
    // merge case must have ended with the flag cleared, or the removal would be taken for a merge
    // question below.
    NARO_Lib_CategoryRequest.oldName = "Racing";
    NARO_Lib_CategoryRequest.open    = true;
    NARO_Lib_CategoryRequest.remove  = k.remove;
    NARO_Lib_CategoryRequest.askName = k.askName;
    d.Frame (3);
    if (k.askName)
    {
      for (int i = 0; i < 6; ++i)
        d.Key (ImGuiKey_Backspace);
      d.Type (k.typed);
      d.Frame ();
    }
    // The fault is set only once the popup is open and the name typed, so it meets the write that
    // the confirmation causes and nothing earlier. It is taken away again before the checks.
    NARO_Util_SetReplaceFileOps (&failing);
    const std::string yes = std::string (k.title) + "/Yes";
    ASSERT_TRUE (d.Click (yes));
    d.Frame ();
    // Only "Strategy" gets here: the name exists, so the first Yes turns into the merge question
    // and writes nothing. The second Yes is the one that runs into the failing write.
    if (NARO_Lib_CategoryRequest.merge)
    {
      d.Frame ();
      ASSERT_TRUE (d.Click (yes)) << "the merge question";
      d.Frame ();
    }
    NARO_Util_SetReplaceFileOps (nullptr);

    EXPECT_FALSE (NARO_Lib_CategoryRequest.open);
    EXPECT_EQ (a->metadata.Category, "Racing");
    EXPECT_EQ (b->metadata.Category, "Racing");
    EXPECT_EQ (c->metadata.Category, "Strategy");
    // Comparing the whole model also finds a change that was undone in the game records but left
    // behind in the JSON, from where the next successful write would store it.
    EXPECT_EQ (db.metadata, model) << "the database model";
    EXPECT_EQ (CategoryNames (s.vCategories), CategoryNames (list));
    EXPECT_EQ (s.regKVCategories.getValue (), stored);
    EXPECT_EQ (ovtest::ReadFileText (db.metadataPath), file);
    EXPECT_FALSE (ovtest::FileExists (db.metadataPath + L".tmp"));
    EXPECT_FALSE (log.has ("Category Racing")) << "no success logged";
    // One toast per failed change, although two games are in Racing. The size is an ASSERT because
    // the next lines index the first toast.
    ASSERT_EQ (NARO_UI_Toasts ().size (), 1u);
    EXPECT_EQ (NARO_UI_Toasts () [0].kind, ImGuiToastType_Error);
    EXPECT_STREQ (NARO_UI_Toasts () [0].title, "Could not save");
  }

  // The next change that can be saved carries none of the failed ones along.
  NARO_Lib_CategoryRequest_s rename;
  // Had the model kept "Arcade" for Alpha from the first failed case, this successful write would
  // carry it into db.json. The check therefore reads the file and not the model.
  rename.oldName = "Strategy"; rename.newName = "Puzzle"; rename.open = true;
  EXPECT_TRUE (NARO_Lib_ApplyCategoryChange (rename));
  EXPECT_EQ (a->metadata.Category, "Racing");
  const nlohmann::json written = nlohmann::json::parse (ovtest::ReadFileText (db.metadataPath));
  EXPECT_EQ (written [a->store_name][a->GetIDString ()].value ("Category", ""), "Racing");
  EXPECT_EQ (written [c->store_name][c->GetIDString ()].value ("Category", ""), "Puzzle");
}

TEST_F (LibraryPopups, OnboardingShowsOnlyOnTheLibraryTabAndEscapeKeepsTheView)
{
  NARO_RegistrySettings& s = NARO_RegistrySettings::GetInstance ();
  // The fixture does not restore the current tab or the first-frame flag, so this test keeps both
  // and puts them back at its end.
  const NARO_Tab keepTab = NARO_CurrentTab;
  const bool keepPresented = NARO_FirstFramePresented.load ();
  NARO_FirstFramePresented = true;
  NARO_RequestedTab = NARO_Tab_None;
  s.bLibraryViewChosen = false;
  // View 1 is neither the default of keepView nor what the cover card sets (0), so "kept by
  // Escape" and "chosen by a click" give different results.
  s.iLibraryView = 1;

  NARO_CurrentTab = NARO_Tab_Settings;
  d.Frame (3);
  EXPECT_FALSE (d.Has ("Choose a library view/###LibraryViewGrid")) << "not on other tabs";

  NARO_CurrentTab = NARO_Tab_Library;
  d.Frame (3);
  ASSERT_TRUE (d.Find ("Choose a library view/###LibraryViewGrid"));
  const std::optional<ovtest::UiItem_s> card = d.Item ("Choose a library view/###LibraryViewCover");
  ASSERT_TRUE (card.has_value ());
  // Two units right of the card's left edge and four above its top lies inside the popup but on no
  // card. The popup gets the focus that Escape needs, and no view is chosen.
  d.ClickAt (ImVec2 (card->rect.Min.x + 2.0f, card->rect.Min.y - 4.0f));  // focus, no card
  d.Key (ImGuiKey_Escape);
  d.Frame ();
  // Escape counts as an answer: the flag is set, so the question does not come back, while the
  // view stays as it was.
  EXPECT_TRUE (s.bLibraryViewChosen);
  EXPECT_EQ (s.iLibraryView, 1) << "Escape keeps the current view";
  d.Frame (2);
  EXPECT_FALSE (d.Has ("Choose a library view/###LibraryViewGrid"));

  // A click on a card is the choice.
  s.bLibraryViewChosen = false;
  d.Frame (3);
  ASSERT_TRUE (d.Click ("Choose a library view/###LibraryViewCover"));
  EXPECT_TRUE (s.bLibraryViewChosen);
  EXPECT_EQ (s.iLibraryView, 0);

  NARO_CurrentTab = keepTab;
  NARO_FirstFramePresented = keepPresented;
}

// The shell closes the popup on Escape (popup state 2): the request goes with it instead
// of opening the popup again.
TEST_F (LibraryPopups, CategoryPopupClosedFromOutsideCancelsTheRequest)
{
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", false }, { "Racing", false }, { "Games", false } };
  NARO_Lib_CategoryRequest.oldName = "Racing";
  NARO_Lib_CategoryRequest.open    = true;
  NARO_Lib_CategoryRequest.remove  = true;
  d.Frame (3);
  ASSERT_TRUE (d.Find ("Remove category/Yes"));
  // With no reference window, ClosePopupsOverWindow closes every open popup. It runs ahead of
  // DrawLibraryPopups in the same frame, so the drawing code finds its popup already gone while
  // the request is still open.
  d.SetTabBody ([] { ImGui::ClosePopupsOverWindow (nullptr, false); DrawLibraryPopups (); });
  d.Frame ();
  // The plain body is back for three frames, enough for a request that was still open to bring the
  // popup up again.
  d.SetTabBody ([] { DrawLibraryPopups (); });
  d.Frame (3);
  EXPECT_FALSE (NARO_Lib_CategoryRequest.open);
  EXPECT_FALSE (d.Has ("Remove category/Yes"));
  EXPECT_EQ (NARO_RegistrySettings::GetInstance ().vCategories.size (), 3u) << "nothing removed";
}

// The window's hit test asks between frames, where no window is current, whether the
// category popup is open: the answer holds there for no popup, another popup and it.
TEST_F (LibraryPopups, CategoryPopupIsKnownBetweenFrames)
{
  // This is the condition the test depends on: ImGui derives popup ids from the current window, so
  // a query that did so would have nothing to work with here.
  ASSERT_EQ (ImGui::GetCurrentContext ()->CurrentWindow, nullptr) << "asked between frames";
  d.Frame ();
  EXPECT_FALSE (NARO_UI_CategoryPopupFullyOpen ());

  bool other = true;
  // The popup is opened in the first frame only. The flag is captured by reference, so it must
  // live as long as this body is in use.
  d.SetTabBody ([&other] {
    if (other)
      ImGui::OpenPopup ("###OtherPopup");
    other = false;
    if (ImGui::BeginPopup ("###OtherPopup"))
    {
      ImGui::TextUnformatted ("other");
      ImGui::EndPopup ();
    }
    DrawLibraryPopups ();
  });
  d.Frame (2);
  // With both "any" flags ImGui ignores the id, so this call works between frames too. It proves
  // that a popup is open, without which the expected false below would say nothing.
  ASSERT_TRUE (ImGui::IsPopupOpen (0u, ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel));
  EXPECT_FALSE (NARO_UI_CategoryPopupFullyOpen ()) << "another popup";

  d.SetTabBody ([] { ImGui::ClosePopupsOverWindow (nullptr, false); DrawLibraryPopups (); });
  d.Frame ();
  d.SetTabBody ([] { DrawLibraryPopups (); });
  NARO_RegistrySettings::GetInstance ().vCategories = { { "Favorites", false }, { "Racing", false }, { "Games", false } };
  NARO_Lib_CategoryRequest.oldName = "Racing";
  NARO_Lib_CategoryRequest.open    = true;
  NARO_Lib_CategoryRequest.remove  = true;
  d.Frame (3);
  ASSERT_TRUE (d.Find ("Remove category/Yes"));
  EXPECT_TRUE (NARO_UI_CategoryPopupFullyOpen ());

  // Closed, the popup forgets its request (so the next one starts afresh).
  d.SetTabBody ([] { ImGui::ClosePopupsOverWindow (nullptr, false); DrawLibraryPopups (); });
  d.Frame ();
  d.SetTabBody ([] { DrawLibraryPopups (); });
  d.Frame (3);
  EXPECT_FALSE (NARO_Lib_CategoryRequest.open);
  EXPECT_FALSE (NARO_UI_CategoryPopupFullyOpen ());
}
