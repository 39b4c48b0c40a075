// The install-state snapshot of Ubisoft Connect (client folder, then one line per install
// entry) and the library tab's poll that compares it with the last one stored.
#include "stores/Ubisoft/ubisoft_library.h"

#include "utility/ov_utility/naro_hash.h"
#include "utility/ov_utility/ov_text.h"

namespace
{
  // stored is kept apart from snapshot, so an empty text that was stored still differs from
  // nothing stored yet. The mutex covers both fields, which the poll reads together.
  struct snapshot_store_s
  {
    std::mutex  lock;
    std::string snapshot;
    bool        stored = false;
  };
  snapshot_store_s& _Store (void)
  {
    static snapshot_store_s store;
    return store;
  }

  uint32_t& _LastPoll (void)
  {
    static uint32_t last = 0;   // frame clock; 0: never polled (GUI thread only)
    return last;
  }
}

ubisoft_signature_cache_s& NARO_Ubisoft_SignatureCache (void)
{
  static ubisoft_signature_cache_s cache;
  return cache;
}

// The executables' registry references are cached per product under the hash of text, because
// parsing on every poll would be costly. The registry values themselves are read on each call, so
// a changed value shows up even when the configuration stays the same.
std::string NARO_Ubisoft_GetRegistrySignature (uint32_t id, const std::string& text)
{
  ubisoft_signature_cache_s&  cache = NARO_Ubisoft_SignatureCache ();
  std::lock_guard<std::mutex> lock (cache.lock);
  const uint64_t              hash  = NARO_Util_FNV1a64 (std::string_view (text));
  ubisoft_signature_entry_s&  entry = cache.products [id];
  // A new entry has hash 0, so the second test makes sure it is filled even when the text itself
  // hashes to 0. In that rare case the text is parsed on every call.
  if (entry.hash != hash || entry.hash == 0)
  {
    entry.hash = hash;
    entry.references.clear ();
    if (! text.empty ())
    {
      const ubisoft_config_node_s root = ubisoft_config_parser_s::Parse (text);
      for (const ubisoft_executable_s& e : NARO_Ubisoft_ReadExecutables (root, std::string ()))
      {
        if (! e.executable_register.empty ())
          entry.references.push_back (e.executable_register);
        if (! e.arguments_register.empty ())
          entry.references.push_back (e.arguments_register);
      }
    }
  }
  std::string signature;
  // A missing value still adds its semicolon, which keeps the values in place: two references with
  // the first missing give ";C:\Games\a.exe;".
  for (const std::string& reference : entry.references)
    signature += OV_WideToUTF8 (NARO_Ubisoft_ReadRegistryPath (reference)) + ";";
  return signature;
}

// The text goes in as a hash to keep the line short, and lender tells a borrowed configuration
// from the product's own (0). With no download running and no references, an entry ends in "|0||"
// and the line break.
std::string NARO_Ubisoft_MakeStateLine (const ubisoft_install_s& install, const std::string& text, uint32_t lender,
                                        bool downloading)
{
  return std::to_string (install.id) + "|" + OV_WideToUTF8 (install.folder) + "|" + OV_WideToUTF8 (install.language) + "|" +
         std::to_string (NARO_Util_FNV1a64 (std::string_view (text))) + "|" + std::to_string (lender) + "|" +
         (downloading ? "downloading" : "") + "|" + NARO_Ubisoft_GetRegistrySignature (install.id, text) + "\n";
}

std::string NARO_Ubisoft_GetStateSnapshot (void)
{
  const std::wstring                   client   = NARO_Ubisoft_GetClientFolder ();
  std::string                          snapshot = OV_WideToUTF8 (client) + "\n";
  const std::vector<ubisoft_install_s> installs = NARO_Ubisoft_GetInstalls ();
  std::set<uint32_t>                   ids;
  // The complete id set must exist before the second loop, because each product's configuration is
  // resolved against all installed products.
  for (const ubisoft_install_s& i : installs)
    ids.insert (i.id);
  for (const ubisoft_install_s& i : installs)
  {
    const std::string uninstallName =
      OV_WideToUTF8 (NARO_Ubisoft_ReadMachineValue (NARO_Ubisoft_UninstallKeyOf (i.id), L"DisplayName"));
    uint32_t          lender = 0;
    const std::string text   = NARO_Ubisoft_ResolveConfiguration (client, i.id, i.folder, ids, uninstallName, lender);
    snapshot += NARO_Ubisoft_MakeStateLine (i, text, lender, NARO_Ubisoft_IsDownloading (i.folder, i.id));
  }
  return snapshot;
}

void NARO_Ubisoft_StoreSnapshot (const std::string& snapshot)
{
  snapshot_store_s&           s = _Store ();
  std::lock_guard<std::mutex> lock (s.lock);
  s.snapshot = snapshot;
  s.stored   = true;
}

// Reports each change once, since the fresh snapshot replaces the stored one before true is
// returned. Without a stored snapshot it returns false but still restarts the interval.
bool NARO_Ubisoft_PollInstallChanges (void)
{
  uint32_t&      last = _LastPoll ();
  const uint32_t now  = NARO_FrameClock32 ();
  // A stored 0 means never polled: the first poll runs at once, whatever the clock says.
  if (last != 0 && ! NARO_ClockPassed (now, last + NARO_Ubisoft_PollIntervalMs))
    return false;

  snapshot_store_s& s = _Store ();
  std::string       stored;
  bool              hasStored = false;
  {
    // The text is copied out so that the mutex is free again before the snapshot is built. That
    // work reads files and the registry and takes the other two caches' mutexes.
    std::lock_guard<std::mutex> lock (s.lock);
    stored    = s.snapshot;
    hasStored = s.stored;
  }
  bool changed = false;
  if (hasStored)
  {
    std::string fresh = NARO_Ubisoft_GetStateSnapshot ();
    if (fresh != stored)
    {
      NARO_Ubisoft_StoreSnapshot (fresh);
      changed = true;
    }
  }
  // Zero is reserved for "never polled", so a clock reading of 0 is stored as 1.
  last = now != 0 ? now : 1;
  return changed;
}

// Each block releases its mutex before the next one is taken. With stored false, the poll reports
// no change until a snapshot is stored again. Call it on the GUI thread, because the poll clock
// has no lock.
void NARO_Ubisoft_ResetState (void)
{
  {
    snapshot_store_s&           s = _Store ();
    std::lock_guard<std::mutex> lock (s.lock);
    s.snapshot.clear ();
    s.stored = false;
  }
  {
    ubisoft_signature_cache_s&  c = NARO_Ubisoft_SignatureCache ();
    std::lock_guard<std::mutex> lock (c.lock);
    c.products.clear ();
  }
  {
    ubisoft_config_cache_s&     c = NARO_Ubisoft_ConfigCache ();
    std::lock_guard<std::mutex> lock (c.lock);
    c.path.clear ();
    c.write_time = c.size = 0;
    c.map.clear ();
    c.fallback.clear ();
    c.fallback_built = false;
  }
  _LastPoll () = 0;
}
