// The process environment, where the libraries under the tool read their settings.
#include <cstdlib>

#include "platform.h"

const char *platform_getenv(const char *name)
{
    return getenv(name);
}

void platform_setenv(const char *name, const char *value)
{
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}
