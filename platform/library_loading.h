// Libraries loaded at run time (SDL2 by window.cpp, libpng by png_file.cpp),
// so that a run that needs neither does not load them and a machine without
// them runs all the same.
#pragma once

#include <dlfcn.h>

namespace z100 {

// A function of a loaded library, typed as its header declares it; false
// when the library lacks it.
template <typename Function>
bool look_up(void* library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  return function != nullptr;
}

}  // namespace z100
