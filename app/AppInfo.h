#ifndef TAVRIX_APP_INFO_H
#define TAVRIX_APP_INFO_H

#include "tavrix_build_config.h"

// What the program says about itself. The version is the project's, set
// once in the top-level CMakeLists.txt.
namespace AppInfo {
constexpr const char* version = TAVRIX_VERSION;
}

#endif
