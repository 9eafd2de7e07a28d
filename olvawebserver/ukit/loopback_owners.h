// The owners of loopback pages as the kernel knows them: a page at
// "http://localhost:3000" is the user's own when a socket listens on port
// 3000 of the loopback (or of every address) and each one found belongs to
// the service's own account. A browser tries both 127.0.0.1 and [::1] for
// "localhost", so both are asked; another account could hold either.
#pragma once

#include "ukit/origin_policy.h"

namespace web {

class KernelLoopbackOwners final : public LoopbackOwners {
public:
    // The service's own port: its pages are the user's by definition.
    void set_own_port(unsigned short port) { own_port_ = port; }

    bool users_own(const LoopbackOrigin& origin) const override;

private:
    unsigned short own_port_ = 0;  // web thread only
};

}  // namespace web
