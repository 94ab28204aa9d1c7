// Windows has no fork: no process is a forked child.
#include "platform/forked_child.h"

void WatchForForkedChildren() {}

bool InForkedChild()
{
    return false;
}
