// Fixtures of the library tests: a temp data folder, the settings the library reads
// (restored afterwards), a notification window that counts 9298, fake textures and
// records of any store.
#pragma once

#include "games_test_support.h"

#include <harness/harness.h>

#include <NARO/naro_globals.h>
#include <utility/ov_utility/naro_messages.h>
#include <utility/games/naro_app_record.h>
#include <utility/games/naro_gaming_collection.h>
#include <utility/ov_utility/naro_path_cache.h>
#include <utility/ov_utility/naro_registry_settings.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace librarytest
{
  // The path table's data folder points at a fresh temp folder while alive.
  class DataFolder
  {
  public:
    DataFolder (void) : m_dir (L"lib")
    {
      // The old path is copied into a string first, because the next line overwrites the shared
      // buffer itself.
      m_saved = NARO_PathCache::GetInstance ().dataFolder;
      wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_dir.path ().c_str ());
      // assets() only builds a path, so the subfolder has to exist before a test writes a file
      // there.
      CreateDirectoryW ((m_dir.path () + L"\\Assets").c_str (), nullptr);
    }
    // The destructor body runs before the members are destroyed, so the table has its old path
    // back before m_dir goes away.
    ~DataFolder (void) { wcscpy_s (NARO_PathCache::GetInstance ().dataFolder, m_saved.c_str ()); }
    const std::wstring& path (void) const { return m_dir.path (); }
    std::wstring assets (const std::wstring& name) const { return m_dir.path () + L"\\Assets\\" + name; }
    std::wstring operator/ (const std::wstring& name) const { return m_dir / name; }

  private:
    ovtest::TempDir m_dir;
    std::wstring    m_saved;
  };

  // The settings fields the library model reads, put back as they were.
  class SettingsScope
  {
  public:
    // s refers to the process-wide settings, so whatever a test changes through it is seen at once
    // by the library code.
    SettingsScope (void) : s (NARO_RegistrySettings::GetInstance ())
    {
      // The order here must match the pointer array in the destructor, as the values are put back
      // by position: index 0 is Steam, index 7 is Custom.
      m_toggles  = { s.bLibrarySteam, s.bLibraryGOG, s.bLibraryEpic, s.bLibraryEA, s.bLibraryItch,
                     s.bLibraryUbisoft, s.bLibraryXbox, s.bLibraryCustom };
      m_hidden   = s.bLibraryShowHidden;
      m_sort     = s.iLibrarySort;
      m_articles = s.bLibraryIgnoreArticles;
      m_cats     = s.vCategories;
      // From here on each test starts from the same base: all stores on, hidden games not shown,
      // sort 0, articles not ignored. The categories are saved but not reset, so a test that
      // depends on them sets its own.
      setAllStores (true);
      s.bLibraryShowHidden     = false;
      s.iLibrarySort           = 0;
      s.bLibraryIgnoreArticles = false;
    }
    ~SettingsScope (void)
    {
      bool* t [] = { &s.bLibrarySteam, &s.bLibraryGOG, &s.bLibraryEpic, &s.bLibraryEA, &s.bLibraryItch,
                     &s.bLibraryUbisoft, &s.bLibraryXbox, &s.bLibraryCustom };
      // The bound is the length of both lists. A new store toggle has to be added to the
      // constructor's list, the array above, this bound and setAllStores together.
      for (size_t i = 0; i < 8; ++i)
        *t [i] = m_toggles [i];
      s.bLibraryShowHidden     = m_hidden;
      s.iLibrarySort           = m_sort;
      s.bLibraryIgnoreArticles = m_articles;
      s.vCategories            = m_cats;
    }
    void setAllStores (bool on)
    {
      s.bLibrarySteam = s.bLibraryGOG = s.bLibraryEpic = s.bLibraryEA = s.bLibraryItch = on;
      s.bLibraryUbisoft = s.bLibraryXbox = s.bLibraryCustom = on;
    }
    // Public so that tests can set fields directly. Only the fields saved by the constructor are
    // restored; a change to another field outlives the scope.
    NARO_RegistrySettings& s;

  private:
    std::vector<bool>          m_toggles;
    bool                       m_hidden   = false;
    int                        m_sort     = 0;
    bool                       m_articles = false;
    std::vector<NARO_Category> m_cats;
  };

  // A message-only window set as NARO_Notify_hWnd that counts the library's 9298 posts.
  class NotifyWindow
  {
  public:
    NotifyWindow (void)
    {
      WNDCLASSW wc = { };
      wc.lpfnWndProc   = _Proc;
      wc.hInstance     = GetModuleHandleW (nullptr);
      wc.lpszClassName = L"LibraryTestNotify";
      // The class is never unregistered. A later NotifyWindow in the same process fails to
      // register it again, which is harmless because the existing class has the same name and
      // procedure.
      RegisterClassW (&wc);
      m_saved = NARO_Notify_hWnd;
      m_hWnd  = CreateWindowExW (0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, wc.hInstance, nullptr);
      NARO_Notify_hWnd = m_hWnd;
      // The counter is shared by all objects of this class, so it is cleared for each new window.
      Count () = 0;
    }
    ~NotifyWindow (void)
    {
      // The old handle goes back before the window is destroyed, so that the global does not name
      // a dead window.
      NARO_Notify_hWnd = m_saved;
      DestroyWindow (m_hWnd);
    }
    // Dispatches what has arrived and answers how many 9298 came so far.
    int refreshPosts (void)
    {
      // Call this on the thread that created the window, since posted messages wait in that
      // thread's queue. The count is a running total: after two posts it answers 2, and after one
      // more it answers 3, not 1.
      MSG msg;
      while (PeekMessageW (&msg, m_hWnd, 0, 0, PM_REMOVE))
        DispatchMessageW (&msg);
      return Count ();
    }

  private:
    // Static because the window procedure has no object to reach; a function-local static also
    // needs no definition outside the class.
    static int& Count (void) { static int n = 0; return n; }
    static LRESULT CALLBACK _Proc (HWND h, UINT m, WPARAM w, LPARAM l)
    {
      if (m == NARO_WM_REFRESH)
        ++Count ();
      return DefWindowProcW (h, m, w, l);
    }
    HWND m_hWnd  = nullptr;
    HWND m_saved = nullptr;
  };

  // A COM object standing in for a shader-resource view: only its count is used.
  class FakeView final : public IUnknown
  {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface (REFIID, void** out) override { *out = nullptr; return E_NOINTERFACE; }
    ULONG   STDMETHODCALLTYPE AddRef  (void) override { return ++refs; }
    ULONG   STDMETHODCALLTYPE Release (void) override { return --refs; }  // never freed: the test owns it
    // The cast works only for calls that IUnknown also has, since those fill the first vtable
    // slots. A call to a method that a real view adds would go past the end of this table.
    ID3D11ShaderResourceView* view (void) { return reinterpret_cast<ID3D11ShaderResourceView*> (static_cast<IUnknown*> (this)); }
    // Starts at 1 like a newly created COM object, the reference of the test. Code that balances
    // its AddRef and Release calls leaves it where it was.
    std::atomic<long> refs { 1 };
  };

  // A record of any store, with the store answers a test needs.
  struct TestRecord : app_record_s
  {
    TestRecord (int32_t store_, uint32_t id_, const std::string& storeName) : app_record_s (id_)
    {
      store            = store_;
      store_name       = storeName;
      status.installed = 1;
    }
    // Copies the whole test record, including the callback. As RefreshStoreData passes *this, a
    // callback run on a clone changes the clone and not the original.
    std::unique_ptr<app_record_s> Clone (void) const override { return std::make_unique<TestRecord> (*this); }
    int  GetStoreHidden      (void) const override { return storeHidden; }
    int  GetStoreFavorite    (void) const override { return storeFavorite; }
    bool ChecksInstallFolder (void) const override { return checksFolder; }
    bool SupportsInstantPlay (void) const override { return instantPlay; }
    std::string GetStoreItemID (void) const override { return itemId; }
    std::vector<std::wstring> GetExtraProfilePaths (void) const override { return extraProfiles; }
    std::string GetStoreTitle (void) const override { return storeTitle; }
    // Calling an empty std::function throws, so a record without a callback does nothing here.
    void RefreshStoreData (void) override { if (onRefreshStoreData) onRefreshStoreData (*this); }

    int  storeHidden   = 0;
    int  storeFavorite = 0;
    bool checksFolder  = true;
    bool instantPlay   = false;
    std::string itemId;
    std::string storeTitle;
    std::vector<std::wstring> extraProfiles;
    std::function<void (TestRecord&)> onRefreshStoreData;  // runs on the games pass's thread
  };

  // storeName does not follow store: a call that passes another store but no storeName still gets
  // a record named "Custom" as its store.
  inline std::shared_ptr<TestRecord> Game (int32_t store, uint32_t id, const std::string& name, const std::wstring& dir = L"",
                                           const std::string& storeName = "Custom")
  {
    auto r         = std::make_shared<TestRecord> (store, id, storeName);
    r->name        = name;
    r->install_dir = dir;
    return r;
  }

  // The entry is built from the name the record has now, so set the name before calling this.
  inline app_list_entry_t Entry (const std::shared_ptr<app_record_s>& r) { return { r->name, r }; }
}
