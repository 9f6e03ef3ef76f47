#pragma once
// The capabilities of the process. A user who may not use ping sockets runs the program with
// CAP_NET_RAW as a file capability, for the raw socket path; nothing else in it needs a right,
// and once ping sockets serve both families not even that one.

#include <string>

// Gives up every capability except CAP_NET_RAW, and that one too unless rawSocketsNeeded;
// clears the inheritable and ambient sets and the bounding set (where CAP_SETPCAP allows),
// and sets no_new_privs so that no exec can bring a right back. A process of the root user is
// left as it is: its rights come with the user, and it expects to write its reports wherever
// root may. Capabilities belong to a thread: call this before the process starts any thread of
// its own, so that every later thread inherits the reduced sets.
// Empty on success, else the call that failed and why.
[[nodiscard]] std::string limitCapabilities(bool rawSocketsNeeded);

// Start-up's form: when the rights cannot be reduced, the process says so on standard error and
// ends here with exit code 2, before it reads a single packet with more rights than it needs.
void limitCapabilitiesOrExit(bool rawSocketsNeeded);
