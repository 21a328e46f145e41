// Names as the system's wide calls take them, for the Windows sources of the
// program, its sample rmail and its tests, so that all three read a name alike.
#ifndef AUTOREG_PLATFORM_WIDE_WIN32_H_
#define AUTOREG_PLATFORM_WIDE_WIN32_H_

#include <string>

namespace autoreg::os {

// `text` in UTF-16. Names are UTF-8 inside the program; a name that is no
// UTF-8 (one that a settings file holds in the ANSI code page, as files of
// the DOS installations do) is taken in that code page.
std::wstring wide(const std::string& text);

}  // namespace autoreg::os

#endif  // AUTOREG_PLATFORM_WIDE_WIN32_H_
