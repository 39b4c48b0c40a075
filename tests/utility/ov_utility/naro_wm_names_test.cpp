/*
 * Checks how window message numbers are turned into names for display, at the edges of each range
 * and where several constants share one number. Fixed numbers come from a table, and higher ones
 * are shown as an offset from WM_USER or WM_APP. Registered messages are compared with two global
 * numbers, so both tests set these globals first.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <utility/ov_utility/naro_wm_names.h>

TEST (NARO_WindowMessageNames, RangesAndTableEdges)
{
  // Zero stands for not registered yet, so 0xC123 below can only get the general name.
  NARO_TaskbarCreatedMsg = NARO_TaskbarButtonCreatedMsg = 0;
  struct Case { unsigned int msg; const char* name; const char* why; };
  // The offsets are relative to the start of the range: 0x7FFF less 0x400 gives 0x7bff, and 0x8001
  // less 0x8000 gives 0x1.
  const Case cases [] = {
    { 0x0000,  "WM_NULL",            "first table entry" },
    { 0x001A,  "WM_SETTINGCHANGE",   "not the older alias" },
    { 0x0090,  "WM_UAHUPDATE",       "first of the seven UAH numbers" },
    { 0x0091,  "WM_UAHUPDATE",       "inside the UAH range" },
    { 0x0096,  "WM_UAHUPDATE",       "last of the UAH range" },
    { 0x00C5,  "EM_LIMITTEXT / EM_SETLIMITTEXT", "shared number" },
    { 0x0100,  "WM_KEYDOWN",         "not WM_KEYFIRST" },
    { 0x010F,  "WM_IME_COMPOSITION", "not WM_IME_KEYLAST" },
    { 0x0165,  "CB_MSGMAX",          "the fixed CB_MSGMAX" },
    { 0x0185,  "SYSTEM UNKNOWN",     "list-box messages are not in the table" },
    { 0x0200,  "WM_MOUSEMOVE",       "not WM_MOUSEFIRST" },
    { 0x02E4,  "WM_GETDPISCALEDSIZE", "newer message" },
    { 0x0359,  "SYSTEM UNKNOWN",     "between the handheld bounds" },
    { 0x038F,  "WM_PENWINLAST",      "last table number" },
    { 0x0390,  "SYSTEM UNKNOWN",     "past the table, below WM_USER" },
    { 1024,    "WM_USER+0x0",        "WM_USER itself" },
    { 1025,    "WM_USER+0x1",        "no leading zeros" },
    { 0x7FFF,  "WM_USER+0x7bff",     "last WM_USER number, lower case" },
    { 0x8001,  "WM_APP+0x1",         "WM_APP range" },
    { 0xC123,  "APP WINDOW MESSAGE", "registered before the taskbar messages are known" },
    { 0x10000, "SYSTEM RESERVED",    "above 16 bits" },
  };
  for (const Case& c : cases)
    EXPECT_EQ (NARO_Util_GetWindowMessageAsStr (c.msg), c.name) << c.why;
}

TEST (NARO_WindowMessageNames, RegisteredTaskbarMessages)
{
  const UINT created = RegisterWindowMessageW (L"TaskbarCreated");
  const UINT button  = RegisterWindowMessageW (L"TaskbarButtonCreated");
  // Windows hands out registered numbers from 0xC000 to 0xFFFF and returns 0 on failure.
  ASSERT_GE (created, 0xC000u);
  NARO_TaskbarCreatedMsg = NARO_TaskbarButtonCreatedMsg = 0;
  // The same number is looked up before and after the globals are set, so the change of name comes
  // from them alone.
  EXPECT_EQ (NARO_Util_GetWindowMessageAsStr (created), "APP WINDOW MESSAGE");
  NARO_TaskbarCreatedMsg       = created;
  NARO_TaskbarButtonCreatedMsg = button;
  EXPECT_EQ (NARO_Util_GetWindowMessageAsStr (created), "TaskbarCreated");
  EXPECT_EQ (NARO_Util_GetWindowMessageAsStr (button),  "TaskbarButtonCreated");
  EXPECT_EQ (NARO_Util_GetWindowMessageAsStr (RegisterWindowMessageW (L"SomethingElse")), "APP WINDOW MESSAGE");
  NARO_TaskbarCreatedMsg = NARO_TaskbarButtonCreatedMsg = 0;
}
