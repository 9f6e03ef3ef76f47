#pragma once
// The socket layer's start-up: what main calls first, before anything uses a socket.

#include <string>

// Makes the socket layer ready; calling it again changes nothing and gives the same answer.
// Empty when the layer is ready, else the message to stop the process with (the layer itself
// never ends the process). Linux: nothing to load. Windows: loads ws2_32.dll and starts
// WinSock 2.2; "Error loading Socket interface (ws2_32.dll)!" when that fails.
std::string socketLayerStartup();
