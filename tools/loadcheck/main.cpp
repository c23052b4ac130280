// Exit code 0 when the library given loads into this process, else 1.
#include <dlfcn.h>

int main(int argc, char *argv[])
{
    if (argc < 2)
        return 1;
    // The library stays loaded (and initialised) until the process ends.
    return dlopen(argv[1], RTLD_NOW | RTLD_LOCAL) ? 0 : 1;
}
