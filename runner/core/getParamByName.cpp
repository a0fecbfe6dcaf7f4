// The runner's parameter lookup, called by every generated marshalling
// function once per parameter.
#include "zav/zav.h"

#include <cstring>

// Walks the table to its terminator (empty name); null when `name` is absent.
ZAV_PARAM *getParamByName(ZAV_DESCRIPTOR *descriptor, const char *name)
{
    for (ZAV_PARAM *p = descriptor->params; p->name != nullptr && p->name[0] != '\0'; ++p)
        if (std::strcmp(p->name, name) == 0) return p;
    return nullptr;
}
