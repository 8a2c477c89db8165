#ifndef TAVRIX_APP_INFO_H
#define TAVRIX_APP_INFO_H

// Texts the program shows about itself. The build time and date are fixed
// when the build is configured.
namespace AppInfo {
constexpr const char* version = "0.1.6";
constexpr const char* buildTime = TAVRIX_APP_BUILD_TIME;
constexpr const char* buildDate = TAVRIX_APP_BUILD_DATE;
}

#endif
