// SNA addresses: LU[.MODE[.PARTNER[.INSTANCE]]], each part of 1 to 8 characters.
#include <plexcore/conn/sna.h>
#include <plexcore/ut/err.h>

#include <cstring>
#include <string_view>

#include "transport/link/link_name.h"

namespace {

// One less than the nine-byte address fields, which leaves room for the NUL.
constexpr size_t kPartMax = 8;

// The part must have at most kPartMax characters; callers check this first. Clearing the whole
// field also lets addresses be compared with memcmp.
void Store(char (&field)[9], std::string_view part) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, part.data(), part.size());
}

} // namespace

X_BOOL XipcLinkSnaParseLuAddress(X_CONST_STR text, SnaLuAddress *address) {
    if (text == nullptr || address == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    std::memset(address, 0, sizeof *address);
    plex::conn::Tokenizer parts{std::string_view(text)};
    std::string_view part;
    if (!parts.Next(".", &part) || part.size() > kPartMax) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    // The LU name doubles as the partner until a third part replaces it. "LU1.MODEA" gives LU and
    // partner LU1, mode MODEA and instance "0".
    Store(address->szLuName, part);
    Store(address->szPartnerLuName, part);
    Store(address->szModeName, "VODOZ001");
    Store(address->szInstance, "0");
    char(*const rest[])[9] = {&address->szModeName, &address->szPartnerLuName,
                              &address->szInstance};
    // Parts are optional from the right: the first one absent ends the parse with the defaults
    // kept. Anything after the fourth part is not looked at.
    for (auto *field : rest) {
        if (!parts.Next(".", &part))
            return TRUE;
        if (part.size() > kPartMax) {
            XutErrNumSet(X_ERR_VALUE_INVALID);
            return FALSE;
        }
        Store(*field, part);
    }
    return TRUE;
}

// The mode is left out, so "LU1.M1" and "LU1.M2" compare as equal (1). An address that does not
// parse gives 0, the same as a difference.
X_INT4 XipcLinkSnaCompareAddrs(X_CONST_STR address1, X_CONST_STR address2) {
    SnaLuAddress a;
    SnaLuAddress b;
    if (!XipcLinkSnaParseLuAddress(address1, &a) || !XipcLinkSnaParseLuAddress(address2, &b))
        return 0;
    return std::memcmp(a.szLuName, b.szLuName, sizeof a.szLuName) == 0 &&
                   std::memcmp(a.szPartnerLuName, b.szPartnerLuName, sizeof a.szPartnerLuName) ==
                       0 &&
                   std::memcmp(a.szInstance, b.szInstance, sizeof a.szInstance) == 0
               ? 1
               : 0;
}
