// Linux has no Windows version to report: the query fails, and the host counts as one without Windows.
#include "platform.h"

int GetVersionExA(OSVERSIONINFOA *info)
{
    (void)info;
    return 0;
}
