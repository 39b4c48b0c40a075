// The launch environment: one variable read, push/pop around a start, and the merged
// environment block a child receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

#include <utility/ov_utility/naro_environment.h>

namespace
{
  // A null value deletes the variable, while an empty string keeps it with an empty value; the
  // tests depend on that difference.
  void SetEnv (const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW (name, value); }
  std::optional<std::wstring> Get (const wchar_t* name) { return NARO_Util_GetEnvironmentVariable (name); }

  // The block as a list of entries, for readable comparisons.
  std::vector<std::wstring> Entries (const std::wstring& block)
  {
    std::vector<std::wstring> out;
    // An empty entry marks the end of the block. In A=1, zero, B=2, zero, zero the entries start
    // at 0 and 4, and the zero at 8 stops the loop. Each entry must have its own zero.
    for (size_t pos = 0; pos < block.size () && block [pos] != L'\0'; )
    {
      const size_t end = block.find (L'\0', pos);
      out.push_back (block.substr (pos, end - pos));
      pos = end + 1;
    }
    return out;
  }
}

TEST (NARO_Environment, ReadsPresentEmptyAbsentAndLongValues)
{
  SetEnv (L"OV_ENV_EMPTY", L"");
  SetEnv (L"OV_ENV_ABSENT", nullptr);
  // Chosen to be too long for the first read, so the value has to be fetched again with a buffer
  // of the right size.
  const std::wstring longValue (300, L'v');
  SetEnv (L"OV_ENV_LONG", longValue.c_str ());

  EXPECT_EQ (Get (L"OV_ENV_EMPTY"), std::optional<std::wstring> (L"")) << "an empty value exists";
  // A missing variable must be distinguishable from an empty one, because a later pop has to
  // either delete it or restore it as empty.
  EXPECT_EQ (Get (L"OV_ENV_ABSENT"), std::nullopt);
  EXPECT_EQ (Get (L"OV_ENV_LONG"), std::optional<std::wstring> (longValue)) << "read whole with a second call";

  SetEnv (L"OV_ENV_EMPTY", nullptr);
  SetEnv (L"OV_ENV_LONG", nullptr);
}

TEST (NARO_Environment, PushAndPopRestoreWhatWasThere)
{
  struct Case
  {
    const char*    why;
    const wchar_t* before;  // null: absent
    const wchar_t* pushed;  // "" removes
  };
  // The rows cover the three states a variable can be in before a push: absent, with a value, and
  // present but empty.
  const Case cases [] = {
    { "a new variable is gone after the pop",           nullptr, L"1" },
    { "an empty push removes x and x comes back",       L"x",    L""  },
    { "an existing empty value is restored as empty",   L"",     L"y" },
  };
  for (const Case& c : cases)
  {
    SetEnv (L"OV_ENV_A", c.before);
    {
      // The guard undoes the push when its scope ends, so the inner braces decide when the old
      // value returns. The check after them must stay outside.
      NARO_EnvironmentGuard guard = NARO_Util_PushEnvironment ({ { L"OV_ENV_A", c.pushed } });
      if (*c.pushed == L'\0')
        EXPECT_EQ (Get (L"OV_ENV_A"), std::nullopt) << c.why;
      else
        EXPECT_EQ (Get (L"OV_ENV_A"), std::optional<std::wstring> (c.pushed)) << c.why;
    }
    // Null has to be handled apart, as a std::wstring can't be built from a null pointer.
    const std::optional<std::wstring> expected = c.before ? std::optional<std::wstring> (c.before) : std::nullopt;
    EXPECT_EQ (Get (L"OV_ENV_A"), expected) << c.why;
  }
  SetEnv (L"OV_ENV_A", nullptr);
}

TEST (NARO_Environment, NestedPushesOnOneThreadUnwindInOrder)
{
  SetEnv (L"OV_ENV_N", L"0");
  {
    // The entry without a name must be skipped. The guard also holds the environment lock, and the
    // inner push on the same thread works only because that thread may take the lock again.
    NARO_EnvironmentGuard outer = NARO_Util_PushEnvironment ({ { L"OV_ENV_N", L"1" }, { L"", L"ignored" } });
    {
      NARO_EnvironmentGuard inner = NARO_Util_PushEnvironment ({ { L"OV_ENV_N", L"2" } });
      EXPECT_EQ (Get (L"OV_ENV_N"), std::optional<std::wstring> (L"2"));
    }
    EXPECT_EQ (Get (L"OV_ENV_N"), std::optional<std::wstring> (L"1")) << "inner pop restores the outer window";

    // While a push is open, another thread waits for the lock.
    bool otherGotLock = false;
    // The attempt must come from a second thread, since the owning thread could take the lock once
    // more. If it does succeed, the same thread must unlock it before it ends.
    std::thread other ([&] { otherGotLock = NARO_Util_GetEnvironmentLock ().try_lock ();
                             if (otherGotLock) NARO_Util_GetEnvironmentLock ().unlock (); });
    // The join comes before the read of otherGotLock, so the two threads never use it at the same
    // time.
    other.join ();
    EXPECT_FALSE (otherGotLock);
  }
  EXPECT_EQ (Get (L"OV_ENV_N"), std::optional<std::wstring> (L"0"));

  // A popped guard released the lock.
  bool otherGotLock = false;
  std::thread other ([&] { otherGotLock = NARO_Util_GetEnvironmentLock ().try_lock ();
                           if (otherGotLock) NARO_Util_GetEnvironmentLock ().unlock (); });
  other.join ();
  EXPECT_TRUE (otherGotLock);
  SetEnv (L"OV_ENV_N", nullptr);
}

TEST (NARO_Environment, SteamNoOverlayHelpers)
{
  EXPECT_TRUE (NARO_Util_SetSteamNoOverlayUIDrawing (L"1"));
  EXPECT_EQ (Get (L"SteamNoOverlayUIDrawing"), std::optional<std::wstring> (L"1"));
  // Null removes the variable, where the first call set it.
  EXPECT_TRUE (NARO_Util_SetSteamNoOverlayUIDrawing (nullptr));
  EXPECT_EQ (Get (L"SteamNoOverlayUIDrawing"), std::nullopt);

  const auto entry = NARO_Util_MakeSteamNoOverlayVar ();
  EXPECT_EQ (entry.first, L"SteamNoOverlayUIDrawing");
  // In a list of variables an empty value means removal, so a launch given this entry starts
  // without the variable.
  EXPECT_EQ (entry.second, L"");
}

TEST (NARO_Environment, MergeBlockTable)
{
  using namespace std::string_literals;
  struct Case
  {
    const char*               why;
    std::wstring              base;  // entries, each with its zero, plus the final zero
    NARO_EnvironmentList      vars;
    std::vector<std::wstring> expected;
  };
  // The s suffix is essential: it keeps the zeros inside the literals, whereas a string built from
  // a plain pointer would stop after the first entry.
  const Case cases [] = {
    { "PATH replaces Path and keeps the spelling PATH",
      L"Path=C:\\old\0TEMP=C:\\t\0\0"s, { { L"PATH", L"C:\\new" } }, { L"PATH=C:\\new", L"TEMP=C:\\t" } },
    { "an empty value removes the variable, names compared without case",
      L"Foo=1\0Bar=2\0\0"s, { { L"FOO", L"" } }, { L"Bar=2" } },
    { "a hidden drive variable keeps its name =C:",
      L"=C:=C:\\Games\0A=1\0\0"s, { { L"=c:", L"" }, { L"B", L"2" } }, { L"A=1", L"B=2" } },
    { "a hidden drive variable is kept as it is",
      L"=C:=C:\\Games\0A=1\0\0"s, { }, { L"=C:=C:\\Games", L"A=1" } },
    { "sorted by lower-cased name: windir after USERPROFILE",
      L"windir=C:\\windows\0USERPROFILE=C:\\users\\u\0\0"s, { }, { L"USERPROFILE=C:\\users\\u", L"windir=C:\\windows" } },
    { "a later base entry that differs only in case replaces an earlier one",
      L"a=1\0A=2\0\0"s, { }, { L"A=2" } },
    { "empty input gives no entries", L"\0"s, { }, { } },
  };
  for (const Case& c : cases)
  {
    // Only a pointer is passed, so the function has to find the end of the base block by its final
    // zero.
    const std::wstring block = NARO_Util_MergeEnvironmentBlock (c.base.c_str (), c.vars);
    EXPECT_EQ (Entries (block), c.expected) << c.why;
    // This has to be an ASSERT, because calling back on an empty string in the next check is
    // undefined.
    ASSERT_FALSE (block.empty ()) << c.why;
    EXPECT_EQ (block.back (), L'\0') << c.why << ": the block ends with the extra zero";
  }
  // With neither a base nor variables the result is still a block with its final zero, and not an
  // empty string.
  EXPECT_EQ (NARO_Util_MergeEnvironmentBlock (nullptr, { }), std::wstring (1, L'\0')) << "a single zero";
}
