#include "socket/socket_startup.h"

std::string socketLayerStartup()
{
    return {}; // the sockets are the kernel's: nothing to load
}
