// padrix_settings: the five Input values, read live from the registry.
//
// The watcher creates missing values (or values of another type) with the value in
// force, then follows every change of the key.  After a change it resets the event,
// re-arms the notification and only then reads, so a change made while it reads is
// reported again rather than lost.
#include "padrix_bridge.h"

namespace
{
  DWORD WINAPI _SettingsThreadProc (void* param)
  {
    OV_HID_NameThread (L"Padrix_SettingsWatch");
    static_cast<OV_HID_Bridge*> (param)->_SettingsLoop ();
    return 0;
  }
}

padrix_settings_s OV_HID_Bridge::Settings (void) const
{
  padrix_settings_s s;
  s.PowerOffChord                 = m_set_power_chord.load ();
  s.ScreenSaverChord              = m_set_saver_chord.load ();
  s.SecondsBeforeIdlePowerOff     = m_set_idle_seconds.load ();
  s.EnableControllersInApps       = m_set_enable_in_apps.load ();
  s.GamepadsDeactivateScreenSaver = m_set_deactivate_saver.load ();
  return s;
}

void OV_HID_Bridge::StartSettingsWatcher (void)
{
  if (m_settings_thread != nullptr)
    return;
  m_settings_quit   = CreateEventW (nullptr, TRUE, FALSE, nullptr);
  m_settings_thread = CreateThread (nullptr, 0, _SettingsThreadProc, this, 0, nullptr);
}

bool OV_HID_Bridge::_ArmSettingsNotify (HKEY key)
{
  return RegNotifyChangeKeyValue (key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_settings_changed_event.load (), TRUE) ==
         ERROR_SUCCESS;
}

void OV_HID_Bridge::_ReadSettings (HKEY key, bool writeMissing, bool& armed)
{
  struct value_s { const wchar_t* name; std::atomic<uint32_t>* var; };
  const value_s values [] = {
    { L"PowerOffChord",                 &m_set_power_chord      },
    { L"ScreenSaverChord",              &m_set_saver_chord      },
    { L"SecondsBeforeIdlePowerOff",     &m_set_idle_seconds     },
    { L"EnableControllersInApps",       &m_set_enable_in_apps   },
    { L"GamepadsDeactivateScreenSaver", &m_set_deactivate_saver },
  };
  for (const value_s& v : values)
  {
    DWORD data = 0, type = 0, size = sizeof (data);
    const LSTATUS st = RegQueryValueExW (key, v.name, nullptr, &type, reinterpret_cast<BYTE*> (&data), &size);
    const bool good = st == ERROR_SUCCESS && type == REG_DWORD && size == sizeof (data);
    if (good)
      v.var->store (data);
    else if (writeMissing)
    {
      data = v.var->load ();
      RegSetValueExW (key, v.name, 0, REG_DWORD, reinterpret_cast<const BYTE*> (&data), sizeof (data));
    }

    // Armed after the first value, so that writing the later defaults is seen as a change.
    if (writeMissing && m_settings_changed_event.load () == nullptr)
    {
      m_settings_changed_event.store (CreateEventW (nullptr, TRUE, FALSE, nullptr));
      armed = m_settings_changed_event.load () != nullptr && _ArmSettingsNotify (key);
      if (! armed)
        if (HANDLE e = m_settings_changed_event.exchange (nullptr))
          CloseHandle (e);
    }
  }
}

void OV_HID_Bridge::_SettingsLoop (void)
{
  HKEY key = nullptr;
  if (RegOpenKeyExW (HKEY_CURRENT_USER, cfg.settings_key.c_str (), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
      RegCreateKeyExW (HKEY_CURRENT_USER, cfg.settings_key.c_str (), 0, nullptr, REG_OPTION_NON_VOLATILE,
                       KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
  {
    m_settings_reads.fetch_add (1);
    return;  // the defaults stay in force
  }

  bool armed = false;
  _ReadSettings (key, true, armed);
  m_settings_reads.fetch_add (1);

  const HANDLE changed = m_settings_changed_event.load ();
  while (armed && changed != nullptr)
  {
    HANDLE hs [2] = { changed, m_settings_quit };
    if (WaitForMultipleObjects (2, hs, FALSE, INFINITE) != WAIT_OBJECT_0)
      break;
    ResetEvent (changed);
    _ArmSettingsNotify (key);
    bool unused = false;
    _ReadSettings (key, false, unused);
    m_settings_reads.fetch_add (1);
  }
  RegCloseKey (key);
}
