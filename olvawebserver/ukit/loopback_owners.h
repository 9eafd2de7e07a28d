// The owners of loopback pages as the kernel knows them. A page at
// "http://127.0.0.1:3000" or "http://[::1]:3000" is the user's own when the
// listener that takes that address's connections on port 3000 belongs to
// the service's own account. For "http://localhost:3000" a browser may have
// used either address (it tries [::1] first), so both must be the user's: a
// free one is one another account may have listened on when the page was
// loaded. A lookup that fails counts as no listener. The service's own
// port is asked for like any other: where it could not listen on [::1] (no
// IPv6 loopback at its start), another account may listen there since.
#pragma once

#include "ukit/origin_policy.h"

namespace web {

class KernelLoopbackOwners final : public LoopbackOwners {
public:
    bool users_own(const LoopbackOrigin& origin) const override;
};

}  // namespace web
