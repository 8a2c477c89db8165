#include "tavrix_hygiene.h"

#include <errno.h>
#include <sys/prctl.h>
#include <sys/resource.h>

int tavrix_harden_process(void)
{
    int result = 0;
    int firstError = 0;

    // The hard limit too: the process cannot raise it again later.
    const struct rlimit noCore = {0, 0};
    if (setrlimit(RLIMIT_CORE, &noCore) != 0) {
        result = -1;
        firstError = errno;
    }

    // Not dumpable: no core even where a core pipe ignores the limit, and
    // ptrace and /proc/<pid>/mem are closed to other processes of the user.
    if (prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) != 0) {
        if (result == 0)
            firstError = errno;
        result = -1;
    }

    if (result != 0)
        errno = firstError;
    return result;
}
