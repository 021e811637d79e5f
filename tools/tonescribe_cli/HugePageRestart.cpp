#include "HugePageRestart.h"

// Any header of the C library defines __GLIBC__ when it is glibc.
#include <cstdlib>

#if defined(__linux__) && defined(__GLIBC__)
#include <unistd.h>

#include <fstream>
#include <string>
#endif

namespace tonescribe::cli
{
void restartWithHugePagesWhenUseful (char* argv[])
{
#if defined(__linux__) && defined(__GLIBC__)
    if (std::getenv ("GLIBC_TUNABLES") != nullptr)
        return;
    // "always [madvise] never": only memory that asks gets huge pages. With "always" it has them
    // already, with "never" asking is of no use.
    std::string setting;
    std::getline (std::ifstream ("/sys/kernel/mm/transparent_hugepage/enabled"), setting);
    if (setting.find ("[madvise]") == std::string::npos)
        return;
    if (setenv ("GLIBC_TUNABLES", "glibc.malloc.hugetlb=1", 1) != 0)
        return;
    execv ("/proc/self/exe", argv);
    // Still here: the restart failed; go on as started.
    unsetenv ("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}
} // namespace tonescribe::cli
