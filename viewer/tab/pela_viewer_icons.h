// pela_viewer_icons: the Font Awesome glyphs (UTF-8) of the viewer tab's menu, pop-ups and
// details panel, in one place.
#pragma once

inline constexpr const char* PELA_ICON_OPEN         = "\xef\x81\xae";   // U+F06E eye
inline constexpr const char* PELA_ICON_BUSY         = "\xef\x84\x90";   // U+F110 spinner
inline constexpr const char* PELA_ICON_SAVE         = "\xef\x83\x87";   // U+F0C7 floppy disk
inline constexpr const char* PELA_ICON_EXPORT       = "\xef\x95\xae";   // U+F56E file export
inline constexpr const char* PELA_ICON_COPY         = "\xef\x8c\xa8";   // U+F328 clipboard
inline constexpr const char* PELA_ICON_PLAY         = "\xef\x81\x8b";   // U+F04B play
inline constexpr const char* PELA_ICON_PAUSE        = "\xef\x81\x8c";   // U+F04C pause
inline constexpr const char* PELA_ICON_DELETE       = "\xef\x8b\xad";   // U+F2ED trash can
inline constexpr const char* PELA_ICON_TONE_MAP     = "\xef\x86\x85";   // U+F185 sun
inline constexpr const char* PELA_ICON_FOLDER       = "\xef\x81\xbc";   // U+F07C open folder
inline constexpr const char* PELA_ICON_SHELL        = "\xef\x85\xba";   // U+F17A Windows logo
inline constexpr const char* PELA_ICON_FULLSCREEN   = "\xef\x90\xa4";   // U+F424 expand
inline constexpr const char* PELA_ICON_WINDOWED     = "\xef\x90\xa2";   // U+F422 compress
inline constexpr const char* PELA_ICON_NONE         = "\xef\x81\x9e";   // U+F05E ban
inline constexpr const char* PELA_ICON_HEATMAP      = "\xef\x9e\xba";   // U+F7BA
inline constexpr const char* PELA_ICON_GAMUT        = "\xef\x94\xbf";   // U+F53F palette
inline constexpr const char* PELA_ICON_GRAYSCALE    = "\xef\x81\x82";   // U+F042 adjust
inline constexpr const char* PELA_ICON_UNDO         = "\xef\x8b\xaa";   // U+F2EA rotate left
inline constexpr const char* PELA_ICON_LOCK         = "\xef\x80\xa3";   // U+F023 lock
inline constexpr const char* PELA_ICON_UNLOCK       = "\xef\x82\x9c";   // U+F09C unlock
inline constexpr const char* PELA_ICON_WARNING      = "\xef\x81\xb1";   // U+F071 warning
inline constexpr const char* PELA_ICON_INFO         = "\xef\x81\x9a";   // U+F05A info
