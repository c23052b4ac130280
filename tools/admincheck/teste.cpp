// Exit code 1 when the program runs with administrator rights in force, else 0.
#include <unistd.h>

namespace {

// The effective root user is the administrator in force; a user who could
// become root (sudo, wheel) but has not counts as not elevated.
bool IsUserAdmin()
{
    return geteuid() == 0;
}

} // namespace

int main()
{
    return IsUserAdmin() ? 1 : 0;
}
