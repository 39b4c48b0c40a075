// The Add Game and Remove Game? dialogs in front of the custom-games store.  Drawn every
// frame by the library's popup pass on the GUI thread; requested through
// NARO_AddGameRequest (0 closed, 1 open asked, 2 showing), NARO_AddGamePendingPath and
// NARO_LibraryRemoveGameRequest.
#pragma once

#include <cstdint>
#include <string>

// A path another part (a file drop) hands to the Add Game popup; read and emptied there.
extern std::wstring NARO_AddGamePendingPath;

// The fields of the Add Game popup, kept while it is closed by Escape and emptied after
// an add or a cancel.  UTF-8, any length.
struct naro_add_game_fields_s
{
  std::string path;
  std::string working_dir;
  std::string name;
  std::string options;
  bool        incompatible_type   = false;
  bool        incompatible_folder = false;

  void clear (void) { *this = naro_add_game_fields_s (); }
  // "Add Game" is offered: name, path and working directory are not empty and do not
  // begin with white space.
  bool addable (void) const;
};
naro_add_game_fields_s& NARO_UI_AddGameFields (void);

// Resolves path (an executable, a shortcut with an existing target, or a batch file) into
// the fields; true when the file cannot be used (path and working directory emptied).
bool NARO_UI_AddGamePopup_LoadPath (const std::wstring& path);

// Draws the Add Game popup while asked for; true in the frame "Add Game" was pressed.
bool NARO_UI_AddGamePopup (void);

// Draws the removal question for the selected custom game (id 0: nothing) while asked
// for; true in the frame the game was removed.  A failed removal keeps the game and
// shows an error toast.
bool NARO_UI_RemoveGamePopup (uint32_t appId);
