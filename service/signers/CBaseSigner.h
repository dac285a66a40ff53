// The signer interface: a key that can sign, with its certificate.
#pragma once

class CBaseSigner {
public:
    virtual ~CBaseSigner() = default;
    // May be called repeatedly, and on a signer that never attached.
    virtual long Logout() = 0;
};
