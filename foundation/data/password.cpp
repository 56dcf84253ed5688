// The salted password record the server receives in the login credential block: the
// salt word, then MD5 of the salt's 4 bytes (little-endian) and the password.
#include <plexcore/ut/err.h>
#include <plexcore/ut/frame.h>
#include <plexcore/ut/ident.h>
#include <plexcore/ut/time.h>

#include <cstring>

namespace {

void SaltedDigest(const X_UCHAR salt[4], X_CONST_STR password, X_UCHAR digest[16]) {
    XutMD5Context ctx;
    XutMD5Init(&ctx);
    XutMD5Update(&ctx, salt, 4);
    XutMD5Update(&ctx, password, static_cast<X_UINT4>(std::strlen(password)));
    XutMD5Final(digest, &ctx);
}

} // namespace

X_BOOL XutPasswordStrEncode(X_CONST_STR password, X_UINT4 *record) {
    if (password == nullptr || record == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    XutRandomSeed(static_cast<X_UINT4>(XutGetWallTime()));
    const X_UINT4 salt = static_cast<X_UINT4>(XutRandom());
    X_UCHAR bytes[4 * X_PASSWORD_RECORD_WORDS];
    // The salt word travels little-endian, as it lies in memory on the 32-bit build.
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<X_UCHAR>(salt >> (8 * i));
    SaltedDigest(bytes, password, bytes + 4);
    std::memcpy(record, bytes, sizeof bytes);
    return TRUE;
}

X_BOOL XutPasswordCheck(X_CONST_STR password, const X_UINT4 *record) {
    if (password == nullptr || record == nullptr) {
        XutErrNumSet(X_ERR_NULL_POINTER);
        return FALSE;
    }
    X_UCHAR bytes[4 * X_PASSWORD_RECORD_WORDS];
    std::memcpy(bytes, record, sizeof bytes);
    X_UCHAR digest[16];
    SaltedDigest(bytes, password, digest);
    // Every byte is compared, so the time taken tells nothing of where they differ.
    X_UCHAR differ = 0;
    for (int i = 0; i < 16; ++i)
        differ = static_cast<X_UCHAR>(differ | (digest[i] ^ bytes[4 + i]));
    if (differ != 0) {
        XutErrNumSet(X_ERR_VALUE_INVALID);
        return FALSE;
    }
    return TRUE;
}
