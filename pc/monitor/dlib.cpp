// See dlib.h.
#include "dlib.h"

#include <dlfcn.h>
#include <string>

bool dlib_load(const char* soname, const char* prefix, std::initializer_list<dlib_symbol> symbols)
{
    void* lib = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!lib)
        return false;
    for (const dlib_symbol& s : symbols) {
        *s.slot = dlsym(lib, (std::string(prefix) + s.name).c_str());
        // A false return can leave earlier slots already written, so a caller must go by the
        // result and not by a non-null slot.
        if (!*s.slot) {
            dlclose(lib);
            return false;
        }
    }
    return true;
}
