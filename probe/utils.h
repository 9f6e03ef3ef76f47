#pragma once
// Small helpers of the probe side: where the program lives, and the name of an address.

#include <string>

// Folder of the running executable, without a trailing delimiter ("" for a program in the
// root folder, so that adding PathDelim and a file name still gives a valid path).
std::string ApplicationFolder();

// Reverse (PTR) lookup of an IPv4 address text: the host's name as the resolver gives it, or
// "" when the text is no IPv4 address, the address has no name or the lookup fails. Blocks as
// long as the resolver takes; safe to call from many threads at once.
std::string HostNameOf(const std::string &address);
