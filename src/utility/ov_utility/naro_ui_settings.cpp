// UI settings view (see the header).
#include "naro_ui_settings.h"

#include <atomic>
#include <mutex>

namespace
{
  // What a member the program leaves null points at.
  struct _Defaults_s
  {
    // These are writable on purpose: when the program leaves uiMode null, a 0 written by the
    // shared code lands here and stays until a new source is set.
    int  hdrMode = 0, sdrMode = 0, uiMode = 1, hdrBrightness = 203;
    bool linearFontAlpha = false, hdrDisplayEnabled = false, hdrInUse = false, waitableSwapChain = false;
    bool tearingSupported = false;
    int  style = 0, styleChosen = 0;
    bool borders = false, touchInput = true, touchInputMode = false, lightTheme = false;
    bool tooltips = true, statusBar = true, dpiScaling = true, win11Corners = true, controllers = true;
    bool serviceMode = false, horizonMode = false;
    int  logLevel = 4;
    bool developerMode = false, loggingDeveloper = false;
  };

  // Guards _source, _view and _defaults; _bound alone is read without it.
  std::mutex                              _lock;
  NARO_UISettings_s (*_source) (void)   = nullptr;
  NARO_UISettings_s                       _view;
  _Defaults_s                             _defaults;
  std::atomic<const NARO_UISettings_s*>   _bound { nullptr };

  // Takes the pointer by reference so it can be redirected, and the fallback by reference so the
  // stored address is that of the static default.
  template <typename T> void _OrDefault (T*& member, T& fallback)
  {
    if (member == nullptr)
      member = &fallback;
  }

  // Must run with _lock held. The source is called under that lock, so it must not call
  // NARO_UISettings or NARO_SetUISettingsSource, which would lock the same non-recursive mutex
  // again. appsUseLightTheme and swapChainMade are passed on as they come, null included.
  void _Bind (void)
  {
    NARO_UISettings_s v = _source != nullptr ? _source () : NARO_UISettings_s { };
    _Defaults_s& d = _defaults;
    _OrDefault (v.hdrMode, d.hdrMode);
    _OrDefault (v.sdrMode, d.sdrMode);
    _OrDefault (v.uiMode, d.uiMode);
    _OrDefault (v.hdrBrightness, d.hdrBrightness);
    _OrDefault (v.linearFontAlpha, d.linearFontAlpha);
    _OrDefault (v.hdrDisplayEnabled, d.hdrDisplayEnabled);
    _OrDefault (v.hdrInUse, d.hdrInUse);
    _OrDefault (v.waitableSwapChain, d.waitableSwapChain);
    _OrDefault (v.tearingSupported, d.tearingSupported);
    _OrDefault (v.style, d.style);
    _OrDefault (v.styleChosen, d.styleChosen);
    _OrDefault (v.borders, d.borders);
    _OrDefault (v.touchInput, d.touchInput);
    _OrDefault (v.touchInputMode, d.touchInputMode);
    _OrDefault (v.lightTheme, d.lightTheme);
    _OrDefault (v.tooltips, d.tooltips);
    _OrDefault (v.statusBar, d.statusBar);
    _OrDefault (v.dpiScaling, d.dpiScaling);
    _OrDefault (v.win11Corners, d.win11Corners);
    _OrDefault (v.controllers, d.controllers);
    _OrDefault (v.serviceMode, d.serviceMode);
    _OrDefault (v.horizonMode, d.horizonMode);
    _OrDefault (v.logLevel, d.logLevel);
    _OrDefault (v.developerMode, d.developerMode);
    _OrDefault (v.loggingDeveloper, d.loggingDeveloper);
    _view = v;
  }
}

void NARO_SetUISettingsSource (NARO_UISettings_s (*source) (void))
{
  std::lock_guard<std::mutex> guard (_lock);
  _source = source;
  _defaults = _Defaults_s { };
  // Clearing the pointer sends the next reader through _Bind. References handed out earlier still
  // name the same _view, which is then overwritten in place.
  _bound.store (nullptr, std::memory_order_release);
}

const NARO_UISettings_s& NARO_UISettings (void)
{
  // Once bound, readers take no lock; the acquire pairs with the release below, so a non-null
  // pointer means _view is completely filled.
  if (const NARO_UISettings_s* view = _bound.load (std::memory_order_acquire))
    return *view;
  std::lock_guard<std::mutex> guard (_lock);
  // Checked again because another thread may have bound the view while this one waited for the
  // lock.
  if (_bound.load (std::memory_order_relaxed) == nullptr)
  {
    _Bind ();
    _bound.store (&_view, std::memory_order_release);
  }
  return _view;
}
