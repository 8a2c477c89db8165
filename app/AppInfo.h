#ifndef TAVRIX_APP_INFO_H
#define TAVRIX_APP_INFO_H

// What the program says about itself.
namespace AppInfo {
constexpr const char* version = "0.1.6";
}

#endif
