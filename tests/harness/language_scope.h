// A display language for the scope, switched as the settings switch it (the pending
// language taken at the next frame's start), and the one before it back afterwards.
// The catalogue list is made on first use, with English active, as a start-up makes it.
#pragma once

#include <string>

#include "utility/ov_utility/naro_l10n.h"

namespace ovtest
{
  class LanguageScope
  {
  public:
    explicit LanguageScope (const std::string& setting)
    {
      NARO_L10n& l10n = NARO_L10n::GetInstance ();
      l10n.Initialize (L"", "en");   // does nothing once the catalogues exist
      m_previous = l10n.GetLanguageSetting ();
      Switch (setting);
    }
    ~LanguageScope (void) { Switch (m_previous); }
    LanguageScope (const LanguageScope&) = delete;
    LanguageScope& operator= (const LanguageScope&) = delete;

    // Another language inside the scope.
    static void Switch (const std::string& setting)
    {
      NARO_L10n& l10n = NARO_L10n::GetInstance ();
      l10n.SetPendingLanguage (setting);
      l10n.ApplyPendingLanguage ();
    }

  private:
    std::string m_previous;
  };
}
