// The program's name and version, shown in the window title and written into both reports.
#pragma once

namespace tarvelin {

inline constexpr const char* APP_TITLE = "TARVELIN";
inline constexpr const char* APP_VERSION = "1.1.0";

}  // namespace tarvelin
