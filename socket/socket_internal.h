#pragma once
// What the socket layer's platform files share among themselves (socket_shared.cpp).

#include "addresses.h"

#include <functional>
#include <string>

// The family order of resolveToVarSin once the platform has checked its arguments: one family
// asked for, or AF_UNSPEC (IPv4 first unless preferIP4 is false, then the other). `resolveOnce`
// resolves one family into a cleared record and returns 0 or its error; `familyError` is the
// platform's error for a family that is neither. After a failure `sin` is all zero.
int resolveInFamilyOrder(int family, bool preferIP4, TVarSin &sin, int familyError,
                         const std::function<int(int family, TVarSin &sin)> &resolveOnce);
