// The service's status of an ICMP error: pure logic, the same on every platform.

#include "icmpservice/icmp_service.h"

#include "wire/wire.h"

// Maps an ICMP message's type and code, read by the rules of its address family, to one IcmpStatus
// value; it keeps no state, and whatever it does not recognise still gets a failure status, never
// Success.
uint32_t icmpStatusOf(int family, uint8_t type, uint8_t code)
{
    using namespace IcmpStatus;
    // The family must be settled first because the numbers clash: unreachable code 3 means the
    // port in IPv4 but the address in IPv6.
    if (family == AF_INET) {
        switch (type) {
        case kEchoReplyV4:
            return Success;
        case kUnreachV4:
            switch (code) {
            case 0:
                return DestNetUnreachable;
            case 1:
                return DestHostUnreachable;
            case 2:  // protocol unreachable
            case 9:  // network administratively prohibited
            case 10: // host administratively prohibited
            case 13: // communication administratively prohibited
                return DestProtUnreachable;
            case 3:
                return DestPortUnreachable;
            // IPv4 reports an oversized packet as a code of unreachable, IPv6 as a type of its
            // own; both end as 11009.
            case 4: // fragmentation needed
                return PacketTooBig;
            // Still known to be unreachable, so code 5, for one, gives 11040 rather than 11050.
            default:
                return DestUnreachable;
            }
        case kTimeExceededV4:
            if (code == 0)
                return TtlExpiredTransit;
            if (code == 1)
                return TtlExpiredReassem;
            // Only codes 0 and 1 are told apart; code 2 would give 11050.
            return GeneralFailure;
        case kParamProblemV4:
            return ParamProblem;
        default:
            return GeneralFailure;
        }
    }
    if (family == AF_INET6) {
        switch (type) {
        case kEchoReplyV6:
            return Success;
        case kUnreachV6:
            switch (code) {
            case 0: // no route
                return DestNetUnreachable;
            case 1: // administratively prohibited
            case 5: // source address failed policy
            case 6: // reject route
                return DestProtUnreachable;
            case 3: // address unreachable
                return DestHostUnreachable;
            case 4:
                return DestPortUnreachable;
            default:
                return DestUnreachable;
            }
        // The code is ignored here; the type alone decides.
        case kPacketTooBigV6:
            return PacketTooBig;
        case kTimeExceededV6:
            if (code == 0)
                return TtlExpiredTransit;
            if (code == 1)
                return TtlExpiredReassem;
            return GeneralFailure;
        case kParamProblemV6:
            return ParamProblem;
        default:
            return GeneralFailure;
        }
    }
    // Reached only when the family is neither AF_INET nor AF_INET6.
    return GeneralFailure;
}
