// The command line, the path record and its sender check.
#include <gtest/gtest.h>

#include <string>

#include <shell/pela_cmdline.h>
#include <shell/pela_viewer.h>

// Covers the text and record parsing around a viewer start: a command line becomes a switch or a
// path, quotes come off when the path is opened, a path arriving in a COPYDATASTRUCT is validated,
// and the sender's image path is compared with the viewer's own. Each test runs a table of cases
// through one function and names the current case in its failure output. No viewer process has to
// run.
TEST (ViewerCommandLine, TheWholeTrimmedLineIsOneSwitchOrAPath)
{
  struct Case { const wchar_t* line; PELA_Switch sw; const wchar_t* path; };
  // A switch counts only as the whole trimmed line, in any letter case, and leaves the path empty.
  // Other text becomes the path, trimmed but otherwise unchanged, so "01" and "/Exit x" are paths.
  const Case cases [] = {
    { L" /EXIT ",            PELA_SWITCH_EXIT,             L"" },
    { L"/exit",              PELA_SWITCH_EXIT,             L"" },
    { L"\t/capturescreen\n", PELA_SWITCH_CAPTURE_SCREEN,   L"" },
    { L"/OpenFileDialog",    PELA_SWITCH_OPEN_FILE_DIALOG, L"" },
    { L"/CaptureWindow",     PELA_SWITCH_CAPTURE_WINDOW,   L"" },
    { L"/CaptureRegion",     PELA_SWITCH_CAPTURE_REGION,   L"" },
    { L" 1 ",                PELA_SWITCH_MINIMIZE,         L"" },
    { L"-Exit",              PELA_SWITCH_NONE,             L"-Exit" },
    { L"/Exit x",            PELA_SWITCH_NONE,             L"/Exit x" },
    { L"01",                 PELA_SWITCH_NONE,             L"01" },
    { L"1.png",              PELA_SWITCH_NONE,             L"1.png" },
    { L"1 x",                PELA_SWITCH_NONE,             L"1 x" },
    { L" \"C:\\a b.png\" ",  PELA_SWITCH_NONE,             L"\"C:\\a b.png\"" },  // quotes stay
    { L"",                   PELA_SWITCH_NONE,             L"" },
    { nullptr,               PELA_SWITCH_NONE,             L"" },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.line != nullptr ? c.line : L"(null)");
    const PELA_CommandLine_s r = PELA_ParseCommandLine (c.line);
    EXPECT_EQ (r.sw, c.sw);
    EXPECT_EQ (r.path, c.path);
  }
}

// The quotes that stay on the command line come off where the path is opened.
TEST (ViewerCommandLine, AQuotedPathOpensTheFileBetweenTheQuotes)
{
  struct Case { const wchar_t* given; const wchar_t* opened; };
  // After a leading quote the text runs to the next quote, or to the end if there is none, and is
  // then trimmed. Without one, only the outer spaces go.
  const Case cases [] = {
    { L"\"C:\\a b.png\"",       L"C:\\a b.png" },
    { L"\"C:\\a b.png\"   ",    L"C:\\a b.png" },      // trailing spaces
    { L"\" C:\\x.png \" tail",  L"C:\\x.png" },        // spaces inside, text after
    { L"\"C:\\open.png",        L"C:\\open.png" },     // no closing quote
    { L"  C:\\plain.png ",      L"C:\\plain.png" },
    { L"\"\"",                  L"" },
    { L"",                      L"" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (PELA_Viewer_UnquotePath (c.given), c.opened) << "given [" << std::string (c.given, c.given + wcslen (c.given)) << "]";
}

TEST (ViewerCommandLine, PathRecordShape)
{
  // 260 two-byte units fill the 520 bytes exactly, so the string's own terminator lies outside the
  // record.
  std::wstring full (260, L'a');          // 260 units without a NUL
  std::wstring fits (259, L'b');          // 259 units and the terminator
  // Zero-filled, so the unit after the 259 copied ones is the NUL.
  wchar_t buffer [260] = { };
  fits.copy (buffer, fits.size ());
  struct Case { const char* name; ULONG_PTR tag; DWORD bytes; const void* data; bool ok; };
  // The 10-byte record covers five units and no NUL, yet it is accepted: the byte count ends the
  // text, giving "bbbbb".
  const Case cases [] = {
    { "tag 12",           12, 520, buffer,        false },
    { "no data",          13, 520, nullptr,       false },
    { "260 without NUL",  13, 520, full.data (),  false },
    { "259 units",        13, 520, buffer,        true },
    { "short count cuts", 13, 10,  buffer,        true },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.name);
    COPYDATASTRUCT cds = { c.tag, c.bytes, const_cast<void*> (c.data) };
    std::wstring path;
    EXPECT_EQ (PELA_ReadPathRecord (&cds, &path), c.ok);
    if (c.ok && c.bytes == 520)
    {
      EXPECT_EQ (path, fits);
    }
    if (c.ok && c.bytes == 10)
    {
      EXPECT_EQ (path, L"bbbbb");
    }
  }
  EXPECT_FALSE (PELA_ReadPathRecord (nullptr, nullptr));
}

TEST (ViewerCommandLine, OnlyThisViewerOrItsOtherBuildMayHandOverAPath)
{
  struct Case { const wchar_t* sender; const wchar_t* own; bool ok; };
  // Accepted are PELA.exe and PELA32.exe in the viewer's own folder, either one sending to the
  // other, with case ignored. The right name in another folder is refused, and so is a different
  // name in the right folder.
  const Case cases [] = {
    { L"C:\\Orvane\\PELA.exe",      L"C:\\Orvane\\PELA.exe",   true },
    { L"c:\\orvane\\pela.EXE",      L"C:\\Orvane\\PELA.exe",   true },
    { L"C:\\Orvane\\PELA32.exe",    L"C:\\Orvane\\PELA.exe",   true },
    { L"C:\\Orvane\\PELA.exe",      L"C:\\Orvane\\PELA32.exe", true },
    { L"C:\\Elsewhere\\PELA32.exe", L"C:\\Orvane\\PELA.exe",   false },
    { L"C:\\Elsewhere\\PELA.exe",   L"C:\\Orvane\\PELA.exe",   false },
    { L"C:\\Orvane\\NARO.exe",      L"C:\\Orvane\\PELA.exe",   false },
    { L"C:\\Orvane\\PELA64.exe",    L"C:\\Orvane\\PELA.exe",   false },
    { L"",                          L"C:\\Orvane\\PELA.exe",   false },
  };
  for (const Case& c : cases)
  {
    SCOPED_TRACE (c.sender);
    EXPECT_EQ (PELA_IsAcceptedSenderImage (c.sender, c.own), c.ok);
  }
  // A null sender is refused, just like the empty image path above.
  EXPECT_FALSE (PELA_IsAcceptedSender (nullptr));
}
