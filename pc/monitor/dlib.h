// Libraries a monitor loads at run time (SDL2, libsixel), so that a run which does not need
// them never maps them: a missing library or function means the monitor is not there.
#pragma once
#include <initializer_list>

struct dlib_symbol {
    const char* name; // without the library's prefix
    void** slot;      // where the function's address goes
};

// Opens soname and resolves prefix + name of every symbol into its slot; false, with the
// library closed again, when it or any of them is missing. A library found stays loaded.
bool dlib_load(const char* soname, const char* prefix, std::initializer_list<dlib_symbol> symbols);
