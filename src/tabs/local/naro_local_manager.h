// The local installs manager: the framework copies placed in game folders under the name
// of a graphics or input library, listed in HKCU\Software\Halvern\Orvane\Local (value name:
// the DLL's full path; REG_SZ data: the version recorded at the last install, written
// without a terminating NUL).  It lists, installs, updates and deletes them; its
// "Local Installs" window shows them as a table.
//
//   Rows ........ RefreshInstalls, SetCurrentVersion, FindInstall, UpdateSummaryFlags
//   Files ....... UpdateInstall, DeleteInstall, InstallInto, PickExecutable, IsReplaceableCopy
//   Selection ... ClickInstall, CycleSelection, SelectForContextMenu
//   Window ...... Show, Draw (naro_local_manager_ui.cpp)
#pragma once

#include "utility/ov_utility/naro_watch.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr const wchar_t* NARO_LOCAL_INSTALLS_KEY = L"Software\\Halvern\\Orvane\\Local";

struct naro_wrapper_name_s
{
  const wchar_t* name;
  const char*    nameUtf8;
  const char*    description;
};
// The seven wrapper names in the order of the install dialog's buttons.
extern const naro_wrapper_name_s NARO_LocalWrapperNames [7];

struct local_install_s
{
  std::wstring path;
  std::string  pathUtf8;
  std::wstring version;
  std::string  versionUtf8;
  bool outdated     = false;
  bool selected     = false;
  bool removed      = false;
  bool dllExists    = false;
  bool folderExists = false;
};

// Pending bulk actions.
enum NARO_LocalBulk : int
{
  NARO_LocalBulk_None    = 0,
  NARO_LocalBulk_Update  = 1,
  NARO_LocalBulk_Delete  = 2,
  NARO_LocalBulk_Summary = 3,
};

// Candidate states of a wrapper name in a picked game's folder.
enum NARO_LocalCandidate : int
{
  NARO_LocalCandidate_Free      = 0,
  NARO_LocalCandidate_Framework = 1,
  NARO_LocalCandidate_Other     = 2,
  NARO_LocalCandidate_Elsewhere = 3,
};

class NARO_LocalManager
{
public:
  static NARO_LocalManager& GetInstance (void);

  NARO_LocalManager (void);
  ~NARO_LocalManager (void);
  NARO_LocalManager (const NARO_LocalManager&) = delete;
  NARO_LocalManager& operator= (const NARO_LocalManager&) = delete;

  void RefreshInstalls    (void);
  bool UpdateInstall      (local_install_s* row, int bitness);
  void DeleteInstall      (local_install_s* row);
  void InstallInto        (const std::wstring& dllPath, int bitness);
  void PickExecutable     (void);
  void InspectExecutable  (const std::wstring& executable);   // steps after the picker
  void SetCurrentVersion  (const std::wstring& version);
  int  FindInstall        (const std::wstring& path) const;
  void ClickInstall       (int index, bool fromCheckbox);        // the UI's Shift and Ctrl
  void ClickInstallWith   (int index, bool fromCheckbox, bool shift, bool ctrl);
  void CycleSelection     (bool allowDeselect);
  void SelectForContextMenu (int index);
  void UpdateSummaryFlags (void);
  // Sorts the rows by a table column (1 path, 2 version, 4 status) and direction.
  void SortInstalls       (int column, bool ascending);
  // Bulk actions once confirmed.
  void UpdateSelected     (void);
  void DeleteSelected     (void);

  void Show               (void);
  void Draw               (void);
  void DrawHeaderRow      (void);
  void DrawSelectionMenu  (void);

  // Whether the file at path may be overwritten or deleted: a wrapper name and either
  // missing or a framework DLL.
  static bool IsReplaceableCopy (const std::wstring& path);
  // The sort rank of a row's status: outdated 0, DLL missing 1, folder missing 2, up to date 3.
  static int  StatusRank        (const local_install_s& row);

  HWND             window              = nullptr;
  local_install_s* pendingReinstall    = nullptr;
  bool             needsSort           = true;
  bool             open                = false;
  bool             anyMissing          = false;
  bool             anySelected         = false;
  bool             anyOutdated         = false;
  bool             anySelectedOutdated = false;
  bool             newInstallRequested = false;
  bool             popupWasOpen        = false;
  int              hoveredRow          = -1;
  int              pickedBitness       = 0;
  std::wstring     pickedExecutable;
  std::string      pickedExecutableUtf8;
  std::wstring     pendingBitnessTarget;
  std::vector<int> candidateStates;
  std::string      upToDateText;
  std::wstring     anchorPath;
  std::string      windowTitle;
  std::wstring     currentVersion;
  std::vector<local_install_s> installs;
  int              bulkAction          = NARO_LocalBulk_None;
  int              openings            = 0;     // windows opened so far (the title's number)
  std::unique_ptr<NARO_RegistryWatch> watch;

private:
  void _DrawTable         (void);
  void _DrawDialogs       (void);
  void _DrawInstallDialog (void);
  std::wstring _SourceFor (int bitness) const;
  bool _Contains (const local_install_s* row) const;
  int  _IndexOf (const std::wstring& path) const;
  int  _frames = 0;   // frames of the current activation (centring)
  bool _focusRequest = false;
  int  _sortColumn = 4;
  bool _sortAscending = true;
};
